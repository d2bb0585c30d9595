// The archive writer of earlier releases, through libzip, kept as the
// reference for the bytes of the program's own writer (format/zip_writer.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "base/error.h"
#include "format/zip_writer.h"

namespace testing_support {

/// The same entries as ZipWriter takes, written by libzip into `fd`.
class LibzipWriter {
 public:
  static arcela_core::Result<LibzipWriter> open(int fd, arcela_core::format::DosTime when);
  LibzipWriter(LibzipWriter&&) noexcept;
  LibzipWriter& operator=(LibzipWriter&&) noexcept;
  ~LibzipWriter();

  arcela_core::Status add(const std::string& name, const std::filesystem::path& path, std::uint64_t size);
  arcela_core::Status finish();

 private:
  struct State;
  explicit LibzipWriter(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace testing_support
