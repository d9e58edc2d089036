#include "console/prompt.hpp"

#include <unistd.h>

#include <cerrno>
#include <utility>

#include "console/console.hpp"
#include "console/text.hpp"
#include "text/utf8.hpp"

namespace norvale::console {

Outcome<std::string> LineReader::read_line() {
  std::lock_guard guard(lock_);
  std::size_t searched = 0;
  for (;;) {
    const auto end = pending_.find('\n', searched);
    if (end != std::string::npos) {
      std::string line = pending_.substr(0, end + 1);
      pending_.erase(0, end + 1);
      return line;
    }
    searched = pending_.size();
    if (ended_) return std::exchange(pending_, {});
    char chunk[4096];
    const ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EBADF) {
        ended_ = true;
        continue;
      }
      return fail(SessionError::os(errno));
    }
    if (n == 0) ended_ = true;
    pending_.append(chunk, static_cast<std::size_t>(n));
  }
}

LineReader& standard_input() {
  static LineReader reader(STDIN_FILENO);
  return reader;
}

Outcome<std::string> prompt_path(std::string_view prompt, int out_fd, LineReader& in) {
  // Written and flushed in one go: nothing of it waits in a buffer while input is awaited.
  if (const int error = write_locked(out_fd, prompt); error != 0) return fail(SessionError::os(error));
  auto line = in.read_line();
  if (!line) return fail(std::move(line.error()));
  if (!utf8::is_valid(*line)) return fail(SessionError::invalid_utf8());
  return text::trim_white_space(*line);
}

Outcome<std::string> prompt_path(std::string_view prompt) {
  return prompt_path(prompt, STDOUT_FILENO, standard_input());
}

}  // namespace norvale::console
