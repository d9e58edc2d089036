#include "rtc/connection_io.hpp"

#include <asio/experimental/as_tuple.hpp>

#include "platform/udp.hpp"
#include "rtc/asio_address.hpp"

namespace rtc {
namespace {

std::string endpoint_text(const asio::ip::udp::endpoint& endpoint) {
  return quote(endpoint.address().to_string() + ":" + std::to_string(endpoint.port()));
}

Status check_addresses(const std::vector<asio::ip::udp::endpoint>& binds,
                       const std::optional<asio::ip::udp::endpoint>& stun) {
  if (binds.empty()) return fail(Error::wrapped(ErrorCode::IceConfigInvalid, "no bind address"));
  for (const auto& bind : binds) {
    if (bind.address().is_unspecified() || !bind.address().is_v4()) {
      return fail(Error::named(ErrorCode::IceConfigInvalid, {{"bind_address", endpoint_text(bind)},
                                                             {"reason", quote("not a specific IPv4 address")}}));
    }
  }
  if (stun && (stun->address().is_unspecified() || stun->port() == 0)) {
    return fail(Error::named(ErrorCode::IceConfigInvalid,
                             {{"stun_server", endpoint_text(*stun)}, {"reason", quote("no address or port")}}));
  }
  return {};
}

}  // namespace

ConnectionIo::ConnectionIo(Strand strand, std::optional<asio::ip::udp::endpoint> stun)
    : strand_(std::move(strand)), stun_(std::move(stun)), timer_(strand_), keys_ready_(strand_) {
  keys_ready_.expires_at(asio::steady_timer::time_point::max());
}

Result<std::shared_ptr<ConnectionIo>> ConnectionIo::open(Strand strand,
                                                         const std::vector<asio::ip::udp::endpoint>& binds,
                                                         const std::optional<asio::ip::udp::endpoint>& stun) {
  if (auto ok = check_addresses(binds, stun); !ok) return fail(ok.error());
  auto io = std::make_shared<ConnectionIo>(std::move(strand), stun);
  for (const auto& bind : binds) {
    auto s = std::make_unique<Socket>(io->strand_);
    asio::error_code ec;
    s->socket.open(asio::ip::udp::v4(), ec);
    if (!ec) s->socket.bind(bind, ec);
    if (!ec) s->socket.non_blocking(true, ec);
    if (!ec) ec = platform::prepare_udp_socket(s->socket);
    asio::ip::udp::endpoint bound;
    if (!ec) bound = s->socket.local_endpoint(ec);
    if (ec) {
      return fail(Error::named(ErrorCode::IceBindFailed,
                               {{"bind_address", endpoint_text(bind)}, {"reason", quote(ec.message())}}));
    }
    io->bound_.push_back(bound);
    io->sockets_.push_back(std::move(s));
  }
  return io;
}

IceConfig ConnectionIo::ice_config() const {
  IceConfig config;
  for (const auto& bound : bound_) config.sockets.push_back(from_asio(bound));
  if (stun_) config.stun_server = from_asio(*stun_);
  return config;
}

void ConnectionIo::attach(std::shared_ptr<Connection> connection, std::function<void()> take_events) {
  connection_ = std::move(connection);
  take_events_ = std::move(take_events);
  for (std::size_t i = 0; i < sockets_.size(); ++i) receive(i);
  // What the connection queued while it was made (the first STUN requests) goes once the caller is
  // done, from the strand's queue.
  asio::post(strand_, [self = shared_from_this()] {
    if (!self->closed_) self->flush();
  });
}

void ConnectionIo::receive(std::size_t index) {
  Socket& s = *sockets_[index];
  s.socket.async_receive_from(
      asio::buffer(s.buffer), s.from,
      asio::bind_executor(strand_, [self = shared_from_this(), index](asio::error_code ec, std::size_t n) {
        if (self->closed_ || ec == asio::error::operation_aborted) return;
        if (!ec) {
          Socket& from = *self->sockets_[index];
          self->connection_->handle_datagram(Instant::now(), index, from_asio(from.from),
                                             std::span<const uint8_t>(from.buffer.data(), n));
          self->take_events_();
          if (!self->closed_) self->flush();
        }
        // Other errors (an ICMP report on Linux, a truncated datagram) concern one datagram only.
        if (ec) ++self->stats_.receive_errors[ec.value()];
        if (!self->closed_) self->receive(index);
      }));
}

void ConnectionIo::flush() {
  if (closed_ || !connection_) return;
  while (auto t = connection_->poll_transmit()) {
    // A datagram that cannot leave is a lost datagram: counted, never retried.
    asio::error_code ec;
    sockets_[t->socket]->socket.send_to(asio::buffer(t->bytes), to_asio(t->to), 0, ec);
    if (ec) ++stats_.send_errors[ec.value()];
  }
  if (connection_->keys() != KeyState::Pending) keys_ready_.cancel();

  const auto deadline = connection_->next_deadline();
  if (deadline == armed_) return;
  armed_ = deadline;
  if (!deadline) {
    timer_.cancel();
    return;
  }
  timer_.expires_at(*deadline);
  timer_.async_wait(asio::bind_executor(strand_, [self = shared_from_this()](asio::error_code ec) {
    if (self->closed_ || ec == asio::error::operation_aborted) return;
    self->on_timer();
  }));
}

void ConnectionIo::on_timer() {
  armed_.reset();
  connection_->handle_timeout(Instant::now());
  take_events_();
  flush();
}

void ConnectionIo::close() {
  if (closed_) return;
  closed_ = true;
  timer_.cancel();
  keys_ready_.cancel();
  for (auto& s : sockets_) {
    asio::error_code ignored;
    s->socket.close(ignored);
  }
}

asio::awaitable<Status> ConnectionIo::send_rtp(RtpPacket packet) {
  auto op = asio::co_spawn(strand_, send_on_strand(std::move(packet)), asio::use_awaitable);
  co_return co_await std::move(op);
}

asio::awaitable<Status> ConnectionIo::send_on_strand(RtpPacket packet) {
  constexpr auto use_tuple = asio::experimental::as_tuple(asio::use_awaitable);
  // Packets written between binding and the end of the handshake wait for the keys.
  while (!closed_ && connection_ && connection_->keys() == KeyState::Pending) {
    co_await keys_ready_.async_wait(use_tuple);
  }
  if (closed_ || !connection_ || connection_->keys() == KeyState::Closed) {
    co_return fail_other("peer connection is closed");
  }
  if (connection_->keys() != KeyState::Ready) co_return fail_other("DTLS handshake failed");
  connection_->send_rtp(Instant::now(), std::move(packet));
  flush();
  co_return Status{};
}

}  // namespace rtc
