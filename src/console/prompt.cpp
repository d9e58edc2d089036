#include "console/prompt.hpp"

#include <utility>

#include "console/console.hpp"
#include "platform/console.hpp"
#include "platform/os_error.hpp"
#include "text/text.hpp"

namespace norvale::console {

Outcome<std::string> LineReader::read_line() {
  std::lock_guard guard(lock_);
  std::size_t searched = 0;
  for (;;) {
    const auto end = pending_.find('\n', searched);
    // No path is that long: input piped in by mistake (a file, /dev/zero) ends the run at once,
    // with the error an over-long typed path gets, instead of filling the memory.
    if ((end == std::string::npos ? pending_.size() : end) > kMaxLine) {
      return fail(SessionError::os(platform::name_too_long_error()));
    }
    if (end != std::string::npos) {
      std::string line = pending_.substr(0, end + 1);
      pending_.erase(0, end + 1);
      return line;
    }
    searched = pending_.size();
    if (ended_) return std::exchange(pending_, {});
    auto chunk = platform::read_some(fd_);
    if (!chunk) return fail(SessionError::os(chunk.error()));
    if (chunk->empty()) ended_ = true;
    pending_ += *chunk;
  }
}

LineReader& standard_input() {
  static LineReader reader(platform::kStandardInput);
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
  return prompt_path(prompt, platform::kStandardOutput, standard_input());
}

}  // namespace norvale::console
