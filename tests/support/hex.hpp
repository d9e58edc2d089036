#pragma once
// Bytes written as hex digits, blanks allowed between them for readability: "81cd0003 aabbccdd".
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

inline std::vector<uint8_t> hex(std::string_view text) {
  std::vector<uint8_t> out;
  std::string digits;
  for (char c : text) {
    if (c == ' ') continue;
    digits += c;
    if (digits.size() == 2) {
      out.push_back(static_cast<uint8_t>(std::stoi(digits, nullptr, 16)));
      digits.clear();
    }
  }
  return out;
}

}  // namespace testing_support
