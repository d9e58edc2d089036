#include "rtc/base/error.hpp"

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

}  // namespace rtc
