#include "signal/file_io.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace norvale {
namespace {

// open() stops at the first NUL, so a path holding one would name another file.
Outcome<std::string> os_path(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) {
    return fail(SessionError::io("InvalidInput", "file name contained an unexpected NUL byte"));
  }
  return std::string(path);
}

Outcome<FileDescriptor> open_file(std::string_view path, int flags) {
  auto name = os_path(path);
  if (!name) return fail(std::move(name.error()));
  for (;;) {
    const int fd = ::open(name->c_str(), flags | O_CLOEXEC, 0666);
    if (fd >= 0) return FileDescriptor(fd);
    if (errno != EINTR) return fail(SessionError::os(errno));
  }
}

}  // namespace

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

Outcome<void> FileDescriptor::close() {
  const int fd = std::exchange(fd_, -1);
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return fail(SessionError::os(errno));
  return {};
}

Outcome<std::string> read_whole_file(std::string_view path, std::size_t limit) {
  auto file = open_file(path, O_RDONLY);
  if (!file) return fail(std::move(file.error()));
  std::string bytes;
  char chunk[16384];
  for (;;) {
    const ssize_t n = ::read(file->get(), chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(SessionError::os(errno));
    }
    if (n == 0) return bytes;
    if (static_cast<std::size_t>(n) > limit - bytes.size()) {
      return fail(SessionError::io("FileTooLarge", "file is larger than " + std::to_string(limit) + " bytes"));
    }
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
}

Outcome<void> write_whole_file(std::string_view path, std::string_view bytes) {
  auto file = open_file(path, O_WRONLY | O_CREAT | O_TRUNC);
  if (!file) return fail(std::move(file.error()));
  while (!bytes.empty()) {
    const ssize_t n = ::write(file->get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(SessionError::os(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  // Some file systems report a failed write only here.
  return file->close();
}

}  // namespace norvale
