#include "text/unicode.hpp"

#include "platform/text.hpp"
#include "text/utf8.hpp"

namespace norvale::text {

std::optional<std::string> to_lower(std::string_view utf8) {
  auto decoded = utf8::decode(utf8);
  if (!decoded) return std::nullopt;
  std::u32string lowered;
  lowered.reserve(decoded->size() + 1);
  for (char32_t c : *decoded) {
    // The one unconditional mapping to two code points; the simple mapping gives one.
    if (c == U'\u0130') {
      lowered += U"i\u0307";
    } else {
      lowered += platform::simple_lowercase(c);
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
