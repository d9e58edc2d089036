#include "signal/json_reader.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "text/text.hpp"

namespace norvale {
namespace {

template <class T>
using Read = std::expected<T, JsonError>;

class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}

  Read<SignalDescription> document() {
    skip_blanks();
    if (at_end()) return stop_ahead("EOF while parsing a value");
    Read<SignalDescription> value = peek() == '{' ? description() : wrong_kind("struct RTCSessionDescription");
    if (!value) return value;
    skip_blanks();
    if (!at_end()) return stop_ahead("trailing characters");
    return value;
  }

 private:
  bool at_end() const { return pos_ >= in_.size(); }
  char peek() const { return in_[pos_]; }
  void skip_blanks() {
    while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++pos_;
  }

  // An error after the bytes consumed so far.
  std::unexpected<JsonError> stop_here(std::string message) const { return stop_at(pos_, std::move(message)); }
  // An error at the next byte, which counts as read.
  std::unexpected<JsonError> stop_ahead(std::string message) const {
    return stop_at(std::min(in_.size(), pos_ + 1), std::move(message));
  }
  std::unexpected<JsonError> stop_at(std::size_t end, std::string message) const {
    const std::string_view before = in_.substr(0, end);
    const std::size_t newline = before.rfind('\n');
    const std::size_t line_start = newline == std::string_view::npos ? 0 : newline + 1;
    const auto line = 1 + static_cast<std::uint64_t>(std::count(before.begin(), before.begin() + line_start, '\n'));
    std::uint64_t column = 0;
    for (std::size_t i = line_start; i < end; ++column) {
      // A character cut off by `end` is the one the reader stopped at: it counts whole.
      i += std::max<std::size_t>(1, utf8::sequence_length_at(in_, i));
    }
    return std::unexpected(JsonError{std::move(message), line, column});
  }

  // Entering an object or array; `depth_left_` guards the recursion.
  Read<void> enter() {
    if (--depth_left_ == 0) return stop_ahead("recursion limit exceeded");
    ++pos_;
    return {};
  }
  void leave() { ++depth_left_; }

  Read<SignalDescription> description() {
    if (auto entered = enter(); !entered) return std::unexpected(entered.error());
    std::optional<std::string> type;
    std::optional<std::string> sdp;
    skip_blanks();
    if (at_end()) return stop_ahead("EOF while parsing an object");
    if (peek() == '}') {
      ++pos_;
    } else {
      for (;;) {
        if (peek() != '"') return stop_ahead("key must be a string");
        auto key = string();
        if (!key) return std::unexpected(key.error());
        std::optional<std::string>* field = *key == "type" ? &type : *key == "sdp" ? &sdp : nullptr;
        if (field && field->has_value()) {
          skip_blanks();
          return stop_here("duplicate field `" + *key + "`");
        }
        if (auto colon = member_colon(); !colon) return std::unexpected(colon.error());
        if (field == &type) {
          auto value = type_name();
          if (!value) return std::unexpected(value.error());
          type = std::move(*value);
        } else if (field == &sdp) {
          auto value = string_value();
          if (!value) return std::unexpected(value.error());
          sdp = std::move(*value);
        } else if (auto skipped = skip_value(); !skipped) {
          return std::unexpected(skipped.error());
        }
        auto more = next_member('}', "EOF while parsing an object", "expected `,` or `}`");
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
      }
    }
    leave();
    if (!type) return stop_here("missing field `type`");
    if (!sdp) return stop_here("missing field `sdp`");
    return SignalDescription{std::move(*type), std::move(*sdp)};
  }

  Read<void> member_colon() {
    skip_blanks();
    if (at_end()) return stop_ahead("EOF while parsing an object");
    if (peek() != ':') return stop_ahead("expected `:`");
    ++pos_;
    return {};
  }

  // After a member or element: true when another follows (its key or value is next), false when
  // `close` ended the container.
  Read<bool> next_member(char close, const char* eof_message, const char* expected_message) {
    skip_blanks();
    if (at_end()) return stop_ahead(eof_message);
    if (peek() == close) {
      ++pos_;
      return false;
    }
    if (peek() != ',') return stop_ahead(expected_message);
    ++pos_;
    skip_blanks();
    if (at_end()) return stop_ahead("EOF while parsing a value");
    if (peek() == close) return stop_ahead("trailing comma");
    return true;
  }

