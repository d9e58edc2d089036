#pragma once
// Conversions between clock time and the units RTP and RTCP carry.
#include <chrono>
#include <cstdint>

namespace rtc {

// Seconds from 1900 (NTP era 0) to 1970 (the system clock's epoch).
inline constexpr int64_t kNtpUnixOffsetSeconds = 2'208'988'800;

// 64-bit NTP time: seconds since 1900 in the high word, fraction of a second in 1/2^32 units.
inline uint64_t to_ntp(std::chrono::system_clock::time_point t) {
  const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  int64_t seconds = ns / 1'000'000'000;
  int64_t rest = ns % 1'000'000'000;
  if (rest < 0) {
    rest += 1'000'000'000;
    --seconds;
  }
  const auto ntp_seconds = static_cast<uint64_t>(seconds + kNtpUnixOffsetSeconds) & 0xFFFF'FFFFu;
  const uint64_t fraction = (static_cast<uint64_t>(rest) << 32) / 1'000'000'000u;
  return (ntp_seconds << 32) | fraction;
}

// The middle 32 bits of an NTP time, as LSR fields carry it.
inline uint32_t ntp_middle(uint64_t ntp) { return static_cast<uint32_t>(ntp >> 16); }

// A duration in ticks of a `rate` Hz clock, floored; exact for any duration a run can see.
inline int64_t to_clock_units(std::chrono::nanoseconds d, uint32_t rate) {
  const int64_t ns = d.count();
  int64_t seconds = ns / 1'000'000'000;
  int64_t rest = ns % 1'000'000'000;
  if (rest < 0) {
    rest += 1'000'000'000;
    --seconds;
  }
  return seconds * rate + rest * rate / 1'000'000'000;
}

}  // namespace rtc
