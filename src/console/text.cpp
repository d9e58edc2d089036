#include "console/text.hpp"

#include <locale.h>
#include <wctype.h>

namespace norvale::text {
namespace {

// Length of the sequence that starts with `lead`, or 0 when no sequence can start with it.
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// Decodes one code point at `bytes[i]`; advances `i` on success.
std::optional<char32_t> decode_one(std::string_view bytes, std::size_t& i) {
  const auto lead = static_cast<unsigned char>(bytes[i]);
  const std::size_t len = sequence_length(lead);
  if (len == 0 || bytes.size() - i < len) return std::nullopt;
  if (len == 1) {
    ++i;
    return lead;
  }
  char32_t c = lead & (0xFFu >> (len + 1));
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(bytes[i + k]);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    c = (c << 6) | (b & 0x3Fu);
  }
  // Overlong forms, surrogates and values past the last plane are not text.
  static constexpr char32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < kMinimum[len] || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return std::nullopt;
  i += len;
  return c;
}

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

std::optional<std::u32string> decode_utf8(std::string_view bytes) {
  std::u32string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto c = decode_one(bytes, i);
    if (!c) return std::nullopt;
    out.push_back(*c);
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (!decode_one(bytes, i)) return false;
  }
  return true;
}

std::string encode_utf8(std::u32string_view code_points) {
  std::string out;
  out.reserve(code_points.size());
  for (char32_t c : code_points) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::optional<std::string> to_lower(std::string_view utf8) {
  auto decoded = decode_utf8(utf8);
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
  return encode_utf8(lowered);
}

bool is_white_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string trim_white_space(std::string_view utf8) {
  auto decoded = decode_utf8(utf8);
  if (!decoded) return std::string(utf8);
  std::u32string_view view = *decoded;
  while (!view.empty() && is_white_space(view.front())) view.remove_prefix(1);
  while (!view.empty() && is_white_space(view.back())) view.remove_suffix(1);
  return encode_utf8(view);
}

}  // namespace norvale::text
