#include "text/text.hpp"

#include "platform/text.hpp"

namespace norvale::utf8 {

std::size_t sequence_length_at(std::string_view bytes, std::size_t at) {
  if (at >= bytes.size()) return 0;
  const auto lead = static_cast<unsigned char>(bytes[at]);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  // The second byte's range is where overlong forms, surrogates and values past the last plane
  // show; the later bytes only need to be continuation bytes.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (bytes.size() - at < length) return 0;
  const auto second = static_cast<unsigned char>(bytes[at + 1]);
  if (second < low || second > high) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if ((static_cast<unsigned char>(bytes[at + k]) & 0xC0) != 0x80) return 0;
  }
  return length;
}

std::optional<std::u32string> decode(std::string_view bytes) {
  std::u32string out;
  out.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t length = sequence_length_at(bytes, at);
    if (length == 0) return std::nullopt;
    const auto lead = static_cast<unsigned char>(bytes[at]);
    char32_t c = length == 1 ? lead : lead & (0xFFu >> (length + 1));
    for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (static_cast<unsigned char>(bytes[at + k]) & 0x3Fu);
    out.push_back(c);
    at += length;
  }
  return out;
}

bool is_valid(std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t length = sequence_length_at(bytes, at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

void append(std::string& out, char32_t c) {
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

std::string encode(std::u32string_view code_points) {
  std::string out;
  out.reserve(code_points.size());
  for (char32_t c : code_points) append(out, c);
  return out;
}

}  // namespace norvale::utf8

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

std::string quote_plain(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + '"';
}

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace norvale::text
