#include "platform/file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace platform {
namespace {

std::expected<std::intptr_t, int> open_path(std::string_view utf8_path, int flags) {
  const std::string name(utf8_path);
  for (;;) {
    const int fd = ::open(name.c_str(), flags | O_CLOEXEC, 0666);
    if (fd >= 0) return fd;
    if (errno != EINTR) return std::unexpected(errno);
  }
}

int fd_of(std::intptr_t handle) { return static_cast<int>(handle); }

}  // namespace

std::expected<File, int> File::open_for_reading(std::string_view utf8_path) {
  auto fd = open_path(utf8_path, O_RDONLY);
  if (!fd) return std::unexpected(fd.error());
  return File(*fd);
}

std::expected<File, int> File::create_for_writing(std::string_view utf8_path) {
  auto fd = open_path(utf8_path, O_WRONLY | O_CREAT | O_TRUNC);
  if (!fd) return std::unexpected(fd.error());
  return File(*fd);
}

File::~File() {
  if (handle_ != kClosed) ::close(fd_of(handle_));
}

std::expected<std::size_t, int> File::read(std::span<char> buffer) {
  for (;;) {
    const ssize_t n = ::read(fd_of(handle_), buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(errno);
  }
}

std::expected<void, int> File::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_of(handle_), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<void, int> File::close() {
  const auto handle = std::exchange(handle_, kClosed);
  // EINTR from close still means closed on Linux; retrying could close another file.
  if (handle != kClosed && ::close(fd_of(handle)) != 0 && errno != EINTR) return std::unexpected(errno);
  return {};
}

}  // namespace platform
