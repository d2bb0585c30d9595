// Deposits made through the built program, shared by the make, notary and
// end-to-end tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "program.h"
#include "testing.h"

namespace testing_support {

/// Writes a small source folder `root`/proj and returns its path: two text
/// files, one of 2.5 MiB of random bytes (three vault chunks), and an empty
/// folder.
std::filesystem::path write_source_tree(const std::filesystem::path& root);

/// Runs `arcela [HOST] --output-folder OUT make NUMBER SOURCE [more]` with
/// `env` (the platform's client environment).
RunResult run_make(const std::string& host, const std::map<std::string, std::optional<std::string>>& env,
                   const std::filesystem::path& out, const std::string& number,
                   const std::filesystem::path& source, const std::vector<std::string>& more = {});

/// Makes the deposit proj.{zip,bin,csv,json} of write_source_tree(`root`)
/// in `made` (created) through a local test platform, dossier 42; the
/// make's result, or exit code -1 with a reason when the platform did not start.
RunResult make_test_deposit(const std::filesystem::path& root, const std::filesystem::path& made);

/// A text member of a JSON file ("" when absent).
std::string json_text(const std::filesystem::path& file, const std::string& key);

/// The session key `arcela key` unwraps from the announcement's KEY with
/// `private_key`; empty when it fails.
std::string session_key(const std::filesystem::path& announcement, const std::filesystem::path& private_key);

}  // namespace testing_support
