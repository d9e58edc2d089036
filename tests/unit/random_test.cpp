#include "rtc/base/random.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace rtc::random {
namespace {

TEST(Random, TokensHaveTheLengthAndOnlyTheAlphabetsCharacters) {
  constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::map<char, int> counts;
  std::set<std::string> tokens;
  for (int i = 0; i < 200; ++i) {
    const auto token = random::token(31, kAlphabet);
    ASSERT_EQ(token.size(), 31u);
    for (const char c : token) {
      ASSERT_NE(kAlphabet.find(c), std::string_view::npos) << token;
      ++counts[c];
    }
    tokens.insert(token);
  }
  EXPECT_EQ(tokens.size(), 200u);
  EXPECT_EQ(counts.size(), kAlphabet.size()) << "every character comes up";
  // 6200 draws of 62 characters: 100 each on average; far outside 50..160 is no even draw.
  for (const auto& [c, n] : counts) {
    EXPECT_GT(n, 50) << c;
    EXPECT_LT(n, 160) << c;
  }
}

TEST(Random, NumbersAreDrawnAfresh) {
  std::set<uint64_t> wide;
  std::set<uint32_t> narrow;
  for (int i = 0; i < 64; ++i) {
    wide.insert(u64());
    narrow.insert(u32());
  }
  EXPECT_EQ(wide.size(), 64u);
  EXPECT_GT(narrow.size(), 60u);  // a repeat among 64 draws of 2^32 values is rare, two are rarer
}

}  // namespace
}  // namespace rtc::random
