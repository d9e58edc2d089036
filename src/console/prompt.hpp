#pragma once
// The path prompt: the one console output without a line end, followed by one line of input.
#include <mutex>
#include <string>
#include <string_view>

#include "session/session_error.hpp"

namespace norvale::console {

// Reads lines from a descriptor, keeping what it read past a line end for the next call.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // The longest line it reads, without its line feed.
  static constexpr std::size_t kMaxLine = std::size_t{64} * 1024;

  // The next line with its line feed, or what is left before the end of input (empty there).
  // A closed descriptor reads as the end of input. A line longer than kMaxLine gives the
  // system's "file name too long" error as soon as that many bytes are read.
  Outcome<std::string> read_line();

 private:
  std::mutex lock_;
  int fd_;
  std::string pending_;
  bool ended_ = false;
};

// The process's standard input.
LineReader& standard_input();

// Writes `prompt` to `out_fd` without a line end, reads one line from `in` and returns it with
// the Unicode White_Space at both ends removed. The end of input gives the empty path; a line
// that is not valid UTF-8 gives the InvalidData error.
Outcome<std::string> prompt_path(std::string_view prompt, int out_fd, LineReader& in);

// The same on standard output and standard input.
Outcome<std::string> prompt_path(std::string_view prompt);

}  // namespace norvale::console
