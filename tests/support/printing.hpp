#pragma once
// Readable names for table cases in test listings: GoogleTest otherwise prints their raw bytes.
#include <cstdio>
#include <ostream>
#include <string>
#include <string_view>

namespace testing_support {

// Text with blanks, control bytes, quotes, backslashes and bytes above 0x7e escaped as \xHH, so
// that every case prints as one word whatever it holds (CTest takes it into the test's name).
inline std::string escaped(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (c <= 0x20 || c > 0x7e || c == '"' || c == '\\') {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out.empty() ? "(empty)" : out;
}

}  // namespace testing_support
