#pragma once
// The text helpers of the WebRTC layer: the SDP parser and writer, the ICE layer, offer/answer
// and the quoting of error texts. Nothing here throws; every number is range-checked.
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rtc::text {

inline bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view s);
std::string_view trim_end(std::string_view s);

// Splits at runs of blanks; no empty tokens.
std::vector<std::string_view> split_blanks(std::string_view s);

// The first token and the rest after the blanks that follow it.
struct Head {
  std::string_view token;
  std::string_view rest;
};
Head split_head(std::string_view s);

bool iequals(std::string_view a, std::string_view b);
std::string to_lower(std::string_view s);
std::string to_upper(std::string_view s);

// A decimal number made only of digits, at most `max`. No sign, no blanks, no overflow.
template <class T>
std::optional<T> parse_unsigned(std::string_view s, T max = std::numeric_limits<T>::max()) {
  if (s.empty() || s.size() > 20) return std::nullopt;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc{} || end != s.data() + s.size() || value > max) return std::nullopt;
  return static_cast<T>(value);
}

// Appends the backslash escape of `c` when it is one of ", \, LF, CR and TAB, the escapes every
// quoted form here shares (JSON's and the debug form's); false, and nothing appended, otherwise.
bool append_short_escape(std::string& out, char c);

// A text in double quotes with ", \ and control characters escaped: the debug form of a text in
// error fields and messages. C0 and C1 controls and DEL other than the short escapes show as
// \u{hex}, NUL as \0.
std::string quote(std::string_view text);

// An RTP payload type: 0..127 (the marker bit takes the eighth).
std::optional<std::uint8_t> parse_payload_type(std::string_view s);

}  // namespace rtc::text
