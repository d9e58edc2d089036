#include "platform/text.hpp"

#include <clocale>
#include <cwctype>

namespace platform {
namespace {

// The C library's case tables for Unicode, without touching the process-wide locale.
class Utf8Locale {
 public:
  Utf8Locale() : handle_(newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{})) {}
  ~Utf8Locale() {
    if (handle_) freelocale(handle_);
  }
  Utf8Locale(const Utf8Locale&) = delete;
  Utf8Locale& operator=(const Utf8Locale&) = delete;

  char32_t lower(char32_t c) const {
    // Without the locale (a system that lacks it), ASCII still maps.
    if (!handle_) return (c >= U'A' && c <= U'Z') ? c + 32 : c;
    return static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), handle_));
  }

 private:
  locale_t handle_;
};

}  // namespace

char32_t simple_lowercase(char32_t c) {
  // ASCII maps the same in every locale; loading the locale's files costs a run more CPU than
  // all its lowercasing, and the command line is usually plain ASCII.
  if (c < 0x80) return (c >= U'A' && c <= U'Z') ? c + 32 : c;
  static const Utf8Locale locale;
  return locale.lower(c);
}

}  // namespace platform
