#include "console/text.hpp"

#include <clocale>
#include <cwctype>

#include "text/utf8.hpp"

namespace norvale::text {
namespace {

// glibc's case tables for Unicode, without touching the process-wide locale.
class Utf8Locale {
 public:
  Utf8Locale() : handle_(newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{})) {}
  ~Utf8Locale() {
    if (handle_) freelocale(handle_);
  }
  Utf8Locale(const Utf8Locale&) = delete;
  Utf8Locale& operator=(const Utf8Locale&) = delete;

  char32_t lower(char32_t c) const {
    if (!handle_) return (c >= U'A' && c <= U'Z') ? c + 32 : c;
    return static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), handle_));
  }

 private:
  locale_t handle_;
};

const Utf8Locale& utf8_locale() {
  static const Utf8Locale locale;
  return locale;
}

}  // namespace

std::optional<std::string> to_lower(std::string_view utf8) {
  auto decoded = utf8::decode(utf8);
  if (!decoded) return std::nullopt;
  std::u32string lowered;
  lowered.reserve(decoded->size() + 1);
  for (char32_t c : *decoded) {
    // The one unconditional mapping to two code points; towlower can only give one.
    if (c == U'\u0130') {
      lowered += U"i\u0307";
    } else {
      lowered += utf8_locale().lower(c);
    }
  }
  return utf8::encode(lowered);
}

bool is_white_space(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string trim_white_space(std::string_view utf8) {
  auto decoded = utf8::decode(utf8);
  if (!decoded) return std::string(utf8);
  std::u32string_view view = *decoded;
  while (!view.empty() && is_white_space(view.front())) view.remove_prefix(1);
  while (!view.empty() && is_white_space(view.back())) view.remove_suffix(1);
  return utf8::encode(view);
}

}  // namespace norvale::text
