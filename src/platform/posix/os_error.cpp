#include "platform/os_error.hpp"

#include <cerrno>
#include <system_error>

namespace platform {

int name_too_long_error() { return ENAMETOOLONG; }

std::string_view os_error_kind(int code) {
  switch (code) {
    case ENOENT:
      return "NotFound";
    case EPERM:
    case EACCES:
      return "PermissionDenied";
    case EISDIR:
      return "IsADirectory";
    case ENOTDIR:
      return "NotADirectory";
    case EEXIST:
      return "AlreadyExists";
    case EAGAIN:
      return "WouldBlock";  // EWOULDBLOCK is the same number on Linux
    case EINTR:
      return "Interrupted";
    case EPIPE:
      return "BrokenPipe";
    case EINVAL:
      return "InvalidInput";
    case ENOMEM:
      return "OutOfMemory";
    case ENOSPC:
      return "StorageFull";
    case EROFS:
      return "ReadOnlyFilesystem";
    case ELOOP:
      return "FilesystemLoop";
    case EMLINK:
      return "TooManyLinks";
    case ENAMETOOLONG:
      return "InvalidFilename";
    case EBUSY:
      return "ResourceBusy";
    case EDEADLK:
      return "Deadlock";
    case EXDEV:
      return "CrossesDevices";
    case ETXTBSY:
      return "ExecutableFileBusy";
    case EFBIG:
      return "FileTooLarge";
    case ESPIPE:
      return "NotSeekable";
    case E2BIG:
      return "ArgumentListTooLong";
    case ENOSYS:
      return "Unsupported";
    case ECONNREFUSED:
      return "ConnectionRefused";
    case ECONNRESET:
      return "ConnectionReset";
    case ECONNABORTED:
      return "ConnectionAborted";
    case ENOTCONN:
      return "NotConnected";
    case EADDRINUSE:
      return "AddrInUse";
    case EADDRNOTAVAIL:
      return "AddrNotAvailable";
    case ENETDOWN:
      return "NetworkDown";
    case ENETUNREACH:
      return "NetworkUnreachable";
    case EHOSTUNREACH:
      return "HostUnreachable";
    case ETIMEDOUT:
      return "TimedOut";
    case ESTALE:
      return "StaleNetworkFileHandle";
    case EDQUOT:
      return "QuotaExceeded";
    case ENOTEMPTY:
      return "DirectoryNotEmpty";
    default:
      return "Uncategorized";
  }
}

std::string os_error_message(int code) {
  // strerror's text; the process never changes its locale, so it is the untranslated one.
  return std::generic_category().message(code);
}

}  // namespace platform
