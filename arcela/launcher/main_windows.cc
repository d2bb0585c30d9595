// arcela.com: the console face of arcela.exe. arcela.exe is a program of the
// graphical subsystem, which an interactive command prompt starts without
// waiting for it; a console program is waited for, and cmd takes arcela.com
// before arcela.exe when a user types `arcela`. This one starts arcela.exe
// from its own folder (never from a search of PATH or of the current
// folder) with its own command line unchanged and its standard handles,
// waits for it and ends with its exit code.
//
// The child shares the console: Ctrl-C and Ctrl-Break reach it directly and
// it ends its run itself, so the launcher only keeps itself alive for them
// (a handler routine, not SetConsoleCtrlHandler(NULL, TRUE), whose ignoring
// the child would inherit). The child is in a job that ends it when the
// launcher is killed, so no arcela.exe runs on unseen.
#include <windows.h>

#include <string>

namespace {

HANDLE child = nullptr;

// Ctrl-C and Ctrl-Break are the child's to act on. When the console closes
// or the user logs off, the system ends this process once the handler
// returns: the child gets the same event, and is given its time to clean up
// before the job ends it.
BOOL WINAPI on_console_event(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT: return TRUE;
    default:
      if (child) WaitForSingleObject(child, INFINITE);
      return FALSE;
  }
}

void write_error(const std::wstring& text) {
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  if (err == nullptr || err == INVALID_HANDLE_VALUE) return;
  DWORD mode = 0, written = 0;
  if (GetConsoleMode(err, &mode)) {
    WriteConsoleW(err, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    return;
  }
  int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size, nullptr, nullptr);
  WriteFile(err, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

std::wstring system_text(DWORD code) {
  wchar_t* text = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring out = n ? std::wstring(text, n) : L"error " + std::to_wstring(code);
  LocalFree(text);
  while (!out.empty() && (out.back() == L'\n' || out.back() == L'\r' || out.back() == L' ')) out.pop_back();
  return out;
}

// This program's own path, however long.
std::wstring own_path() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

// A standard handle the child can inherit, or what it is when it is none.
HANDLE inheritable(DWORD which) {
  HANDLE handle = GetStdHandle(which);
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE)
    SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  return handle;
}

}  // namespace

int wmain() {
  std::wstring self = own_path();
  std::size_t folder_end = self.find_last_of(L"\\/");
  if (self.empty() || folder_end == std::wstring::npos) {
    write_error(L"Error: arcela.com cannot find its own folder\n");
    return 1;
  }
  std::wstring program = self.substr(0, folder_end + 1) + L"arcela.exe";

  SetConsoleCtrlHandler(on_console_event, TRUE);

  // Started suspended, to be in the job before it runs a line; a launcher
  // that is itself in a job that allows no other still runs it, without.
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (job) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK;
    SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
  }

  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = inheritable(STD_INPUT_HANDLE);
  startup.hStdOutput = inheritable(STD_OUTPUT_HANDLE);
  startup.hStdError = inheritable(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process = {};
  // CreateProcessW may write into the command line: a copy of it.
  std::wstring command_line = GetCommandLineW();
  if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr, nullptr,
                      &startup, &process)) {
    DWORD code = GetLastError();
    write_error(L"Error: cannot start " + program + L": " + system_text(code) + L"\n");
    return 1;
  }
  child = process.hProcess;
  if (job) AssignProcessToJobObject(job, process.hProcess);
  ResumeThread(process.hThread);
  CloseHandle(process.hThread);

  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD exit_code = 1;
  GetExitCodeProcess(process.hProcess, &exit_code);
  return static_cast<int>(exit_code);
}
