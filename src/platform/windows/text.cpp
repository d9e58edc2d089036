#include "platform/text.hpp"

#include <windows.h>

namespace platform {

char32_t simple_lowercase(char32_t c) {
  // Through UTF-16 and the invariant locale's table, which holds no language's special rules.
  wchar_t units[2];
  int n = 0;
  if (c < 0x10000) {
    units[n++] = static_cast<wchar_t>(c);
  } else if (c <= 0x10FFFF) {
    const char32_t v = c - 0x10000;
    units[n++] = static_cast<wchar_t>(0xD800 + (v >> 10));
    units[n++] = static_cast<wchar_t>(0xDC00 + (v & 0x3FF));
  } else {
    return c;
  }
  wchar_t lowered[4];
  const int m = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, units, n, lowered, 4, nullptr, nullptr, 0);
  if (m == 1) return lowered[0];
  if (m == 2 && lowered[0] >= 0xD800 && lowered[0] < 0xDC00) {
    return 0x10000 + ((static_cast<char32_t>(lowered[0]) - 0xD800) << 10) +
           (static_cast<char32_t>(lowered[1]) - 0xDC00);
  }
  return c;
}

}  // namespace platform