  Read<std::string> type_name() {
    skip_blanks();
    if (at_end()) return stop_ahead("EOF while parsing a value");
    if (peek() != '"') return wrong_kind("a string");
    auto name = string();
    if (!name) return name;
    if (std::find(kSdpTypeNames.begin(), kSdpTypeNames.end(), *name) == kSdpTypeNames.end()) {
      return stop_here("unknown variant `" + *name +
                       "`, expected one of `Unspecified`, `offer`, `pranswer`, `answer`, `rollback`");
    }
    return name;
  }

  Read<std::string> string_value() {
    skip_blanks();
    if (at_end()) return stop_ahead("EOF while parsing a value");
    if (peek() != '"') return wrong_kind("a string");
    return string();
  }

  // Reads the value ahead far enough to name its kind, then refuses it.
  std::unexpected<JsonError> wrong_kind(std::string_view expected) {
    std::string found;
    const char c = peek();
    if (c == '"') {
      auto s = string();
      if (!s) return std::unexpected(s.error());
      found = "string " + text::quote_plain(*s);
    } else if (c == '[' || c == '{') {
      ++pos_;
      found = c == '[' ? "sequence" : "map";
    } else if (c == 'n' || c == 't' || c == 'f') {
      auto word = literal();
      if (!word) return std::unexpected(word.error());
      found = *word == "null" ? "null" : "boolean `" + *word + "`";
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      auto number_text = number();
      if (!number_text) return std::unexpected(number_text.error());
      found = *number_text;
    } else {
      return stop_ahead("expected value");
    }
    return stop_here("invalid type: " + found + ", expected " + std::string(expected));
  }

  Read<void> skip_value() {
    skip_blanks();
    if (at_end()) return stop_ahead("EOF while parsing a value");
    switch (peek()) {
      case '"': {
        auto s = string();
        if (!s) return std::unexpected(s.error());
        return {};
      }
      case '{':
        return skip_container('}');
      case '[':
        return skip_container(']');
      case 'n':
      case 't':
      case 'f': {
        auto word = literal();
        if (!word) return std::unexpected(word.error());
        return {};
      }
      default:
        if (peek() == '-' || (peek() >= '0' && peek() <= '9')) {
          auto n = number();
          if (!n) return std::unexpected(n.error());
          return {};
        }
        return stop_ahead("expected value");
    }
  }

  Read<void> skip_container(char close) {
    const bool object = close == '}';
    const char* eof_message = object ? "EOF while parsing an object" : "EOF while parsing a list";
    if (auto entered = enter(); !entered) return entered;
    skip_blanks();
    if (at_end()) return stop_ahead(eof_message);
    if (peek() == close) {
      ++pos_;
    } else {
      for (;;) {
        if (object) {
          if (peek() != '"') return stop_ahead("key must be a string");
          if (auto key = string(); !key) return std::unexpected(key.error());
          if (auto colon = member_colon(); !colon) return colon;
        }
        if (auto value = skip_value(); !value) return value;
        auto more = next_member(close, eof_message, object ? "expected `,` or `}`" : "expected `,` or `]`");
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
      }
    }
    leave();
    return {};
  }

  // true, false or null; returns the word.
  Read<std::string> literal() {
    const std::string_view word = peek() == 'n' ? "null" : peek() == 't' ? "true" : "false";
    ++pos_;
    for (std::size_t k = 1; k < word.size(); ++k) {
      if (at_end()) return stop_here("EOF while parsing a value");
      if (in_[pos_++] != word[k]) return stop_here("expected ident");
    }
    return std::string(word);
  }

