// The runtime's contract: how many workers it starts, which thread runs what, and how tasks end.
#include "webrtc/runtime.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

namespace rtc {
namespace {

using namespace std::chrono_literals;

TEST(Runtime, StartsOneWorkerByDefaultAndTheNumberAskedOtherwise) {
  for (const auto& [asked, started] : {std::pair{0u, 1u}, {1u, 1u}, {3u, 3u}}) {
    Runtime runtime(asked);
    EXPECT_EQ(runtime.threads(), started) << "asked for " << asked;
  }
}

// The top-level routine runs on the calling thread, so it may block there (a console read)
// while the pool's single worker goes on with the stack's work.
TEST(Runtime, PoolWorkGoesOnWhileTheRoutineBlocksTheCallingThread) {
  Runtime runtime;
  const auto caller = std::this_thread::get_id();
  const auto outcome = runtime.block_on([caller]() -> asio::awaitable<std::string> {
    if (std::this_thread::get_id() != caller) co_return "routine left the calling thread";
    std::promise<std::thread::id> ran;
    auto worker = ran.get_future();
    asio::post(current_executor().value(), [&ran] { ran.set_value(std::this_thread::get_id()); });
    // Blocks this thread outright, as a read from standard input does.
    if (worker.wait_for(10s) != std::future_status::ready) co_return "pool work did not run";
    co_return worker.get() == caller ? "pool work ran on the calling thread" : "";
  }());
  EXPECT_EQ(outcome, "");
}

TEST(Runtime, CurrentExecutorIsThePoolInsideTheRuntimeOnly) {
  EXPECT_FALSE(current_executor().has_value());
  Runtime runtime;
  const bool inside = runtime.block_on([]() -> asio::awaitable<bool> { co_return current_executor().has_value(); }());
  EXPECT_TRUE(inside);
  std::promise<bool> on_worker;
  asio::post(runtime.executor(), [&on_worker] { on_worker.set_value(current_executor().has_value()); });
  EXPECT_TRUE(on_worker.get_future().get());
  EXPECT_FALSE(current_executor().has_value());
}

TEST(Runtime, JoinGivesTheTasksValueOrHowItFailed) {
  Runtime runtime;
  auto outcomes =
      runtime.block_on([]() -> asio::awaitable<std::pair<JoinHandle<int>::Outcome, JoinHandle<int>::Outcome>> {
        auto pool = current_executor().value();
        auto fine = spawn(pool, []() -> asio::awaitable<int> { co_return 42; }());
        auto broken = spawn(pool, []() -> asio::awaitable<int> {
          throw std::runtime_error("boom");
          co_return 0;
        }());
        auto first = co_await fine.join();
        auto second = co_await broken.join();
        co_return std::make_pair(std::move(first), std::move(second));
      }());
  ASSERT_TRUE(std::holds_alternative<int>(outcomes.first));
  EXPECT_EQ(std::get<int>(outcomes.first), 42);
  ASSERT_TRUE(std::holds_alternative<TaskFailure>(outcomes.second));
  EXPECT_EQ(std::get<TaskFailure>(outcomes.second).description, "task failed: boom");
}

TEST(Runtime, BlockOnRethrowsWhatEscapesTheRoutine) {
  Runtime runtime;
  EXPECT_THROW(runtime.block_on([]() -> asio::awaitable<void> {
    throw std::logic_error("escaped");
    co_return;
  }()),
               std::logic_error);
}

}  // namespace
}  // namespace rtc
