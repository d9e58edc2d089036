#include "rtc/peer_connection.hpp"

#include <asio/experimental/as_tuple.hpp>

#include <algorithm>
#include <charconv>
#include <utility>

#include "platform/interfaces.hpp"
#include "platform/resolve.hpp"
#include "rtc/base/runtime.hpp"
#include "rtc/connection.hpp"
#include "rtc/connection_io.hpp"
#include "rtc/remote_tracks.hpp"

namespace rtc {

namespace {

// Turns an exception from the awaited coroutine into the first element of a tuple, so build() can
// report it as an ordinary error instead of letting it propagate.
constexpr auto use_tuple = asio::experimental::as_tuple(asio::use_awaitable);

}  // namespace

namespace detail {

// The Asio driver of one connection, on its strand: the sockets and the one timer (ConnectionIo),
// the handler's tasks and the remote tracks' queues. The connection itself is sans-IO; the
// driver feeds it every operation and, after each call, carries out what it gives.
class Core : public std::enable_shared_from_this<Core> {
 public:
  using Strand = asio::strand<asio::any_io_executor>;

  Core(Strand strand, MediaEngine engine, InterceptorChain interceptors,
       std::shared_ptr<PeerConnectionEventHandler> handler, std::vector<asio::ip::udp::endpoint> binds,
       std::optional<asio::ip::udp::endpoint> stun)
      : strand_(std::move(strand)),
        engine_(std::move(engine)),
        interceptors_(std::move(interceptors)),
        handler_(std::move(handler)),
        binds_(std::move(binds)),
        stun_(std::move(stun)) {}

  const Strand& strand() const { return strand_; }

  // The sockets first, then the connection on them.
  asio::awaitable<Status> initialize() {
    auto io = ConnectionIo::open(strand_, binds_, stun_);
    if (!io) co_return fail(io.error());
    io_ = std::move(*io);
    auto connection = Connection::create(std::move(engine_), std::move(interceptors_), io_->ice_config(),
                                         random_session_identity(), Instant::now());
    if (!connection) co_return fail(connection.error());
    connection_ = std::move(*connection);
    take_events();
    io_->attach(connection_, [weak = weak_from_this()] {
      if (auto self = weak.lock()) self->take_events();
    });
    co_return Status{};
  }

  // --- operations, each run on the strand -------------------------------------------------

  asio::awaitable<Result<std::shared_ptr<RtpSender>>> add_track(std::shared_ptr<TrackLocalStaticRtp> track) {
    if (!connection_->closed() && added_already(track)) {
      co_return fail(Error::wrapped(ErrorCode::InvalidAccess, "track is already added"));
    }
    auto added = connection_->add_track(track->info());
    if (added) local_tracks_.push_back({*added, track});
    take_events();
    if (!added) co_return fail(added.error());
    co_return std::make_shared<RtpSender>(std::move(track));
  }

  asio::awaitable<Result<SessionDescription>> create_offer() { co_return connection_->create_offer(); }
  asio::awaitable<Result<SessionDescription>> create_answer() { co_return connection_->create_answer(); }

  asio::awaitable<Status> set_local_description(SessionDescription d) {
    auto applied = connection_->set_local_description(Instant::now(), d);
    after_call();
    co_return applied;
  }

  asio::awaitable<Status> set_remote_description(SessionDescription d) {
    auto applied = connection_->set_remote_description(Instant::now(), d);
    after_call();
    co_return applied;
  }

  asio::awaitable<std::optional<SessionDescription>> local_description() {
    auto local = connection_->local_description();
    if (!local) co_return std::nullopt;
    if (local->complete_offer) {
      // The offer is on its way to the peer: the SRTP ciphers are fetched while it is carried, not once the
      // answer is back and DTLS is done.
      asio::post(strand_, [] { (void)SrtpSession::prepare(); });
    }
    co_return std::move(local->description);
  }