  // A number; returns how a message names it: integer `5`, floating point `1.5`.
  Read<std::string> number() {
    const std::size_t start = pos_;
    const bool negative = peek() == '-';
    if (negative) ++pos_;
    if (at_end()) return stop_here("invalid number");
    const char first = in_[pos_++];
    if (first == '0') {
      if (!at_end() && peek() >= '0' && peek() <= '9') return stop_ahead("invalid number");
    } else if (first >= '1' && first <= '9') {
      while (!at_end() && peek() >= '0' && peek() <= '9') ++pos_;
    } else {
      return stop_here("invalid number");
    }
    bool integral = true;
    if (!at_end() && peek() == '.') {
      integral = false;
      ++pos_;
      if (at_end()) return stop_ahead("EOF while parsing a value");
      if (peek() < '0' || peek() > '9') return stop_ahead("invalid number");
      while (!at_end() && peek() >= '0' && peek() <= '9') ++pos_;
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      integral = false;
      ++pos_;
      if (!at_end() && (peek() == '+' || peek() == '-')) ++pos_;
      if (at_end()) return stop_here("EOF while parsing a value");
      const char digit = in_[pos_++];
      if (digit < '0' || digit > '9') return stop_here("invalid number");
      while (!at_end() && peek() >= '0' && peek() <= '9') ++pos_;
    }
    const std::string_view text = in_.substr(start, pos_ - start);
    const char* const begin = text.data();
    const char* const end = text.data() + text.size();
    if (integral) {
      if (!negative) {
        std::uint64_t u = 0;
        if (std::from_chars(begin, end, u).ec == std::errc{}) return "integer `" + std::to_string(u) + "`";
      } else {
        std::int64_t i = 0;
        if (std::from_chars(begin, end, i).ec == std::errc{} && i != 0) return "integer `" + std::to_string(i) + "`";
      }
    }
    // The C locale is never changed, so strtod reads the decimal point of JSON.
    const double d = std::strtod(std::string(text).c_str(), nullptr);
    if (std::isinf(d)) return stop_here("number out of range");
    char buffer[512];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, d, std::chars_format::fixed);
    std::string shown = written.ec == std::errc{} ? std::string(buffer, written.ptr) : std::string(text);
    if (shown.find('.') == std::string::npos) shown += ".0";
    return "floating point `" + shown + "`";
  }

  // A string at the opening quote; returns its decoded UTF-8 content.
  Read<std::string> string() {
    ++pos_;
    std::string out;
    for (;;) {
      if (at_end()) return stop_here("EOF while parsing a string");
      const auto c = static_cast<unsigned char>(in_[pos_]);
      if (c == '"') {
        ++pos_;
        return out;
      }
      if (c == '\\') {
        ++pos_;
        if (auto escaped = escape(out); !escaped) return std::unexpected(escaped.error());
      } else if (c < 0x20) {
        ++pos_;
        return stop_here("control character (\\u0000-\\u001F) found while parsing a string");
      } else if (c < 0x80) {
        out += static_cast<char>(c);
        ++pos_;
      } else {
        const std::size_t len = utf8::sequence_length_at(in_, pos_);
        if (len == 0) return stop_ahead("invalid unicode code point");
        out.append(in_.substr(pos_, len));
        pos_ += len;
      }
    }
  }

  // The escape after a backslash, appended to `out`.
  Read<void> escape(std::string& out) {
    if (at_end()) return stop_here("EOF while parsing a string");
    const char e = in_[pos_++];
    switch (e) {
      case '"':
        out += '"';
        return {};
      case '\\':
        out += '\\';
        return {};
      case '/':
        out += '/';
        return {};
      case 'b':
        out += '\b';
        return {};
      case 'f':
        out += '\f';
        return {};
      case 'n':
        out += '\n';
        return {};
      case 'r':
        out += '\r';
        return {};
      case 't':
        out += '\t';
        return {};
      case 'u':
        break;
      default:
        return stop_here("invalid escape");
    }
    auto unit = hex4();
    if (!unit) return std::unexpected(unit.error());
    if (*unit >= 0xDC00 && *unit <= 0xDFFF) return stop_here("lone leading surrogate in hex escape");
    if (*unit < 0xD800 || *unit > 0xDBFF) {
      utf8::append(out, *unit);
      return {};
    }
    // A leading surrogate: its trailing half must follow as another \u escape.
    for (const char expected : {'\\', 'u'}) {
      if (at_end()) return stop_here("EOF while parsing a string");
      if (in_[pos_++] != expected) return stop_here("unexpected end of hex escape");
    }
    auto trailing = hex4();
    if (!trailing) return std::unexpected(trailing.error());
    if (*trailing < 0xDC00 || *trailing > 0xDFFF) return stop_here("lone leading surrogate in hex escape");
    utf8::append(out, 0x10000 + ((*unit - 0xD800) << 10) + (*trailing - 0xDC00));
    return {};
  }

  Read<char32_t> hex4() {
    char32_t value = 0;
    for (int k = 0; k < 4; ++k) {
      if (at_end()) return stop_here("EOF while parsing a string");
      const int digit = text::hex_digit_value(in_[pos_++]);
      if (digit < 0) return stop_here("invalid escape");
      value = value * 16 + static_cast<char32_t>(digit);
    }
    return value;
  }

  std::string_view in_;
  std::size_t pos_ = 0;
  int depth_left_ = kJsonDepthLimit;
};

}  // namespace

std::expected<SignalDescription, JsonError> parse_signal_description(std::string_view bytes) {
  return Reader(bytes).document();
}

}  // namespace norvale
