#include "platform/console.hpp"

#include <fcntl.h>
#include <io.h>
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstdio>

#include "platform/windows/wide.hpp"

namespace platform {
namespace {

HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

bool is_console(HANDLE h) {
  DWORD mode = 0;
  return GetConsoleMode(h, &mode) != 0;
}

BOOL WINAPI on_console_event(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT) {
    // Ends at once with the shell's status for SIGINT, as the run does on POSIX: nothing of the
    // process runs its exit handlers while other threads still use what those would destroy.
    TerminateProcess(GetCurrentProcess(), 130);
  }
  return FALSE;
}

// Windows console input gives UTF-16 units; an unpaired surrogate cannot become UTF-8. It is
// passed on as a byte that UTF-8 forbids, so the prompt's check refuses the line as invalid text.
constexpr char kNotUtf8 = '\xff';

}  // namespace

void prepare_standard_streams() {
  for (int fd = kStandardInput; fd <= kStandardError; ++fd) _setmode(fd, _O_BINARY);
  SetConsoleCtrlHandler(on_console_event, TRUE);
}

int write_all(int fd, std::string_view bytes) {
  const HANDLE h = handle_of(fd);
  if (h == INVALID_HANDLE_VALUE || h == nullptr) return 0;
  if (is_console(h)) {
    // Through UTF-16, so the console shows the letters whatever its code page is.
    const auto wide = windows::widen(bytes);
    if (wide) {
      std::wstring_view rest = *wide;
      while (!rest.empty()) {
        DWORD written = 0;
        if (!WriteConsoleW(h, rest.data(), static_cast<DWORD>(rest.size()), &written, nullptr)) break;
        rest.remove_prefix(written);
      }
      return 0;
    }
  }
  while (!bytes.empty()) {
    DWORD written = 0;
    if (!WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) {
      const DWORD error = GetLastError();
      if (error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA || error == ERROR_INVALID_HANDLE) return 0;
      return static_cast<int>(error);
    }
    bytes.remove_prefix(written);
  }
  return 0;
}

std::expected<std::string, int> read_some(int fd) {
  const HANDLE h = handle_of(fd);
  if (h == INVALID_HANDLE_VALUE || h == nullptr) return std::string();
  if (is_console(h)) {
    wchar_t units[1024];
    DWORD n = 0;
    if (!ReadConsoleW(h, units, static_cast<DWORD>(std::size(units)), &n, nullptr)) {
      const DWORD error = GetLastError();
      if (error == ERROR_OPERATION_ABORTED) return std::string();
      return std::unexpected(static_cast<int>(error));
    }
    // Ctrl-Z at the start of a line is the console's end of input.
    if (n > 0 && units[0] == 0x1a) return std::string();
    return windows::narrow(std::wstring_view(units, n)).value_or(std::string(1, kNotUtf8));
  }
  char chunk[4096];
  DWORD n = 0;
  if (!ReadFile(h, chunk, sizeof chunk, &n, nullptr)) {
    const DWORD error = GetLastError();
    // The writing end of a pipe closed: that is the end of input.
    if (error == ERROR_BROKEN_PIPE || error == ERROR_INVALID_HANDLE) return std::string();
    return std::unexpected(static_cast<int>(error));
  }
  return std::string(chunk, n);
}

std::vector<std::string> command_line_arguments(int argc, char** argv) {
  // argv holds the arguments in the ANSI code page, which loses letters; the wide command line
  // has them all.
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> out;
  if (!wide) {
    if (argc > 1) out.assign(argv + 1, argv + argc);
    return out;
  }
  for (int i = 1; i < count; ++i) out.push_back(windows::narrow(wide[i]).value_or(std::string(1, kNotUtf8)));
  LocalFree(wide);
  return out;
}

}  // namespace platform
