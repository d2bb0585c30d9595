// Standard output of a program of the graphical subsystem: it starts with no
// console, so it attaches to the one of the process that started it (a
// command prompt), and writes there unless its output was redirected.
#include "console.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace arcela {
namespace {

UINT console_code_page = 0;

void restore_code_page() { SetConsoleOutputCP(console_code_page); }

// A stream the process was started with (a pipe, a file) stays; one that
// has nothing under it goes to the console, when there is one.
void bind(std::FILE* stream, bool attached) {
  int fd = _fileno(stream);
  HANDLE handle = fd < 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  bool usable = handle != INVALID_HANDLE_VALUE && handle != nullptr && handle != reinterpret_cast<HANDLE>(-2) &&
                GetFileType(handle) != FILE_TYPE_UNKNOWN;
  if (!usable && attached) (void)std::freopen("CONOUT$", "w", stream);
  // The bytes as written: LF line ends, as the Linux build writes them.
  if (_fileno(stream) >= 0) _setmode(_fileno(stream), _O_BINARY);
}

}  // namespace

void open_console() {
  bool attached = AttachConsole(ATTACH_PARENT_PROCESS) != 0;
  bind(stdout, attached);
  bind(stderr, attached);
  // The texts are UTF-8; the console shows them so while this run lasts:
  // the one attached here, or one the process was started with (wine
  // gives a program of the graphical subsystem its parent's console, where
  // attaching fails). Without a console the code page reads 0.
  if ((console_code_page = GetConsoleOutputCP()) != 0 && console_code_page != CP_UTF8 &&
      SetConsoleOutputCP(CP_UTF8))
    std::atexit(restore_code_page);
  // The C runtime here knows no line buffering: unbuffered, each print is
  // one write, which reaches a pipe or a file as it is printed.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
}

// The C runtime keeps no error number on the stream: the failure itself is what counts.
int console_error() { return std::ferror(stdout) ? EIO : 0; }

}  // namespace arcela
