#pragma once
// The links between the peer event handler and the session flow: bounded channels of capacity
// one with a non-blocking send, whose receiving end learns when the sending end is gone.
#include <asio.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/channel_error.hpp>
#include <asio/experimental/concurrent_channel.hpp>

#include <atomic>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

namespace norvale {

template <class T>
class Link {
  struct Closed {};
  using Item = std::variant<T, Closed>;
  using Channel = asio::experimental::concurrent_channel<void(asio::error_code, Item)>;
  struct Shared {
    Shared(asio::any_io_executor executor) : channel(std::move(executor), 1) {}
    Channel channel;
    std::atomic<bool> sender_gone{false};
  };

 public:
  class Sender {
   public:
    explicit Sender(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&&) noexcept = default;
    ~Sender() {
      if (!shared_) return;
      shared_->sender_gone = true;
      // Wakes a waiting receiver; an item already waiting is still delivered first.
      shared_->channel.try_send(asio::error_code{}, Item{Closed{}});
    }

    // Never waits: false when the channel already holds an item.
    bool try_send(T value) { return shared_->channel.try_send(asio::error_code{}, Item{std::move(value)}); }

   private:
    std::shared_ptr<Shared> shared_;
  };

  class Receiver {
   public:
    explicit Receiver(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

    // The next item, or nullopt once the sending end is gone and nothing is left.
    asio::awaitable<std::optional<T>> receive() {
      if (shared_->sender_gone && !shared_->channel.ready()) co_return std::nullopt;
      auto [ec, item] =
          co_await shared_->channel.async_receive(asio::experimental::as_tuple(asio::use_awaitable));
      // A cancelled wait (a time limit that ran out) is not the end of the stream.
      if (ec == asio::error::operation_aborted || ec == asio::experimental::error::channel_cancelled) {
        throw asio::system_error(ec);
      }
      if (ec || std::holds_alternative<Closed>(item)) co_return std::nullopt;
      co_return std::move(std::get<T>(item));
    }

   private:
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
