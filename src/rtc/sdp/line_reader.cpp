#include "rtc/sdp/line_reader.hpp"

namespace rtc::sdp::detail {

std::optional<Line> LineReader::next() {
  while (!done_) {
    std::string_view line = rest_;
    if (const auto end = rest_.find('\n'); end != std::string_view::npos) {
      line = rest_.substr(0, end);
      rest_.remove_prefix(end + 1);
    } else {
      done_ = true;
      rest_ = {};
    }
    if (done_ && line.empty()) break;  // the text ended with a line end
    ++number_;
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) {
      line.remove_suffix(1);
    }
    if (!line.empty()) return Line{number_, line};
  }
  return std::nullopt;
}

}  // namespace rtc::sdp::detail