  asio::awaitable<Status> close() {
    if (connection_->closed()) co_return Status{};
    // Events already queued reach the handler before Closed does.
    co_await asio::post(strand_, asio::use_awaitable);
    if (connection_->closed()) co_return Status{};
    connection_->close();
    after_call();
    io_->close();
    // Told before close completes, so the caller never runs ahead of the last state line.
    if (auto h = std::move(handler_)) co_await h->on_peer_connection_state_change(PeerConnectionState::Closed);
    co_return Status{};
  }

  // Dropped without close: no further events, the handler goes at once.
  void drop() {
    if (connection_->closed()) return;
    connection_->stop();
    take_events();
    io_->close();
    handler_.reset();
  }

  SignalingState signaling_state() const { return connection_->signaling_state(); }
  PeerConnectionState connection_state() const { return connection_->connection_state(); }
  ConnectionStats stats() const {
    auto out = connection_->stats();
    out.sockets = io_->stats();
    out.remote_tracks = remote_tracks_.queue_stats();
    return out;
  }
  asio::awaitable<Status> write_rtcp(std::vector<RtcpPacket> packets) {
    auto written = connection_->write_rtcp(packets);
    after_call();
    co_return written;
  }
  asio::awaitable<void> inject_datagram(std::vector<uint8_t> datagram) {
    if (connection_->closed()) co_return;
    connection_->handle_payload(Instant::now(), std::move(datagram));
    after_call();
  }

 private:
  void after_call() {
    take_events();
    io_->flush();
  }

  // After every call into the connection, before anything else runs: media into the remote
  // tracks' queues at once, the rest to the handler's tasks, in order.
  void take_events() {
    while (auto e = connection_->poll_event()) {
      std::visit([this](auto&& event) { carry_out(std::forward<decltype(event)>(event)); }, std::move(*e));
    }
  }

  void carry_out(conn::IceCandidateFound e) {
    notify([c = std::move(e.candidate)](PeerConnectionEventHandler& h) { return h.on_ice_candidate(c); });
  }
  void carry_out(conn::GatheringStateChange e) {
    notify([s = e.state](PeerConnectionEventHandler& h) { return h.on_ice_gathering_state_change(s); });
  }
  void carry_out(conn::IceStateChange e) {
    notify([s = e.state](PeerConnectionEventHandler& h) { return h.on_ice_connection_state_change(s); });
  }
  void carry_out(conn::ConnectionStateChange e) {
    notify([s = e.state](PeerConnectionEventHandler& h) { return h.on_peer_connection_state_change(s); });
  }
  void carry_out(conn::SignalingStateChange e) {
    notify([s = e.state](PeerConnectionEventHandler& h) { return h.on_signaling_state_change(s); });
  }
  void carry_out(conn::NegotiationNeeded) {
    notify([](PeerConnectionEventHandler& h) { return h.on_negotiation_needed(); });
  }
  // The track writes through the sink from now on, as negotiation settled it.
  void carry_out(conn::SenderBound e) {
    auto* track = local_track(e.track);
    if (!track) return;
    SenderBinding binding;
    static_cast<SenderFilter&>(binding) = std::move(e.filter);
    binding.sink = io_;
    track->bind(std::move(binding));
  }
  void carry_out(conn::SenderUnbound e) {
    if (auto* track = local_track(e.track)) track->unbind();
  }
  void carry_out(conn::RemoteTrack e) {
    auto track = std::make_shared<TrackRemote>(strand_, std::move(e.track_id), std::move(e.stream_id), e.ssrc);
    remote_tracks_.add(std::move(e.mid), track);
    notify([track](PeerConnectionEventHandler& h) { return h.on_track(track); });
  }
  void carry_out(routed::Media e) { remote_tracks_.deliver(std::move(e)); }
  void carry_out(routed::Ssrc e) { remote_tracks_.deliver(e); }
  void carry_out(routed::TracksClosed e) { remote_tracks_.deliver(e); }

