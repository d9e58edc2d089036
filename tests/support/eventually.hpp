#pragma once
// Waiting inside a coroutine for something another thread does: the peer connection test and the
// packet path benchmark both wait for gathering and connection state this way.
#include <asio.hpp>

#include <chrono>

namespace testing_support {

inline asio::awaitable<void> sleep(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

// Polls `done` every 10 ms for at most `limit`; its last answer.
template <class F>
asio::awaitable<bool> eventually(F done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  using namespace std::chrono_literals;
  for (auto waited = 0ms; waited < limit; waited += 10ms) {
    if (done()) co_return true;
    co_await sleep(10ms);
  }
  co_return done();
}

}  // namespace testing_support
