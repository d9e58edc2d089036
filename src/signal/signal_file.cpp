#include "signal/signal_file.hpp"

#include "rtc/base/text.hpp"
#include "signal/file_io.hpp"
#include "signal/json_reader.hpp"

namespace norvale {

std::string json_string(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + text.size() / 16 + 2);
  out += '"';
  for (char c : text) {
    if (rtc::text::append_short_escape(out, c)) continue;
    switch (c) {
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += "\\u00";
          out += kHex[(c >> 4) & 0xF];
          out += kHex[c & 0xF];
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

std::string format_signal_file(const SignalDescription& description) {
  return "{\n  \"type\": " + json_string(description.type) + ",\n  \"sdp\": " + json_string(description.sdp) + "\n}";
}

Outcome<void> write_signal_file(const SignalDescription& description, std::string_view file_name) {
  return write_whole_file(file_name, format_signal_file(description));
}

Outcome<SignalDescription> read_signal_file(std::string_view path) {
  auto bytes = read_whole_file(path, kSignalFileLimit);
  if (!bytes) return fail(std::move(bytes.error()));
  auto description = parse_signal_description(*bytes);
  if (!description) {
    auto& e = description.error();
    return fail(SessionError::json(std::move(e.message), e.line, e.column));
  }
  return std::move(*description);
}

}  // namespace norvale
