#pragma once
// Cuts SDP text into numbered <type>=<value> lines: LF or CRLF ends, trailing blanks and
// carriage returns dropped, empty lines skipped.
#include <cstddef>
#include <optional>
#include <string_view>

namespace rtc::sdp::detail {

struct Line {
  std::size_t number = 0;  // 1-based, counting every line of the text
  std::string_view text;   // the whole line, trimmed at its end
};

class LineReader {
 public:
  explicit LineReader(std::string_view text) : rest_(text) {}
  // The next non-empty line, or nothing at the end of the text.
  std::optional<Line> next();
  // The number of the last line read or skipped.
  std::size_t last_number() const { return number_; }

 private:
  std::string_view rest_;
  std::size_t number_ = 0;
  bool done_ = false;
};

}  // namespace rtc::sdp::detail
