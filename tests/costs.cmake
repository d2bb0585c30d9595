# Read by ctest after the tests are discovered. The longest tests start
# first (a clean build folder has no timings of earlier runs for ctest to
# order by), so that none of them is left to run alone at the end.
set_tests_properties(
  Faults.PlatformStallsPastTheTimeLimit
  Release.DebianPackageCarriesItsFilesAndDependencies
  Hostile.CsvWithA100MegabyteField
  ZipReader.StrictModeTakesWhatMakeWritesPast4GiB
  ZipWriter.WritesLibzipsBytesAndStreamsThemToo
  Road.FromTheLicensorsFolderToTheNotarysArchive
  Faults.CertOnAFullDisk
  Gui.CertificatePageSavesAKeyPair
  Gui.NotaryPageUnwrapsTheObjectKey
  PROPERTIES COST 1000)
