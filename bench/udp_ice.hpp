#pragma once
// The ICE layer on a real UDP socket for the benchmarks: one socket, the sans-IO transport and
// its one timer on a strand, and the events the benchmarks wait for. The program drives its whole
// transport chain the same way (rtc/connection_driver).
#include "rtc/transport/ice_transport.hpp"
#include "webrtc/asio_address.hpp"

#include <asio.hpp>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace rtc {

class UdpIce : public std::enable_shared_from_this<UdpIce> {
 public:
  // Callbacks can run inside gather(), set_remote() or send(), before that call returns. An empty
  // one is skipped.
  struct Events {  // on the strand
    std::function<void(const Candidate&)> on_local_candidate;
    std::function<void()> on_gathering_done;
    std::function<void(IceState)> on_state;
    std::function<void(std::vector<uint8_t> datagram)> on_data;
  };

  // Call on `strand`.
  static std::shared_ptr<UdpIce> open(asio::strand<asio::any_io_executor> strand, asio::ip::udp::endpoint bind,
                                      std::optional<asio::ip::udp::endpoint> stun, bool controlling,
                                      IceNomination nomination, Events events) {
    auto self = std::shared_ptr<UdpIce>(new UdpIce(std::move(strand), std::move(events)));
    self->socket_.open(asio::ip::udp::v4());
    self->socket_.bind(bind);
    IceConfig config;
    config.sockets = {rtc::from_asio(self->socket_.local_endpoint())};
    if (stun) config.stun_server = rtc::from_asio(*stun);
    config.controlling = controlling;
    config.nomination = nomination;
    self->ice_.emplace(config, Clock::now());
    return self;
  }

  IceCredentials local_credentials() const { return ice_->local_credentials(); }

  Status gather() {
    auto started = ice_->gather(Clock::now());
    // Starts a read loop that renews itself, so call gather() once: a second loop would share
    // `buffer_` and `from_`.
    receive();
    flush();
    return started;
  }
  Status set_remote(IceCredentials remote, const std::vector<Candidate>& candidates) {
    auto set = ice_->set_remote(Clock::now(), std::move(remote), candidates);
    flush();
    return set;
  }
  // The status is the ICE transport's answer; socket errors are dropped in flush().
  Status send(std::span<const uint8_t> datagram) {
    auto sent = ice_->send(datagram);
    flush();
    return sent;
  }
  void close() {
    // Set first, as a handler already queued with success is not cancelled and has to see it.
    closed_ = true;
    ice_->close();
    timer_.cancel();
    asio::error_code ignored;
    socket_.close(ignored);
  }

 private:
  using Clock = std::chrono::steady_clock;

  UdpIce(asio::strand<asio::any_io_executor> strand, Events events)
      : strand_(std::move(strand)), events_(std::move(events)), socket_(strand_), timer_(strand_) {}

  void receive() {
    socket_.async_receive_from(
        asio::buffer(buffer_), from_,
        asio::bind_executor(strand_, [self = shared_from_this()](asio::error_code ec, std::size_t n) {
          if (self->closed_ || ec == asio::error::operation_aborted) return;
          if (!ec) {
            const std::span<const uint8_t> bytes(self->buffer_.data(), n);
            if (self->ice_->handle_datagram(Clock::now(), 0, rtc::from_asio(self->from_), bytes) &&
                self->events_.on_data) {
              self->events_.on_data({bytes.begin(), bytes.end()});
            }
            self->flush();
          }
          if (!self->closed_) self->receive();
        }));
  }

  void flush() {
    if (closed_) return;
    while (auto t = ice_->poll_transmit()) {
      asio::error_code ignored;
      socket_.send_to(asio::buffer(t->bytes), rtc::to_asio(t->to), 0, ignored);
    }
    while (auto e = ice_->poll_event()) {
      if (auto* c = std::get_if<ice::LocalCandidateEvent>(&*e)) {
        if (events_.on_local_candidate) events_.on_local_candidate(c->candidate);
      } else if (std::holds_alternative<ice::GatheringDoneEvent>(*e)) {
        if (events_.on_gathering_done) events_.on_gathering_done();
      } else if (auto* s = std::get_if<ice::StateEvent>(&*e)) {
        if (events_.on_state) events_.on_state(s->state);
      }
    }
    const auto deadline = ice_->next_deadline();
    if (closed_ || !deadline || deadline == armed_) return;
    armed_ = deadline;
    timer_.expires_at(*deadline);
    timer_.async_wait(asio::bind_executor(strand_, [self = shared_from_this()](asio::error_code ec) {
      if (self->closed_ || ec) return;
      self->armed_.reset();
      self->ice_->handle_timeout(Clock::now());
      self->flush();
    }));
  }

  asio::strand<asio::any_io_executor> strand_;
  Events events_;
  asio::ip::udp::socket socket_;
  asio::steady_timer timer_;
  std::optional<Clock::time_point> armed_;
  std::optional<IceTransport> ice_;
  std::array<uint8_t, 4096> buffer_{};
  asio::ip::udp::endpoint from_;
  bool closed_ = false;
};

}  // namespace rtc
