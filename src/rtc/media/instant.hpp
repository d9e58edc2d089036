#pragma once
// A moment as both clocks see it. Processors are driven with the time passed in, so the steady
// clock orders and spaces events while the wall clock only feeds NTP timestamps.
#include <chrono>

namespace rtc {

struct Instant {
  std::chrono::steady_clock::time_point mono;
  std::chrono::system_clock::time_point wall;

  static Instant now() { return Instant{std::chrono::steady_clock::now(), std::chrono::system_clock::now()}; }

  // The same moment `d` later on both clocks; how tests advance a fake clock.
  Instant operator+(std::chrono::nanoseconds d) const {
    return Instant{mono + d, wall + std::chrono::duration_cast<std::chrono::system_clock::duration>(d)};
  }
  Instant& operator+=(std::chrono::nanoseconds d) { return *this = *this + d; }
};

}  // namespace rtc
