#include "console.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace arcela {
namespace {

int first_error = 0;

// After a failure the rest is dropped: whoever reads it has gone or is full.
ssize_t write_out(void*, const char* data, size_t size) {
  size_t done = 0;
  while (done < size && first_error == 0) {
    ssize_t n = ::write(STDOUT_FILENO, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      first_error = n < 0 ? errno : EIO;
      break;
    }
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(size);
}

}  // namespace

void open_console() {
  cookie_io_functions_t io{nullptr, write_out, nullptr, nullptr};
  std::FILE* stream = fopencookie(nullptr, "w", io);
  if (stream == nullptr) {
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    return;
  }
  std::setvbuf(stream, nullptr, _IOLBF, BUFSIZ);
  stdout = stream;
}

int console_error() { return first_error; }

}  // namespace arcela
