#include "console/console.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <mutex>
#include <string>

namespace norvale::console {
namespace {

std::mutex& console_lock() {
  static std::mutex lock;
  return lock;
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

void write_line(int fd, std::string_view text) {
  std::string whole;
  whole.reserve(text.size() + 1);
  whole.append(text);
  whole += '\n';
  // A console line that cannot be written is lost; the run's outcome does not depend on it.
  (void)write_locked(fd, whole);
}

}  // namespace

void prepare_streams() {
  ::signal(SIGPIPE, SIG_IGN);
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      // open() takes the lowest free number, which is this one.
      const int opened = ::open("/dev/null", O_RDWR);
      if (opened != -1 && opened != fd) ::close(opened);
    }
  }
}

int write_locked(int fd, std::string_view bytes) {
  std::lock_guard guard(console_lock());
  return write_all(fd, bytes);
}

void line(std::string_view text) { write_line(STDOUT_FILENO, text); }

void status(std::string_view key, std::string_view value) {
  std::string text;
  text.reserve(key.size() + 1 + value.size());
  text.append(key);
  text += '=';
  text.append(value);
  line(text);
}

void error_line(std::string_view text) { write_line(STDERR_FILENO, text); }

}  // namespace norvale::console
