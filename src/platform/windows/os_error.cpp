#include "platform/os_error.hpp"

#include <windows.h>
#include <winsock2.h>

#include "platform/windows/error_codes.hpp"
#include "platform/windows/wide.hpp"

namespace platform {

int name_too_long_error() { return ERROR_FILENAME_EXCED_RANGE; }

std::string_view os_error_kind(int code) {
  // The same kinds as the POSIX side gives for the same mistake.
  switch (static_cast<DWORD>(code)) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return "NotFound";
    case ERROR_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD:
    case WSAEACCES:
      return "PermissionDenied";
    case windows::kDirectoryNotSupported:
      return "IsADirectory";
    case ERROR_DIRECTORY:
      return "NotADirectory";
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
      return "AlreadyExists";
    case WSAEWOULDBLOCK:
      return "WouldBlock";
    case WSAEINTR:
      return "Interrupted";
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      return "BrokenPipe";
    case ERROR_INVALID_PARAMETER:
    case WSAEINVAL:
      return "InvalidInput";
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return "OutOfMemory";
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return "StorageFull";
    case ERROR_WRITE_PROTECT:
      return "ReadOnlyFilesystem";
    case ERROR_CANT_RESOLVE_FILENAME:
      return "FilesystemLoop";
    case ERROR_TOO_MANY_LINKS:
      return "TooManyLinks";
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
      return "InvalidFilename";
    case ERROR_BUSY:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return "ResourceBusy";
    case ERROR_POSSIBLE_DEADLOCK:
      return "Deadlock";
    case ERROR_NOT_SAME_DEVICE:
      return "CrossesDevices";
    case ERROR_FILE_TOO_LARGE:
      return "FileTooLarge";
    case ERROR_SEEK_ON_DEVICE:
      return "NotSeekable";
    case ERROR_CALL_NOT_IMPLEMENTED:
    case ERROR_NOT_SUPPORTED:
      return "Unsupported";
    case WSAECONNREFUSED:
      return "ConnectionRefused";
    case WSAECONNRESET:
      return "ConnectionReset";
    case WSAECONNABORTED:
      return "ConnectionAborted";
    case WSAENOTCONN:
      return "NotConnected";
    case WSAEADDRINUSE:
      return "AddrInUse";
    case WSAEADDRNOTAVAIL:
      return "AddrNotAvailable";
    case WSAENETDOWN:
      return "NetworkDown";
    case WSAENETUNREACH:
      return "NetworkUnreachable";
    case WSAEHOSTUNREACH:
      return "HostUnreachable";
    case ERROR_SEM_TIMEOUT:
    case WAIT_TIMEOUT:
    case ERROR_TIMEOUT:
    case WSAETIMEDOUT:
      return "TimedOut";
    case ERROR_NOT_ENOUGH_QUOTA:
      return "QuotaExceeded";
    case ERROR_DIR_NOT_EMPTY:
      return "DirectoryNotEmpty";
    default:
      return "Uncategorized";
  }
}

std::string os_error_message(int code) {
  wchar_t* text = nullptr;
  // English where the system has it, so reports read the same on every machine.
  const DWORD n =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, static_cast<DWORD>(code), MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                     reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message;
  if (n > 0 && text) message.assign(text, n);
  if (text) LocalFree(text);
  if (message.empty()) {
    const DWORD m =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    if (m > 0 && text) message.assign(text, m);
    if (text) LocalFree(text);
  }
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' ')) {
    message.pop_back();
  }
  if (message.empty()) return "Unknown error " + std::to_string(code);
  return windows::narrow(message).value_or("Unknown error " + std::to_string(code));
}

}  // namespace platform
