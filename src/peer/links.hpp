#pragma once
// The links between the peer event handler and the session flow: a slot for one item with a
// non-blocking send, whose receiving end learns when the sending end is gone and may wait with a
// time limit.
//
// The wait and its limit both run on the link's own strand: a limit raced against the wait from
// the receiver's thread (`receive() || timer`) would cancel an operation that another thread
// completes at the same moment, and Asio's cancellation slots are not safe for that.
#include <asio.hpp>
#include <asio/experimental/as_tuple.hpp>

#include <chrono>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace norvale {

template <class T>
class Link {
  using Strand = asio::strand<asio::any_io_executor>;
  struct Shared {
    explicit Shared(const asio::any_io_executor& executor)
        : strand(asio::make_strand(executor)), wake(strand, asio::steady_timer::time_point::max()) {}
    Strand strand;
    std::mutex mutex;  // item and sender_gone: the sender may be on any thread
    std::optional<T> item;
    bool sender_gone = false;
    asio::steady_timer wake;  // on the strand only; never expires early on its own

    // After the state changed: ends a wait in progress. Posted, so that it runs on the strand
    // after the change is visible; a wait that starts later sees the change itself.
    static void notify(const std::shared_ptr<Shared>& self) {
      asio::post(self->strand, [self] { self->wake.cancel(); });
    }
  };

 public:
  using Clock = std::chrono::steady_clock;
  struct TimedOut {};

  class Sender {
   public:
    explicit Sender(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&&) noexcept = default;
    ~Sender() {
      if (!shared_) return;
      {
        std::lock_guard lock(shared_->mutex);
        shared_->sender_gone = true;  // an item already waiting is still delivered first
      }
      Shared::notify(shared_);
    }

    // Never waits: false when the link already holds an item.
    bool try_send(T value) {
      {
        std::lock_guard lock(shared_->mutex);
        if (shared_->item) return false;
        shared_->item.emplace(std::move(value));
      }
      Shared::notify(shared_);
      return true;
    }

   private:
    std::shared_ptr<Shared> shared_;
  };

  class Receiver {
   public:
    explicit Receiver(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

    // The next item, or nullopt once the sending end is gone and nothing is left; no limit.
    asio::awaitable<std::optional<T>> receive() {
      auto got = co_await receive_until(Clock::time_point::max());
      co_return std::move(*got);
    }

    // As receive(), but gives up when `deadline` passes first. A wait that times out takes
    // nothing: an item sent later is there for the next wait.
    asio::awaitable<std::expected<std::optional<T>, TimedOut>> receive_until(Clock::time_point deadline) {
      co_return co_await asio::co_spawn(shared_->strand, wait_on_strand(shared_, deadline), asio::use_awaitable);
    }

   private:
    static asio::awaitable<std::expected<std::optional<T>, TimedOut>> wait_on_strand(std::shared_ptr<Shared> shared,
                                                                                     Clock::time_point deadline) {
      for (;;) {
        std::optional<T> taken;
        bool gone = false;
        {
          std::lock_guard lock(shared->mutex);
          taken.swap(shared->item);
          gone = shared->sender_gone;
        }
        if (taken || gone) co_return std::move(taken);
        if (Clock::now() >= deadline) co_return std::unexpected(TimedOut{});
        shared->wake.expires_at(deadline);
        // Ends at the deadline, or early by a notice (a plain cancel); the loop looks again.
        co_await shared->wake.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
        auto state = co_await asio::this_coro::cancellation_state;
        if (state.cancelled() != asio::cancellation_type::none)
          throw asio::system_error(asio::error::operation_aborted);
      }
    }

    std::shared_ptr<Shared> shared_;
  };

  static std::pair<Sender, Receiver> make(asio::any_io_executor executor) {
    auto shared = std::make_shared<Shared>(std::move(executor));
    return {Sender(shared), Receiver(shared)};
  }
};

// The gathering-complete channel carries notices without data.
struct Notice {};

}  // namespace norvale
