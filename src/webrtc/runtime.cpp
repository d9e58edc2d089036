#include "webrtc/runtime.hpp"

#include <typeinfo>

namespace rtc {
namespace {
// A plain pointer to the innermost scope's executor: a thread_local with a destructor crashes
// mingw's thread exit (its emulated TLS block is freed before the destructor runs).
thread_local const asio::any_io_executor* this_thread_pool = nullptr;
}  // namespace

RuntimeScope::RuntimeScope(asio::any_io_executor pool) : pool_(std::move(pool)), previous_(this_thread_pool) {
  this_thread_pool = &pool_;
}

RuntimeScope::~RuntimeScope() { this_thread_pool = previous_; }

std::optional<asio::any_io_executor> current_executor() {
  if (!this_thread_pool) return std::nullopt;
  return *this_thread_pool;
}

Runtime::Runtime(unsigned threads) {
  if (threads == 0) threads = 1;
  guard_.emplace(pool_.get_executor());
  try {
    for (unsigned i = 0; i < threads; ++i) {
      workers_.emplace_back([this] {
        RuntimeScope scope(pool_.get_executor());
        pool_.run();
      });
    }
  } catch (...) {
    shutdown();
    throw;
  }
}

Runtime::~Runtime() { shutdown(); }

void Runtime::shutdown() {
  guard_.reset();
  pool_.stop();
  for (auto& t : workers_) {
    if (t.joinable()) t.join();
  }
  workers_.clear();
}

std::string describe_task_failure(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return std::string("task failed: ") + x.what();
  } catch (...) {
    return "task failed";
  }
}

}  // namespace rtc
