/*
 * Gives fuzz targets files to work on below one folder per process, made on first use, and a way
 * to fail. Failures go through broken, whose abort the fuzzer sees as a crash.
 */
#include "fuzz_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace fuzz_support {

namespace fs = std::filesystem;

namespace {

const fs::path& folder() {
  // One folder per process: parallel jobs of one target must not share files.
  static const fs::path path = [] {
    fs::path p = fs::temp_directory_path() / ("arcela-fuzz-" + std::to_string(::getpid()));
    fs::create_directories(p);
    std::atexit([] { std::error_code ec; fs::remove_all(folder(), ec); });
    return p;
  }();
  return path;
}

}  // namespace

const fs::path& scratch_file(const std::uint8_t* data, std::size_t size) {
  static const fs::path path = folder() / "input";
  // The same file serves every call, so O_TRUNC is needed: without it a short input would keep the
  // tail of a longer one before it.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) broken("cannot create the scratch file");
  for (std::size_t done = 0; done < size;) {
    ssize_t n = ::write(fd, data + done, size - done);
    if (n <= 0) broken("cannot write the scratch file");
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return path;
}

// Only builds the path, creating no file. The name must be relative, as an absolute one would
// replace the folder.
fs::path scratch_path(std::string_view name) { return folder() / name; }

std::string file_content(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void broken(std::string_view what) {
  // The length is passed along because a string_view need not end in a null byte.
  std::fprintf(stderr, "fuzz property broken: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

}  // namespace fuzz_support
