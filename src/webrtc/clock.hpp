#pragma once
// The one place that reads the clocks: the stack below is driven with the time passed in.
#include <chrono>

#include "rtc/media/instant.hpp"

namespace rtc {

inline Instant clock_now() { return Instant{std::chrono::steady_clock::now(), std::chrono::system_clock::now()}; }

}  // namespace rtc