  TrackLocalStaticRtp* local_track(LocalTrackId id) const {
    for (const auto& [added, track] : local_tracks_) {
      if (added == id) return track.get();
    }
    return nullptr;
  }
  bool added_already(const std::shared_ptr<TrackLocalStaticRtp>& track) const {
    return std::any_of(local_tracks_.begin(), local_tracks_.end(), [&](const auto& t) { return t.second == track; });
  }

  // The handler's task runs on the strand after what is running now, in the order of the calls.
  // Posted, not spawned here: co_spawn from inside the strand runs the task at once, so a handler
  // that called back into the connection would find the current operation half done.
  template <class Fn>
  void notify(Fn fn) {
    if (!handler_ || connection_->closed()) return;
    asio::post(strand_, [weak = weak_from_this(), fn] {
      auto self = weak.lock();
      if (!self || !self->handler_) return;  // dropped or closed since: no further events
      asio::co_spawn(
          self->strand_, [h = self->handler_, fn]() -> asio::awaitable<void> { co_await fn(*h); }, asio::detached);
    });
  }

  Strand strand_;
  MediaEngine engine_;             // until the connection takes it
  InterceptorChain interceptors_;  // likewise
  // Null once closed or dropped, which is what silences events still in the queue.
  std::shared_ptr<PeerConnectionEventHandler> handler_;
  std::vector<asio::ip::udp::endpoint> binds_;
  std::optional<asio::ip::udp::endpoint> stun_;

