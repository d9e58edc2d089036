#pragma once
// A moment as both clocks see it. Processors are driven with the time passed in (the driver reads
// the clocks), so the steady clock orders and spaces events while the wall clock only feeds NTP
// timestamps.
#include <chrono>
#include <optional>

namespace rtc {

struct Instant {
  std::chrono::steady_clock::time_point mono;
  std::chrono::system_clock::time_point wall;

  // The same moment `d` later on both clocks; how tests advance a fake clock.
  Instant operator+(std::chrono::nanoseconds d) const {
    return Instant{mono + d, wall + std::chrono::duration_cast<std::chrono::system_clock::duration>(d)};
  }
  Instant& operator+=(std::chrono::nanoseconds d) { return *this = *this + d; }
};

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

// The earlier of two deadlines, either of which may be unset. One timer serves several sans-IO
// parts at once: waking at the later of their deadlines would stall the other one.
constexpr Deadline earlier(Deadline a, Deadline b) {
  if (!a) return b;
  if (!b) return a;
  return *b < *a ? b : a;
}

}  // namespace rtc
