#include "platform/console.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace platform {

void prepare_standard_streams() {
  // A reader that went away must not kill the run: writes report EPIPE instead.
  ::signal(SIGPIPE, SIG_IGN);
  for (int fd = kStandardInput; fd <= kStandardError; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      // open() takes the lowest free number, which is this one.
      const int opened = ::open("/dev/null", O_RDWR);
      if (opened != -1 && opened != fd) ::close(opened);
    }
  }
}

int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EPIPE || errno == EBADF) return 0;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

std::expected<std::string, int> read_some(int fd) {
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n >= 0) return std::string(chunk, static_cast<std::size_t>(n));
    if (errno == EINTR) continue;
    if (errno == EBADF) return std::string();
    return std::unexpected(errno);
  }
}

std::vector<std::string> command_line_arguments(int argc, char** argv) {
  if (argc < 1) return {};
  return std::vector<std::string>(argv + 1, argv + argc);
}

}  // namespace platform
