#include "console/console.hpp"

#include <mutex>
#include <string>

#include "platform/console.hpp"

namespace norvale::console {
namespace {

std::mutex& console_lock() {
  static std::mutex lock;
  return lock;
}

void write_line(int fd, std::string_view text) {
  std::string whole;
  whole.reserve(text.size() + 1);
  whole.append(text);
  whole += '\n';
  // A console line that cannot be written is lost; the run's outcome does not depend on it.
  (void)write_locked(fd, whole);
}

}  // namespace

void prepare_streams() { platform::prepare_standard_streams(); }

int write_locked(int fd, std::string_view bytes) {
  std::lock_guard guard(console_lock());
  return platform::write_all(fd, bytes);
}

void line(std::string_view text) { write_line(platform::kStandardOutput, text); }

void status(std::string_view key, std::string_view value) {
  std::string text;
  text.reserve(key.size() + 1 + value.size());
  text.append(key);
  text += '=';
  text.append(value);
  line(text);
}

void error_line(std::string_view text) { write_line(platform::kStandardError, text); }

}  // namespace norvale::console
