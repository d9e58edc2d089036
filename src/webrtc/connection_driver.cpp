#include "webrtc/connection_driver.hpp"

#include <asio/experimental/as_tuple.hpp>

#include <algorithm>

#include "webrtc/clock.hpp"
#include "webrtc/peer_connection.hpp"

namespace rtc::detail {

namespace {
constexpr auto use_tuple = asio::experimental::as_tuple(asio::use_awaitable);
}  // namespace

Core::Core(Strand strand, MediaEngine engine, InterceptorChain interceptors,
           std::shared_ptr<PeerConnectionEventHandler> handler, std::vector<asio::ip::udp::endpoint> binds,
           std::optional<asio::ip::udp::endpoint> stun)
    : strand_(std::move(strand)),
      engine_(std::move(engine)),
      interceptors_(std::move(interceptors)),
      handler_(std::move(handler)),
      binds_(std::move(binds)),
      stun_(std::move(stun)),
      timer_(strand_),
      keys_ready_(strand_) {
  keys_ready_.expires_at(asio::steady_timer::time_point::max());
}

asio::awaitable<Status> Core::initialize() {
  auto sockets = UdpSockets::open(strand_, binds_, stun_);
  if (!sockets) co_return fail(sockets.error());
  co_return start(std::move(*sockets));
}

Status Core::start(UdpSockets sockets) {
  sockets_.emplace(std::move(sockets));
  auto connection = Connection::create(std::move(engine_), std::move(interceptors_), sockets_->ice_config(),
                                       random_session_identity(), clock_now());
  if (!connection) {
    close_io();
    return fail(connection.error());
  }
  connection_ = std::move(*connection);
  take_events();
  for (std::size_t i = 0; i < sockets_->size(); ++i) receive(i);
  // What the connection queued while it was made (the first STUN requests) goes once the caller is
  // done, from the strand's queue.
  asio::post(strand_, [self = shared_from_this()] {
    if (!self->io_closed_) self->flush();
  });
  return Status{};
}

// --- operations -------------------------------------------------------------------------------

asio::awaitable<Result<std::shared_ptr<RtpSender>>> Core::add_track(std::shared_ptr<TrackLocalStaticRtp> track) {
  if (!connection_->closed() && added_already(track)) {
    co_return fail(Error::wrapped(ErrorCode::InvalidAccess, "track is already added"));
  }
  auto added = connection_->add_track(track->info());
  if (added) local_tracks_.emplace_back(*added, track);
  take_events();
  if (!added) co_return fail(added.error());
  co_return std::make_shared<RtpSender>(std::move(track));
}

asio::awaitable<Result<SessionDescription>> Core::create_offer() { co_return connection_->create_offer(); }
asio::awaitable<Result<SessionDescription>> Core::create_answer() { co_return connection_->create_answer(); }

asio::awaitable<Status> Core::set_local_description(SessionDescription d) {
  auto applied = connection_->set_local_description(clock_now(), d);
  after_call();
  co_return applied;
}

asio::awaitable<Status> Core::set_remote_description(SessionDescription d) {
  auto applied = connection_->set_remote_description(clock_now(), d);
  after_call();
  co_return applied;
}

asio::awaitable<std::optional<SessionDescription>> Core::local_description() {
  auto local = connection_->local_description();
  if (!local) co_return std::nullopt;
  if (local->complete_offer) {
    // The offer is on its way to the peer: the SRTP ciphers are fetched while it is carried, not once the
    // answer is back and DTLS is done.
    asio::post(strand_, [] { (void)SrtpSession::prepare(); });
  }
  co_return std::move(local->description);
}

asio::awaitable<Status> Core::close() {
  if (connection_->closed()) co_return Status{};
  // Events already queued reach the handler before Closed does.
  co_await asio::post(strand_, asio::use_awaitable);
  if (connection_->closed()) co_return Status{};
  connection_->close();
  after_call();
  close_io();
  // Told before close completes, so the caller never runs ahead of the last state line.
  if (auto h = std::move(handler_)) co_await h->on_peer_connection_state_change(PeerConnectionState::Closed);
  co_return Status{};
}

void Core::drop() {
  if (connection_->closed()) return;
  connection_->stop();
  take_events();
  close_io();
  handler_.reset();
}

ConnectionStats Core::stats() const {
  auto out = connection_->stats();
  out.sockets = sockets_->stats();
  out.remote_tracks = remote_tracks_.queue_stats();
  return out;
}

asio::awaitable<Status> Core::write_rtcp(std::vector<RtcpPacket> packets) {
  auto written = connection_->write_rtcp(packets);
  after_call();
  co_return written;
}

asio::awaitable<void> Core::inject_datagram(std::vector<uint8_t> datagram) {
  if (connection_->closed()) co_return;
  connection_->handle_payload(clock_now(), std::move(datagram));
  after_call();
}

// --- the local tracks' writes -----------------------------------------------------------------

asio::awaitable<Status> Core::send_rtp(RtpPacket packet) {
  auto op = asio::co_spawn(strand_, send_on_strand(std::move(packet)), asio::use_awaitable);
  co_return co_await std::move(op);
}

asio::awaitable<Status> Core::send_on_strand(RtpPacket packet) {
  // Packets written between binding and the end of the handshake wait for the keys.
  while (!io_closed_ && connection_ && connection_->keys() == KeyState::Pending) {
    co_await keys_ready_.async_wait(use_tuple);
  }
  if (io_closed_ || !connection_ || connection_->keys() == KeyState::Closed) {
    co_return fail_other("peer connection is closed");
  }
  if (connection_->keys() != KeyState::Ready) co_return fail_other("DTLS handshake failed");
  connection_->send_rtp(clock_now(), std::move(packet));
  after_call();
  co_return Status{};
}

// --- sockets and timer ------------------------------------------------------------------------

void Core::receive(std::size_t index) {
  sockets_->receive(
      index, asio::bind_executor(strand_, [self = shared_from_this(), index](asio::error_code ec, std::size_t n) {
        self->on_datagram(index, ec, n);
      }));
}

void Core::on_datagram(std::size_t index, const asio::error_code& ec, std::size_t bytes) {
  if (io_closed_ || ec == asio::error::operation_aborted) return;
  if (ec) {
    sockets_->count_receive_error(ec);
  } else {
    connection_->handle_datagram(clock_now(), index, sockets_->sender(index), sockets_->received(index, bytes));
    after_call();
  }
  if (!io_closed_) receive(index);
}

void Core::on_timer() {
  armed_.reset();
  connection_->handle_timeout(clock_now());
  after_call();
}

// After every call into the connection, before anything else runs.
void Core::after_call() {
  take_events();
  flush();
}

// Sends what the connection queued, wakes writers waiting for the keys when those came or never
// will, and sets the timer to the next deadline (again only when that changed).
void Core::flush() {
  if (io_closed_ || !connection_) return;
  while (auto t = connection_->poll_transmit()) sockets_->send(t->socket, t->to, t->bytes);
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
    if (self->io_closed_ || ec == asio::error::operation_aborted) return;
    self->on_timer();
  }));
}

