// The deposits make writes, against extractors that share no code with this
// program: what Python's zipfile and bsdtar unpack from the archive is
// exactly the file list, file for file, with its sizes and checksums; and
// verify passes each deposit.
#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include "deposit.h"
#include "format/csv.h"
#include "keys.h"
#include "platform.h"
#include "program.h"
#include "testing.h"

namespace {

namespace fs = std::filesystem;
using namespace testing_support;

// path below the extraction folder -> "size md5"
using Files = std::map<std::string, std::string>;

std::string described(std::uintmax_t size, const std::string& md5) { return std::to_string(size) + " " + md5; }

// Every entry below `root`; anything but a regular file or a folder is a
// failure (an extractor made a link, say).
Files extracted(const fs::path& root) {
  Files files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_symlink()) ADD_FAILURE() << "a link was extracted: " << entry.path();
    else if (entry.is_regular_file())
      files[fs::relative(entry.path(), root).string()] = described(entry.file_size(), md5sum(entry.path()));
    else if (!entry.is_directory()) ADD_FAILURE() << "neither file nor folder: " << entry.path();
  }
  return files;
}

// The file list's rows, their paths taken relative to the source's parent.
Files listed(const fs::path& csv, const fs::path& source) {
  auto rows = arcela_core::format::read_csv(csv);
  EXPECT_TRUE(rows) << rows.error().message();
  Files files;
  if (!rows) return files;
  for (const auto& row : *rows) {
    std::string path = listed_path(row.folder, row.file).string();
    EXPECT_TRUE(path.starts_with(source.parent_path().string() + "/")) << path;
    files[path.substr(source.parent_path().string().size() + 1)] = described(row.size, row.hash);
  }
  return files;
}

TEST(Extract, WhatExtractorsUnpackIsTheFileListAndVerifyPasses) {
  TestPlatform platform;
  ASSERT_TRUE(platform.running());
  TempDir dir;
  fs::path proj = dir / "proj";
  write_file(proj / "caf\xc3\xa9 \xe2\x82\xac.txt", "niet ASCII\n");
  // Windows holds no double quote in a name.
  const bool windows = windows_build();
  if (!windows) write_file(proj / "say \"hi\".txt", "quoted\n");
  write_file(proj / "we, them" / "komma.txt", "comma in a folder\n");
  write_file(proj / "leeg", "");
  fs::path deep = proj;
  for (int i = 0; i < 40; ++i) deep /= "d" + std::to_string(i);
  write_file(deep / "bottom.txt", "deep\n");
  // Outside the source: reached through a link to a folder (left out of
  // both archive and list) and through a link to a file (its content is in
  // both, as a plain file).
  // Wine shows a link as what it leads to: no links there.
  write_file(dir / "elsewhere" / "secret.txt", "not part of the deposit\n");
  write_file(dir / "elsewhere-file.txt", "a linked file\n");
  if (!windows) {
    fs::create_directory_symlink(dir / "elsewhere", proj / "link-to-folder");
    fs::create_symlink(dir / "elsewhere-file.txt", proj / "link-to-file.txt");
  }

  fs::path made = dir / "made";
  fs::create_directories(made);
  auto r = run_make(platform.base_url(), platform.client_env(), made, "42", proj);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  Files list = listed(made / "proj.csv", proj);
  if (windows) {
    EXPECT_EQ(list.size(), 4u);
  } else {
    EXPECT_NE(r.out.find("   Skipping: " + native(proj / "link-to-folder") + " (link to a folder)\n"), std::string::npos)
        << r.out;
    EXPECT_EQ(list.size(), 6u);
    EXPECT_EQ(list.count("proj/link-to-folder/secret.txt"), 0u);
    EXPECT_EQ(list["proj/link-to-file.txt"], described(14, md5sum(dir / "elsewhere-file.txt")));
  }
  EXPECT_EQ(list["proj/caf\xc3\xa9 \xe2\x82\xac.txt"], described(11, md5sum(proj / "caf\xc3\xa9 \xe2\x82\xac.txt")));

  auto python = run_program("python3", {"-c", "import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])",
                                        (made / "proj.zip").string(), (dir / "by-python").string()});
  ASSERT_EQ(python.exit_code, 0) << python.err;
  EXPECT_EQ(extracted(dir / "by-python"), list);
  fs::create_directories(dir / "by-bsdtar");
  auto bsdtar = run_program("bsdtar", {"-xf", (made / "proj.zip").string(), "-C", (dir / "by-bsdtar").string()});
  ASSERT_EQ(bsdtar.exit_code, 0) << bsdtar.err;
  EXPECT_EQ(extracted(dir / "by-bsdtar"), list);

  fs::copy_file(test_keys(1).private_key, made / "private-notaris-test.key");
  auto verified = run_arcela({"--input-folder", native(made), "verify", "proj.json"});
  EXPECT_EQ(verified.exit_code, 0) << verified.out << verified.err;
  EXPECT_NE(verified.out.find("Depotobject geverifieerd"), std::string::npos) << verified.out;
  // A double quote is legal here; on Windows that file would be lost.
  if (!windows) {
    EXPECT_NE(verified.out.find("\nWaarschuwing: op Windows gaan deze namen verloren of botsen: proj/say \"hi\".txt "
                                "(\"say \\\"hi\\\".txt\" bevat een teken dat Windows niet in een naam toelaat)\n"),
              std::string::npos)
        << verified.out;
  }
}

}  // namespace
