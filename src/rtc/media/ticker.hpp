#pragma once
// The due time of a processor's periodic output. It starts when there is first something to
// report and keeps its cadence; a poll that comes late does not make a burst.
#include <chrono>
#include <optional>

namespace rtc {

class Ticker {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  explicit Ticker(std::chrono::steady_clock::duration interval) : interval_(interval) {}

  // The first tick comes one interval after `now`; later calls change nothing.
  void start(TimePoint now) {
    if (!next_) next_ = now + interval_;
  }
  void stop() { next_.reset(); }
  bool due(TimePoint now) const { return next_ && now >= *next_; }
  // After a tick was served at `now`: the next one interval later on the same grid, or one
  // interval from now when polls fell more than an interval behind.
  void advance(TimePoint now) {
    if (!next_) return;
    *next_ += interval_;
    if (*next_ <= now) next_ = now + interval_;
  }
  std::optional<TimePoint> next() const { return next_; }
  std::chrono::steady_clock::duration interval() const { return interval_; }

 private:
  std::chrono::steady_clock::duration interval_;
  std::optional<TimePoint> next_;
};

}  // namespace rtc