void Core::close_io() {
  if (io_closed_) return;
  io_closed_ = true;
  timer_.cancel();
  keys_ready_.cancel();
  if (sockets_) sockets_->close();
}

// --- events -----------------------------------------------------------------------------------

// After every call into the connection, before anything else runs: media into the remote
// tracks' queues at once, the rest to the handler's tasks, in order.
void Core::take_events() {
  while (auto e = connection_->poll_event()) {
    std::visit([this](auto&& event) { carry_out(std::forward<decltype(event)>(event)); }, std::move(*e));
  }
}

void Core::carry_out(conn::IceCandidateFound e) {
  notify([c = std::move(e.candidate)](PeerConnectionEventHandler& h) { return h.on_ice_candidate(c); });
}
void Core::carry_out(conn::GatheringStateChange e) {
  notify([s = e.state](PeerConnectionEventHandler& h) { return h.on_ice_gathering_state_change(s); });
}
void Core::carry_out(conn::IceStateChange e) {
  notify([s = e.state](PeerConnectionEventHandler& h) { return h.on_ice_connection_state_change(s); });
}
void Core::carry_out(conn::ConnectionStateChange e) {
  notify([s = e.state](PeerConnectionEventHandler& h) { return h.on_peer_connection_state_change(s); });
}
void Core::carry_out(conn::SignalingStateChange e) {
  notify([s = e.state](PeerConnectionEventHandler& h) { return h.on_signaling_state_change(s); });
}
void Core::carry_out(conn::NegotiationNeeded) {
  notify([](PeerConnectionEventHandler& h) { return h.on_negotiation_needed(); });
}
// The track writes through this driver from now on, as negotiation settled it.
void Core::carry_out(conn::SenderBound e) {
  auto* track = local_track(e.track);
  if (!track) return;
  track->bind(SenderBinding{std::move(e.filter), weak_from_this()});
}
void Core::carry_out(conn::SenderUnbound e) {
  if (auto* track = local_track(e.track)) track->unbind();
}
void Core::carry_out(conn::RemoteTrack e) {
  auto track = std::make_shared<TrackRemote>(strand_, std::move(e.track_id), std::move(e.stream_id), e.ssrc);
  remote_tracks_.add(std::move(e.mid), track);
  notify([track](PeerConnectionEventHandler& h) { return h.on_track(track); });
}
void Core::carry_out(routed::Media e) { remote_tracks_.deliver(std::move(e)); }
void Core::carry_out(routed::Ssrc e) { remote_tracks_.deliver(e); }
void Core::carry_out(routed::TracksClosed e) { remote_tracks_.deliver(e); }

// The handler's task runs on the strand after what is running now, in the order of the calls.
// Posted, not spawned here: co_spawn from inside the strand runs the task at once, so a handler
// that called back into the connection would find the current operation half done.
template <class Fn>
void Core::notify(Fn fn) {
  if (!handler_ || connection_->closed()) return;
  asio::post(strand_, [weak = weak_from_this(), fn] {
    auto self = weak.lock();
    if (!self || !self->handler_) return;  // dropped or closed since: no further events
    asio::co_spawn(
        self->strand_, [h = self->handler_, fn]() -> asio::awaitable<void> { co_await fn(*h); }, asio::detached);
  });
}

TrackLocalStaticRtp* Core::local_track(LocalTrackId id) const {
  for (const auto& [added, track] : local_tracks_) {
    if (added == id) return track.get();
  }
  return nullptr;
}

bool Core::added_already(const std::shared_ptr<TrackLocalStaticRtp>& track) const {
  return std::any_of(local_tracks_.begin(), local_tracks_.end(), [&](const auto& t) { return t.second == track; });
}

}  // namespace rtc::detail
