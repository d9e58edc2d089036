#pragma once
// How every layer hands out what it made: queued in order, taken by its owner one at a time.
#include <deque>
#include <optional>
#include <utility>

namespace rtc {

template <class T>
std::optional<T> take_front(std::deque<T>& queue) {
  if (queue.empty()) return std::nullopt;
  std::optional<T> out(std::move(queue.front()));
  queue.pop_front();
  return out;
}

}  // namespace rtc