  std::shared_ptr<ConnectionIo> io_;
  std::shared_ptr<Connection> connection_;
  // As the connection numbered them.
  std::vector<std::pair<LocalTrackId, std::shared_ptr<TrackLocalStaticRtp>>> local_tracks_;
  RemoteTracks remote_tracks_;
};

}  // namespace detail

// --- PeerConnection ---------------------------------------------------------------------------

PeerConnection::PeerConnection(std::shared_ptr<detail::Core> core) : core_(std::move(core)) {}

PeerConnection::~PeerConnection() {
  if (!core_) return;
  // The destructor may run on any thread, so the teardown is posted instead of done here. The
  // captured pointer keeps the core alive until drop() has run.
  asio::post(core_->strand(), [core = core_] { core->drop(); });
}

namespace {
// Runs one operation of the core on its strand. The operation is made before the co_await (GCC 12
// mishandles temporaries that live across a suspension inside the awaited expression).
template <class F>
auto on_strand(const std::shared_ptr<detail::Core>& core, F f) {
  // The spawned function holds the core, so it stays alive until the operation completes even if
  // the PeerConnection is destroyed meanwhile. The caller resumes on its own executor.
  return asio::co_spawn(
      core->strand(), [core, f = std::move(f)]() { return f(*core); }, asio::use_awaitable);
}
}  // namespace

asio::awaitable<Result<std::shared_ptr<RtpSender>>> PeerConnection::add_track(
    std::shared_ptr<TrackLocalStaticRtp> track) {
  auto op = on_strand(core_, [track](detail::Core& c) { return c.add_track(track); });
  co_return co_await std::move(op);
}
asio::awaitable<Result<SessionDescription>> PeerConnection::create_offer() {
  auto op = on_strand(core_, [](detail::Core& c) { return c.create_offer(); });
  co_return co_await std::move(op);
}
asio::awaitable<Result<SessionDescription>> PeerConnection::create_answer() {
  auto op = on_strand(core_, [](detail::Core& c) { return c.create_answer(); });
  co_return co_await std::move(op);
}
asio::awaitable<Status> PeerConnection::set_local_description(SessionDescription d) {
  auto op = on_strand(core_, [d](detail::Core& c) { return c.set_local_description(d); });
  co_return co_await std::move(op);
}
asio::awaitable<Status> PeerConnection::set_remote_description(SessionDescription d) {
  auto op = on_strand(core_, [d](detail::Core& c) { return c.set_remote_description(d); });
  co_return co_await std::move(op);
}
asio::awaitable<std::optional<SessionDescription>> PeerConnection::local_description() {
  auto op = on_strand(core_, [](detail::Core& c) { return c.local_description(); });
  co_return co_await std::move(op);
}
asio::awaitable<Status> PeerConnection::close() {
  auto op = on_strand(core_, [](detail::Core& c) { return c.close(); });
  co_return co_await std::move(op);
}
asio::awaitable<SignalingState> PeerConnection::signaling_state() {
  auto op = on_strand(core_, [](detail::Core& c) -> asio::awaitable<SignalingState> { co_return c.signaling_state(); });
  co_return co_await std::move(op);
}
asio::awaitable<PeerConnectionState> PeerConnection::connection_state() {
  auto op =
      on_strand(core_, [](detail::Core& c) -> asio::awaitable<PeerConnectionState> { co_return c.connection_state(); });
  co_return co_await std::move(op);
}
asio::awaitable<ConnectionStats> PeerConnection::stats() {
  auto op = on_strand(core_, [](detail::Core& c) -> asio::awaitable<ConnectionStats> { co_return c.stats(); });
  co_return co_await std::move(op);
}
asio::awaitable<Status> PeerConnection::write_rtcp(std::vector<RtcpPacket> packets) {
  auto op = asio::co_spawn(core_->strand(), core_->write_rtcp(std::move(packets)), asio::use_awaitable);
  co_return co_await std::move(op);
}
asio::awaitable<void> PeerConnection::inject_datagram(std::vector<uint8_t> datagram) {
  auto op = asio::co_spawn(core_->strand(), core_->inject_datagram(std::move(datagram)), asio::use_awaitable);
  co_await std::move(op);
}

// --- builder ----------------------------------------------------------------------------------

PeerConnectionBuilder& PeerConnectionBuilder::with_configuration(Configuration c) {
  configuration_ = std::move(c);
  return *this;
}
PeerConnectionBuilder& PeerConnectionBuilder::with_media_engine(MediaEngine e) {
  engine_ = std::move(e);
  return *this;
}
PeerConnectionBuilder& PeerConnectionBuilder::with_interceptor_registry(InterceptorRegistry r) {
  registry_ = std::move(r);
  return *this;
}
PeerConnectionBuilder& PeerConnectionBuilder::with_handler(std::shared_ptr<PeerConnectionEventHandler> h) {
  handler_ = std::move(h);
  return *this;
}
PeerConnectionBuilder& PeerConnectionBuilder::with_udp_addrs(std::vector<std::string> a) {
  // Kept as text; a malformed address is reported by build(), not here.
  udp_addrs_ = std::move(a);
  return *this;
}

namespace {

struct StunUrl {
  std::string host;
  uint16_t port;
};

// Splits a STUN URL into host and port: "stun:host:3479" gives host and 3479, and "stun:host"
// takes the standard port 3478. Any other scheme, such as "turn:", is reported as unsupported
// rather than invalid.
Result<StunUrl> parse_stun_url(const std::string& url) {
  constexpr std::string_view scheme = "stun:";
  if (url.rfind(scheme, 0) != 0) {
    return fail(Error::named(ErrorCode::UnsupportedIceServerUrl, {{"url", quote(url)}}));
  }
  std::string rest = url.substr(scheme.size());
  StunUrl out{rest, 3478};
  if (auto colon = rest.rfind(':'); colon != std::string::npos) {
    out.host = rest.substr(0, colon);
    const std::string port_text = rest.substr(colon + 1);
    unsigned port = 0;
    auto [p, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    // The end pointer must reach the end of the text, so "3478x" fails although its digits parse.
    // An empty port after the colon, 0 and 65536 fail too.
    if (ec != std::errc{} || p != port_text.data() + port_text.size() || port == 0 || port > 65535) {
      return fail(Error::named(ErrorCode::InvalidIceServerUrl, {{"url", quote(url)}}));
    }
    out.port = static_cast<uint16_t>(port);
  }
  // Catches "stun:" and "stun::3478", where nothing is left for the host.
  if (out.host.empty()) return fail(Error::named(ErrorCode::InvalidIceServerUrl, {{"url", quote(url)}}));
  return out;
}

}  // namespace

// Turns "address:port" texts into IPv4 endpoints, replacing the unspecified address with one
// endpoint for each usable interface address. The first bad entry fails the whole list, and an
// empty list gives an empty result.
Result<std::vector<asio::ip::udp::endpoint>> expand_bind_addresses(const std::vector<std::string>& addresses) {
  std::vector<asio::ip::udp::endpoint> out;
  for (const auto& text : addresses) {
    auto colon = text.rfind(':');
    if (colon == std::string::npos)
      return fail(Error::named(ErrorCode::InvalidBindAddress, {{"address", quote(text)}}));
    asio::error_code ec;
    auto address = asio::ip::make_address_v4(text.substr(0, colon), ec);
    unsigned port = 0;
    const std::string port_text = text.substr(colon + 1);
    auto [p, pec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    // Port 0 is accepted here, unlike in a STUN URL: when binding, it asks the system to choose a
    // free port.
    if (ec || pec != std::errc{} || p != port_text.data() + port_text.size() || port > 65535) {
      return fail(Error::named(ErrorCode::InvalidBindAddress, {{"address", quote(text)}}));
    }
    if (!address.is_unspecified()) {
      out.emplace_back(address, static_cast<uint16_t>(port));
      continue;
    }
    auto usable = platform::usable_ipv4_addresses();
    if (!usable) {
      return fail(Error::named(ErrorCode::InterfaceListUnavailable, {{"errno", std::to_string(usable.error())}}));
    }
    for (const auto& a : *usable) {
      asio::ip::udp::endpoint e(a, static_cast<uint16_t>(port));
      // An endpoint already in the list, from an earlier explicit entry or another wildcard with
      // the same port, is not added again.
      if (std::find(out.begin(), out.end(), e) == out.end()) out.push_back(e);
    }
  }
  return out;
}

// Checks the inputs, resolves the STUN server, then creates the core and waits until it is
// initialized. The engine and handler are moved into the core, so a builder that got that far
// needs a new handler before it can build again.
asio::awaitable<Result<std::shared_ptr<PeerConnection>>> PeerConnectionBuilder::build() {
  auto executor = current_executor();
  if (!executor) co_return fail_other("no asynchronous runtime on this thread");
  if (!handler_) co_return fail_other("an event handler is required");

  std::optional<asio::ip::udp::endpoint> stun;
  for (const auto& server : configuration_.ice_servers) {
    for (const auto& url : server.urls) {
      auto parsed = parse_stun_url(url);
      if (!parsed) co_return fail(parsed.error());
      // The first name that resolves supplies the only STUN server used. Later URLs are still
      // parsed, so a malformed one fails the build even when it would not be used.
      if (stun) continue;
      // A name that does not resolve only costs the server-reflexive candidates. Resolved here,
      // on the caller's thread before the connection's strand exists, so no event of the
      // connection waits behind the lookup, and no resolver thread joins the two the program
      // runs (Asio's asynchronous resolver would start one).
      const auto addresses = platform::resolve_ipv4(parsed->host);
      if (!addresses.empty()) stun = asio::ip::udp::endpoint(addresses.front(), parsed->port);
    }
  }
  auto binds = expand_bind_addresses(udp_addrs_);
  if (!binds) co_return fail(binds.error());

  auto core = std::make_shared<detail::Core>(asio::make_strand(*executor), std::move(engine_), registry_.build(),
                                             std::move(handler_), std::move(*binds), stun);
  // initialize() runs on the strand like every later operation. The local core pointer keeps the
  // object alive across the await.
  auto init = asio::co_spawn(core->strand(), core->initialize(), use_tuple);
  auto [failure, status] = co_await std::move(init);
  // The exception must be checked first: if the coroutine threw, status is not its result.
  if (failure) co_return fail_other("peer connection driver stopped before initialization");
  if (!status) co_return fail(status.error());
  co_return std::make_shared<PeerConnection>(std::move(core));
}

}  // namespace rtc
