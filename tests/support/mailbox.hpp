#pragma once
// What a transport's events hand over from its strand to a test's thread: a queue that the test
// waits on with a limit, so a missing event fails the test instead of hanging it.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace testing_support {

using namespace std::chrono_literals;

// Generous: only a hang should ever reach it.
inline constexpr auto kPatience = std::chrono::milliseconds(20s);

template <class T>
class Mailbox {
 public:
  void push(T item) {
    {
      std::lock_guard lock(mutex_);
      items_.push_back(std::move(item));
    }
    ready_.notify_all();
  }
  std::optional<T> pop(std::chrono::milliseconds limit = kPatience) {
    std::unique_lock lock(mutex_);
    if (!ready_.wait_for(lock, limit, [&] { return !items_.empty(); })) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    return item;
  }
  // Waits until an item satisfies `wanted`, dropping the others.
  template <class P>
  std::optional<T> pop_until(P wanted) {
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < until) {
      auto item = pop(std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()));
      if (!item) return std::nullopt;
      if (wanted(*item)) return item;
    }
    return std::nullopt;
  }
  std::deque<T> take_all() {
    std::lock_guard lock(mutex_);
    return std::exchange(items_, {});
  }
  std::size_t size() {
    std::lock_guard lock(mutex_);
    return items_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<T> items_;
};

}  // namespace testing_support
