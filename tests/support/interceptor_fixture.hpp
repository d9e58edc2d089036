#pragma once
// The fixture of the interceptor tests: one interceptor alone in a chain whose fallback SSRC is
// fixed, so the bytes it sends can be compared whole.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "opus_stream.hpp"
#include "rtc/media/interceptor.hpp"

namespace testing_support {

inline constexpr uint32_t kFallback = 0xaabbccdd;
inline constexpr uint32_t kRemote = 0x11223344;
inline constexpr uint32_t kLocal = 0x13572468;

inline std::vector<uint8_t> wire(const std::vector<rtc::RtcpPacket>& packets) {
  std::vector<uint8_t> out;
  rtc::serialize_rtcp(packets, out);
  return out;
}

template <class Tested>
class OneInterceptor : public ::testing::Test {
 protected:
  void SetUp() override { chain.add(std::make_unique<Tested>()); }

  rtc::InterceptorOutput poll(rtc::Instant at) {
    rtc::InterceptorOutput out;
    chain.poll(at, out);
    return out;
  }

  rtc::InterceptorChain chain{rtc::ChainContext{kFallback}};
  rtc::Instant t0{};
};

}  // namespace testing_support
