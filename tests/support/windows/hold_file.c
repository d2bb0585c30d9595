// hold_file PATH: holds PATH open as a spreadsheet or an editor holds the
// file it shows: for reading, sharing reading and writing with others but
// not deletion, so no other program can rename, replace or remove it. Says
// "held" on standard output once it holds the file, and lets go when a file
// PATH.release appears (or after two minutes). Exit code 2 when PATH
// cannot be opened. Built with the Windows program, for the Windows lane's
// tests (tests/windows_test.cc).
#include <stdio.h>
#include <string.h>
#include <windows.h>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  HANDLE held = CreateFileA(argv[1], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, NULL);
  if (held == INVALID_HANDLE_VALUE) return 2;
  char release[MAX_PATH + 16];
  snprintf(release, sizeof release, "%s.release", argv[1]);
  puts("held");
  fflush(stdout);
  for (int waited = 0; waited < 120000 && GetFileAttributesA(release) == INVALID_FILE_ATTRIBUTES; waited += 20)
    Sleep(20);
  CloseHandle(held);
  return 0;
}
