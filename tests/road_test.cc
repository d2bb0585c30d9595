// The whole road of one deposit through the built program, over HTTPS to the
// local test platform: two key pairs, make, send, from-announcement, and the
// archive the notary gets back checked against the licensor's.
#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>

#include "deposit.h"
#include "platform.h"
#include "program.h"
#include "testing.h"

namespace {

namespace fs = std::filesystem;
using namespace testing_support;

struct Row {
  std::string folder, file, hash;
  std::uint64_t size = 0;
};

// The fingerprint's rows; the test tree has no names that need quoting.
std::vector<Row> read_rows(const fs::path& csv) {
  std::vector<Row> rows;
  std::istringstream in(read_file(csv));
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "folder,file,size,hash");
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::stringstream fields(line);
    for (std::string field; std::getline(fields, field, ',');) f.push_back(field);
    EXPECT_EQ(f.size(), 4u) << line;
    if (f.size() == 4) rows.push_back({f[0], f[1], f[3], std::stoull(f[2])});
  }
  return rows;
}

TEST(Road, FromTheLicensorsFolderToTheNotarysArchive) {
  TempDir dir;
  fs::path licensor = dir / "licensor", notary = dir / "notary", deposit = dir / "deposit",
           inbox = dir / "inbox", recovered = dir / "recovered", extracted = dir / "extracted";
  for (const auto& folder : {licensor, notary, deposit, inbox, recovered}) fs::create_directories(folder);

  // 1. Each party makes its key pair.
  for (const auto& folder : {licensor, notary}) {
    auto cert = run_arcela({"--output-folder", native(folder), "cert"});
    ASSERT_EQ(cert.exit_code, 0) << cert.err;
    ASSERT_TRUE(fs::exists(folder / "private.key") && fs::exists(folder / "public.key"));
  }
  // Over HTTPS, the platform's certificate signed by the tests' own
  // authority, which SSL_CERT_FILE names.
  TestPlatform platform({.https = true, .notary_public_key = notary / "public.key",
                         .licensor_public_key = licensor / "public.key"});
  ASSERT_TRUE(platform.running());
  ASSERT_TRUE(platform.base_url().starts_with("https://"));

  // 2. The licensor makes the deposit with the depot data fetched over HTTPS.
  fs::path source = write_source_tree(dir / "work");
  auto make = run_make(platform.base_url(), platform.client_env(), deposit, "42", source);
  ASSERT_EQ(make.exit_code, 0) << make.out << make.err;

  // 3. ... and sends the announcement, signed with the licensor's key.
  RunOptions send_options;
  send_options.env = platform.client_env();
  auto send = run_arcela({platform.base_url(), "--input-folder", native(deposit), "send", "proj.json",
                          native(licensor / "private.key")},
                         send_options);
  ASSERT_EQ(send.exit_code, 0) << send.err;
  EXPECT_TRUE(send.out.ends_with("\nOK\n")) << send.out;
  // A signature by anyone else is turned away.
  auto forged = run_arcela({platform.base_url(), "--input-folder", native(deposit), "send", "proj.json",
                            native(notary / "private.key")},
                           send_options);
  EXPECT_EQ(forged.exit_code, 1);
  EXPECT_EQ(forged.err, "Error: Failed to send announcement\n");

  // 4. The notary receives the announcement and the depot object and opens
  //    them with the key file named after the certificate.
  fs::copy_file(deposit / "proj.json", inbox / "proj.json");
  fs::copy_file(deposit / "proj.bin", inbox / "proj.bin");
  fs::copy_file(notary / "private.key", inbox / "private-notaris-test.key");
  auto open = run_arcela({"--input-folder", native(inbox), "--output-folder", native(recovered),
                          "from-announcement", "proj.json"});
  ASSERT_EQ(open.exit_code, 0) << open.out << open.err;
  EXPECT_TRUE(open.out.ends_with("Bestand ontsleuteld uit aanmeldbericht naar: " + native(recovered / "proj") +
                                 ".zip\n"));

  // 5. The archive is sound, is the licensor's archive byte for byte, and
  //    holds exactly the files of the fingerprint.
  fs::path archive = recovered / "proj.zip";
  EXPECT_EQ(unzip_test(archive), 0);
  EXPECT_TRUE(read_file(archive) == read_file(deposit / "proj.zip"));
  auto unzip = run_program("unzip", {"-q", archive.string(), "-d", extracted.string()});
  ASSERT_EQ(unzip.exit_code, 0) << unzip.err;
  auto rows = read_rows(deposit / "proj.csv");
  ASSERT_EQ(rows.size(), 3u);
  for (const auto& row : rows) {
    fs::path listed = listed_path(row.folder, row.file);
    ASSERT_TRUE(listed.string().starts_with((dir / "work").string() + "/")) << row.folder << "," << row.file;
    fs::path file = extracted / fs::relative(listed, dir / "work");
    ASSERT_TRUE(fs::is_regular_file(file)) << file;
    EXPECT_EQ(fs::file_size(file), row.size) << file;
    EXPECT_EQ(md5sum(file), row.hash) << file;
  }
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(extracted)) files += entry.is_regular_file();
  EXPECT_EQ(files, rows.size());
}

}  // namespace
