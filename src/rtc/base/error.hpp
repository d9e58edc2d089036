#pragma once
// The one error type of the WebRTC layer. Every failure names what went wrong and carries its
// values, so a report read months later still says where it came from.
#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace rtc {

class Error {
 public:
  // An error that carries only a message: written Other("...").
  static Error other(std::string message);
  // A named error with fields; each value is already in its debug form (quoted where a text).
  static Error named(std::string name, std::vector<std::pair<std::string, std::string>> fields);
  // A named error wrapping one message: written Name("...").
  static Error wrapped(std::string name, std::string message);

  const std::string& name() const { return name_; }
  const std::string& message() const { return message_; }
  const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }

  // Name("message"), Name { a: 1, b: "x" } or Name.
  std::string debug() const;

 private:
  std::string name_;
  std::string message_;
  bool has_message_ = false;
  std::vector<std::pair<std::string, std::string>> fields_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }
inline std::unexpected<Error> fail_other(std::string message) {
  return std::unexpected<Error>(Error::other(std::move(message)));
}

// A text in double quotes with ", \ and control characters escaped.
std::string quote(std::string_view text);

}  // namespace rtc
