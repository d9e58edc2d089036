#include "audio/tone.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace norvale {
namespace {

std::vector<std::int16_t> left_channel(const std::vector<std::int16_t>& frame, std::size_t count) {
  std::vector<std::int16_t> left;
  for (std::size_t n = 0; n < count; ++n) left.push_back(frame[2 * n]);
  return left;
}

TEST(Tone, FramesStartWithTheKnownValues) {
  struct Case {
    std::uint64_t frame;
    std::vector<std::int16_t> first;
  };
  const Case cases[] = {
      {0, {0, 690, 1379, 2063, 2740, 3408}},
      {1, {-11412}},
      {99, {11413}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(left_channel(make_pcm(c.frame), c.first.size()), c.first) << "frame " << c.frame;
  }
}

TEST(Tone, IsOneFrameOfInterleavedEqualChannels) {
  for (std::uint64_t k : {0ull, 1ull, 57ull, 99ull, 17476ull, 1ull << 40}) {
    const auto frame = make_pcm(k);
    ASSERT_EQ(frame.size(), 1920u);
    for (std::size_t n = 0; n < 960; ++n) ASSERT_EQ(frame[2 * n], frame[2 * n + 1]) << k << " " << n;
  }
}

TEST(Tone, PeaksAtTheAmplitudeWithoutClipping) {
  std::int16_t low = 0;
  std::int16_t high = 0;
  for (std::uint64_t k = 0; k < 100; ++k) {
    const auto frame = make_pcm(k);
    const auto [lo, hi] = std::minmax_element(frame.begin(), frame.end());
    low = std::min(low, *lo);
    high = std::max(high, *hi);
  }
  EXPECT_EQ(high, 12000);
  EXPECT_EQ(low, -12000);
}

TEST(Tone, IsAPureFunctionOfTheIndex) {
  EXPECT_EQ(make_pcm(5), make_pcm(5));
  EXPECT_NE(make_pcm(5), make_pcm(6));
  std::vector<std::vector<std::int16_t>> forward;
  std::vector<std::vector<std::int16_t>> backward(100);
  for (std::uint64_t k = 0; k < 100; ++k) forward.push_back(make_pcm(k));
  for (std::uint64_t k = 100; k-- > 0;) backward[k] = make_pcm(k);
  EXPECT_EQ(forward, backward);
}

TEST(Tone, RunsOnAcrossFrameBoundaries) {
  // One sample step moves a 440 Hz tone of amplitude 12000 by at most 2π·440/48000·12000 ≈ 691,
  // plus the single-precision rounding of a phase of up to 5,529 rad (half a milliradian, ≈ 6).
  auto previous = make_pcm(0);
  for (std::uint64_t k = 1; k < 100; ++k) {
    const auto frame = make_pcm(k);
    EXPECT_LE(std::abs(frame[0] - previous[2 * 959]), 700) << "frame " << k;
    previous = frame;
  }
}

}  // namespace
}  // namespace norvale
