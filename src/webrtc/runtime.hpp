#pragma once
// The asynchronous runtime everything runs on: a pool of worker threads driving one Asio
// io_context, a top-level routine run to completion on the calling thread, and tasks with join
// handles. The calling thread never runs the pool's work, so a blocking console read there
// cannot starve the WebRTC stack.
#include <asio.hpp>
#include <asio/experimental/concurrent_channel.hpp>

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace rtc {

class Runtime {
 public:
  // Starts `threads` workers (0: one). Throws std::system_error when a worker cannot be started.
  // One is the default: a connection's work is serial on its strand, and a second worker only
  // made every hand-over between the strand and the tasks around it wake the other thread (a
  // whole run had about 40% more context switches, and used more CPU).
  explicit Runtime(unsigned threads = 0);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::any_io_executor executor() { return pool_.get_executor(); }
  unsigned threads() const { return static_cast<unsigned>(workers_.size()); }

  // Runs `routine` on the calling thread until it completes and returns its value; an exception
  // escaping the routine is rethrown. While it runs, current_executor() gives the pool.
  template <class T>
  T block_on(asio::awaitable<T> routine);

  // Stops every task still running and joins the workers. Harmless twice.
  void shutdown();

 private:
  friend class RuntimeScope;
  asio::io_context pool_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard_;
  std::vector<std::thread> workers_;
};

// The pool executor of the runtime this thread belongs to (a worker, or a thread inside
// block_on); empty outside any runtime.
std::optional<asio::any_io_executor> current_executor();

// Marks the calling thread as belonging to a runtime for its lifetime.
class RuntimeScope {
 public:
  explicit RuntimeScope(asio::any_io_executor pool);
  ~RuntimeScope();
  RuntimeScope(const RuntimeScope&) = delete;
  RuntimeScope& operator=(const RuntimeScope&) = delete;

 private:
  asio::any_io_executor pool_;
  const asio::any_io_executor* previous_;
};

template <class T>
T Runtime::block_on(asio::awaitable<T> routine) {
  RuntimeScope scope(executor());
  asio::io_context local;
  std::exception_ptr failure;
  std::optional<std::conditional_t<std::is_void_v<T>, std::monostate, T>> value;
  asio::co_spawn(local, std::move(routine), [&](const std::exception_ptr& e, auto... v) {
    failure = e;
    if constexpr (std::is_void_v<T>) {
      value.emplace();
    } else {
      (value.emplace(std::move(v)), ...);
    }
  });
  local.run();
  if (failure) std::rethrow_exception(failure);
  if constexpr (!std::is_void_v<T>) return std::move(*value);
}

// A task's outcome as its joiner sees it: the routine's own value, or the description of how the
// task itself failed (an exception escaped it).
struct TaskFailure {
  std::string description;
};

template <class T>
class JoinHandle {
 public:
  using Outcome = std::variant<T, TaskFailure>;
  using Channel = asio::experimental::concurrent_channel<void(asio::error_code, Outcome)>;

  explicit JoinHandle(std::shared_ptr<Channel> done) : done_(std::move(done)) {}

  // Waits for the task; no limit.
  asio::awaitable<Outcome> join() { co_return co_await done_->async_receive(asio::use_awaitable); }

 private:
  std::shared_ptr<Channel> done_;
};

std::string describe_task_failure(const std::exception_ptr& e);

// Starts `routine` as a task of its own on `pool`. Dropping the handle detaches the task; it then
// runs until it ends or the runtime shuts down.
template <class T>
JoinHandle<T> spawn(asio::any_io_executor pool, asio::awaitable<T> routine) {
  auto done = std::make_shared<typename JoinHandle<T>::Channel>(pool, 1);
  asio::co_spawn(pool, std::move(routine), [done](const std::exception_ptr& e, T v) {
    if (e) {
      done->try_send(asio::error_code{}, TaskFailure{describe_task_failure(e)});
    } else {
      done->try_send(asio::error_code{}, std::move(v));
    }
  });
  return JoinHandle<T>(done);
}

}  // namespace rtc
