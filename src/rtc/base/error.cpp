#include "rtc/base/error.hpp"

#include <cstdio>

namespace rtc {

namespace {

constexpr std::pair<ErrorCode, std::string_view> kCodeNames[] = {
#define RTC_ERROR_CODE_NAME(name) {ErrorCode::name, #name},
    RTC_ERROR_CODES(RTC_ERROR_CODE_NAME)
#undef RTC_ERROR_CODE_NAME
};

}  // namespace

std::string_view to_string(ErrorCode code) {
  for (const auto& [c, name] : kCodeNames) {
    if (c == code) return name;
  }
  return {};  // not reached: the list names every code
}

Error Error::other(std::string message) { return wrapped(ErrorCode::Other, std::move(message)); }

Error Error::named(ErrorCode code, std::vector<std::pair<std::string, std::string>> fields) {
  Error e;
  e.code_ = code;
  e.name_ = std::string(to_string(code));
  e.fields_ = std::move(fields);
  return e;
}

Error Error::wrapped(ErrorCode code, std::string message) {
  Error e;
  e.code_ = code;
  e.name_ = std::string(to_string(code));
  e.message_ = std::move(message);
  e.has_message_ = true;
  return e;
}

std::string Error::debug() const {
  std::string out = name_;
  if (has_message_) {
    out += '(' + quote(message_) + ')';
  } else if (!fields_.empty()) {
    out += " { ";
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (i) out += ", ";
      out += fields_[i].first + ": " + fields_[i].second;
    }
    out += " }";
  }
  return out;
}

std::string quote(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // C1 controls (U+0080..U+009F, UTF-8 C2 80..C2 9F) are escaped like the C0 ones.
    if (c == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        char buf[12];
        std::snprintf(buf, sizeof buf, "\\u{%x}", next);
        out += buf;
        ++i;
        continue;
      }
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + '"';
}

}  // namespace rtc
