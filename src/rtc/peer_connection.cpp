#include "rtc/peer_connection.hpp"

#include <asio/experimental/as_tuple.hpp>

#include <algorithm>
#include <charconv>

#include "platform/interfaces.hpp"
#include "platform/resolve.hpp"
#include "rtc/base/random.hpp"
#include "rtc/base/runtime.hpp"
#include "rtc/connection_io.hpp"
#include "rtc/media_router.hpp"
#include "rtc/negotiation.hpp"
#include "rtc/remote_tracks.hpp"
#include "rtc/sdp/sdp.hpp"
#include "rtc/signaling.hpp"
#include "rtc/transport_chain.hpp"

namespace rtc {

namespace {

constexpr auto use_tuple = asio::experimental::as_tuple(asio::use_awaitable);

uint64_t random_session_id() {
  return random::u64() & 0x3fffffffffffffffULL;  // positive in a signed 64-bit reader too
}

}  // namespace

namespace detail {

// The composition: the public operations, the offer/answer state, and the handler's events. The
// transports and the media routing are parts of their own.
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
        stun_(std::move(stun)) {
    identity_.session_id = random_session_id();
    identity_.session_version = 1;
    identity_.cname = random::token(16, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");
  }

  const Strand& strand() const { return strand_; }

  // The connection driver: certificate, ICE agent and its sockets, and the media routing.
  asio::awaitable<Status> initialize() {
    auto io = ConnectionIo::open(strand_, binds_, stun_);
    if (!io) co_return fail(io.error());
    io_ = std::move(*io);
    auto transport = TransportChain::create(io_->ice_config(), Instant::now());
    if (!transport) co_return fail(transport.error());
    transport_ = std::move(*transport);
    take_chain_events();
    router_ = std::make_shared<MediaRouter>(std::move(interceptors_), transport_);
    io_->attach(transport_, router_, [weak = weak_from_this()] {
      if (auto self = weak.lock()) self->take_chain_events();
    });
    co_return Status{};
  }

  // --- operations, each run on the strand -------------------------------------------------

  asio::awaitable<Result<std::shared_ptr<RtpSender>>> add_track(std::shared_ptr<TrackLocalStaticRtp> track) {
    if (closed()) co_return fail(Error::wrapped(ErrorCode::InvalidState, "peer connection is closed"));
    for (const auto& t : transceivers_) {
      if (t.track == track) co_return fail(Error::wrapped(ErrorCode::InvalidAccess, "track is already added"));
    }
    auto free = std::find_if(transceivers_.begin(), transceivers_.end(),
                             [&](const LocalTransceiver& t) { return !t.track && t.kind == track->info().kind; });
    if (free != transceivers_.end()) {
      free->track = track;
      free->direction = RtpTransceiverDirection::Sendrecv;
    } else {
      transceivers_.push_back({"", track->info().kind, RtpTransceiverDirection::Sendrecv, track});
    }
    notify([](PeerConnectionEventHandler& h) { return h.on_negotiation_needed(); });
    co_return std::make_shared<RtpSender>(std::move(track));
  }

  asio::awaitable<Result<SessionDescription>> create_offer() {
    if (closed()) co_return fail(Error::wrapped(ErrorCode::InvalidState, "peer connection is closed"));
    for (auto& transceiver : transceivers_) {
      if (transceiver.mid.empty()) transceiver.mid = next_mid();
    }
    auto model = build_offer(engine_, next_identity(), transceivers_, local_transport(DtlsSetup::Actpass));
    co_return SessionDescription{SdpType::Offer, sdp::write(model)};
  }

  asio::awaitable<Result<SessionDescription>> create_answer() {
    if (closed()) co_return fail(Error::wrapped(ErrorCode::InvalidState, "peer connection is closed"));
    if (!pending_remote_ ||
        (signaling_ != SignalingState::HaveRemoteOffer && signaling_ != SignalingState::HaveLocalPranswer)) {
      co_return fail(Error::wrapped(ErrorCode::InvalidState, "an answer needs a remote offer"));
    }
    const auto* transport = bundle_transport_section(*pending_remote_);
    const bool peer_is_client = transport && dtls_setup(*transport) == DtlsSetup::Active;
    auto model = build_answer(engine_, next_identity(), *pending_remote_, transceivers_,
                              local_transport(peer_is_client ? DtlsSetup::Passive : DtlsSetup::Active));
    co_return SessionDescription{SdpType::Answer, sdp::write(model)};
  }

  asio::awaitable<Status> set_local_description(SessionDescription d) {
    if (closed()) co_return fail(Error::wrapped(ErrorCode::InvalidState, "peer connection is closed"));
    const auto next = next_signaling_state(signaling_, DescriptionSource::Local, d.type);
    if (!next) co_return fail(next.error());
    if (d.type == SdpType::Rollback) co_return rollback();
    auto parsed = sdp::parse(d.sdp);
    if (!parsed) co_return fail(parsed.error());
    switch (d.type) {
      case SdpType::Offer:
        pending_local_ = std::move(*parsed);
        pending_local_type_ = SdpType::Offer;
        set_signaling(*next);
        transport_->report_gathering();
        take_chain_events();
        co_return Status{};
      case SdpType::Pranswer:
      case SdpType::Answer: {
        const bool final = d.type == SdpType::Answer;
        // The answer's mids go to the transceivers only now that it is applied.
        match_answer_transceivers(engine_, *pending_remote_, transceivers_);
        if (final) {
          current_local_ = std::move(*parsed);
          current_local_type_ = SdpType::Answer;
          pending_local_.reset();
          current_remote_ = std::move(pending_remote_);
          pending_remote_.reset();
        } else {
          pending_local_ = std::move(*parsed);
          pending_local_type_ = SdpType::Pranswer;
        }
        set_signaling(*next);
        transport_->report_gathering();
        take_chain_events();
        const auto& local = final ? *current_local_ : *pending_local_;
        const auto& remote = final ? *current_remote_ : *pending_remote_;
        if (auto applied = apply(local, remote, false); !applied) co_return applied;
        co_return Status{};
      }
      default:
        break;
    }
    co_return Status{};  // the table admits no other type
  }

  asio::awaitable<Status> set_remote_description(SessionDescription d) {
    if (closed()) co_return fail(Error::wrapped(ErrorCode::InvalidState, "peer connection is closed"));
    const auto next = next_signaling_state(signaling_, DescriptionSource::Remote, d.type);
    if (!next) co_return fail(next.error());
    if (d.type == SdpType::Rollback) co_return rollback();
    auto parsed = sdp::parse(d.sdp);
    if (!parsed) co_return fail(parsed.error());
    if (auto usable = check_remote(*parsed); !usable) co_return usable;

    if (d.type == SdpType::Offer) {
      // The answering side fetches the SRTP ciphers now, before its answer exists, so that no check of the
      // peer ever waits behind it; errors surface again when the sessions are made.
      (void)SrtpSession::prepare();
      pending_remote_ = std::move(*parsed);
      set_signaling(*next);
      announce_remote_tracks(*pending_remote_, nullptr);
      co_return Status{};
    }
    if (d.type == SdpType::Pranswer) {
      pending_remote_ = std::move(*parsed);
      set_signaling(*next);
      co_return Status{};
    }
    current_remote_ = std::move(*parsed);
    pending_remote_.reset();
    current_local_ = std::move(pending_local_);
    current_local_type_ = SdpType::Offer;
    pending_local_.reset();
    set_signaling(*next);
    announce_remote_tracks(*current_remote_, &*current_local_);
    co_return apply(*current_local_, *current_remote_, true);
  }

  asio::awaitable<std::optional<SessionDescription>> local_description() {
    const std::optional<sdp::SessionDescription>* model = pending_local_ ? &pending_local_ : &current_local_;
    if (!*model) co_return std::nullopt;
    auto copy = **model;
    const bool complete = transport_->candidates_complete();
    set_candidates(copy, transport_->local_candidates(), complete);
    if (complete && pending_local_ && pending_local_type_ == SdpType::Offer) {
      // The offer is on its way to the peer: the SRTP ciphers are fetched while it is carried, not once the
      // answer is back and DTLS is done.
      asio::post(strand_, [] { (void)SrtpSession::prepare(); });
    }
    co_return SessionDescription{pending_local_ ? pending_local_type_ : current_local_type_, sdp::write(copy)};
  }

  asio::awaitable<Status> close() {
    if (closed()) co_return Status{};
    // Events already queued reach the handler before Closed does.
    co_await asio::post(strand_, asio::use_awaitable);
    if (closed()) co_return Status{};
    transport_->close_dtls();
    take_chain_events();
    io_->flush();
    shutdown();
    // Told before close completes, so the caller never runs ahead of the last state line.
    if (auto h = std::move(handler_)) co_await h->on_peer_connection_state_change(PeerConnectionState::Closed);
    co_return Status{};
  }

  // Dropped without close: no further events, the handler goes at once.
  void drop() {
    if (closed()) return;
    shutdown();
    handler_.reset();
  }

  SignalingState signaling_state() const { return signaling_; }
  PeerConnectionState connection_state() const { return transport_->connection_state(); }
  ConnectionStats stats() const {
    ConnectionStats out;
    if (io_) out.sockets = io_->stats();
    if (transport_) {
      out.transport = transport_->stats();
      if (const auto* ice = transport_->ice_stats()) out.ice = *ice;
    }
    if (router_) {
      out.media = router_->stats();
      out.remote_tracks = remote_tracks_.queue_stats();
    }
    return out;
  }
  asio::awaitable<Status> write_rtcp(std::vector<RtcpPacket> packets) {
    if (closed()) co_return fail(Error::wrapped(ErrorCode::InvalidState, "write_rtcp on a closed connection"));
    auto written = router_->write_rtcp(packets);
    io_->flush();
    co_return written;
  }
  asio::awaitable<void> inject_datagram(std::vector<uint8_t> datagram) {
    if (closed()) co_return;
    transport_->handle_payload(Instant::now(), std::move(datagram));
    take_chain_events();
    io_->flush();
  }

 private:
  bool closed() const { return signaling_ == SignalingState::Closed; }

  // --- negotiation --------------------------------------------------------------------------

  Status check_remote(const sdp::SessionDescription& d) {
    const auto* t = bundle_transport_section(d);
    if (!t) return Status{};  // every section refused: nothing to connect
    if (!t->ice_ufrag || !t->ice_pwd) return fail_other("remote description has no ICE credentials");
    if (t->fingerprints.empty()) return fail_other("remote description has no DTLS fingerprint");
    if (!checked_fingerprint(*t)) {
      return fail(Error::named(ErrorCode::UnsupportedFingerprintAlgorithm,
                               {{"algorithm", quote(t->fingerprints.front().algorithm)}}));
    }
    return Status{};
  }

  // Announces a track for every remote audio section that sends to us, as soon as the remote
  // description is applied: both sides start sending only once they hold the other's track.
  void announce_remote_tracks(const sdp::SessionDescription& remote, const sdp::SessionDescription* local) {
    for (const auto& m : remote.media) {
      if (m.kind != "audio" || m.rejected() || !m.mid) continue;
      const auto d = m.effective_direction();
      if (d != sdp::Direction::SendRecv && d != sdp::Direction::SendOnly) continue;
      if (local) {
        auto n = negotiate(engine_, *m.mid, *local, remote, true);
        if (!n || !n->receive) continue;
      }
      if (router_->has_receiver(*m.mid)) continue;
      std::string stream_id = m.msids.empty() ? "" : m.msids.front().stream_id;
      std::string track_id = m.msids.empty() ? "" : m.msids.front().track_id;
      std::optional<uint32_t> ssrc;
      if (!m.ssrcs.empty()) ssrc = m.ssrcs.front().ssrc;
      auto track = std::make_shared<TrackRemote>(strand_, track_id, stream_id, ssrc);
      router_->add_receiver(*m.mid, ssrc);
      remote_tracks_.add(*m.mid, track);
      notify([track](PeerConnectionEventHandler& h) { return h.on_track(track); });
    }
  }

  Status apply(const sdp::SessionDescription& local, const sdp::SessionDescription& remote, bool local_is_offer) {
    const auto* transport = bundle_transport_section(remote);
    if (!transport) return Status{};

    // Media: bind senders and receivers to what the pair settled.
    for (auto& t : transceivers_) {
      if (t.mid.empty()) continue;
      auto n = negotiate(engine_, t.mid, local, remote, local_is_offer);
      if (!n) continue;
      if (t.track && n->send && !router_->is_bound(*t.track)) {
        // Once: binding again would reset the sender report's counts and list the track twice.
        router_->bind_sender(*t.track, *n, io_);
      }
      router_->negotiated(t.mid, *n);
      remote_tracks_.take(*router_);
    }

    // Transports, once per connection.
    if (transport_->connecting()) return Status{};
    const auto* ours = bundle_transport_section(local);
    const bool client = local_is_offer ? dtls_setup(*transport) == DtlsSetup::Passive
                                       : (ours && dtls_setup(*ours) == DtlsSetup::Active);
    // ICE itself passes over the candidates it cannot use.
    const RemoteTransport peer{
        {*transport->ice_ufrag, *transport->ice_pwd}, *checked_fingerprint(*transport), transport->candidates};
    auto connected =
        transport_->connect(Instant::now(), peer, client ? DtlsRole::Client : DtlsRole::Server, local_is_offer);
    take_chain_events();
    io_->flush();
    return connected;
  }

  // The table has already admitted it.
  Status rollback() {
    pending_local_.reset();
    pending_remote_.reset();
    set_signaling(SignalingState::Stable);
    return Status{};
  }

  // --- handler events -----------------------------------------------------------------------

  // After every call into the chain or the router, before anything else runs: media goes to the
  // router at once, so that what it queues leaves with this flush, and what the router makes of
  // it into the remote tracks' queues; the rest to the handler's tasks, in order.
  void take_chain_events() {
    if (router_) remote_tracks_.take(*router_);
    while (transport_) {
      auto e = transport_->poll_event();
      if (!e) return;
      if (auto* c = std::get_if<chain::LocalCandidate>(&*e)) {
        report_candidate(c->candidate);
      } else if (std::holds_alternative<chain::CandidatesEnd>(*e)) {
        notify([](PeerConnectionEventHandler& h) { return h.on_ice_candidate(std::nullopt); });
      } else if (auto* g = std::get_if<chain::GatheringStateChange>(&*e)) {
        notify([s = g->state](PeerConnectionEventHandler& h) { return h.on_ice_gathering_state_change(s); });
      } else if (auto* i = std::get_if<chain::IceStateChange>(&*e)) {
        notify([s = i->state](PeerConnectionEventHandler& h) { return h.on_ice_connection_state_change(s); });
      } else if (auto* p = std::get_if<chain::ConnectionStateChange>(&*e)) {
        notify([s = p->state](PeerConnectionEventHandler& h) { return h.on_peer_connection_state_change(s); });
      } else if (auto* rtp = std::get_if<chain::Rtp>(&*e)) {
        if (router_) router_->on_rtp(rtp->at, std::move(rtp->packet));
      } else if (auto* rtcp = std::get_if<chain::Rtcp>(&*e)) {
        if (router_) router_->on_rtcp(rtcp->at, std::move(rtcp->packet));
      } else if (auto* closed = std::get_if<chain::PeerClosed>(&*e)) {
        if (router_) router_->on_peer_closed(closed->at);
      }
      if (router_) remote_tracks_.take(*router_);
    }
  }

  void report_candidate(const Candidate& candidate) {
    IceCandidate c{"candidate:" + candidate.to_value(), transceivers_.empty() ? "0" : transceivers_.front().mid, 0};
    notify([c](PeerConnectionEventHandler& h) { return h.on_ice_candidate(c); });
  }

  void set_signaling(SignalingState s) {
    if (s == signaling_) return;
    signaling_ = s;
    notify([s](PeerConnectionEventHandler& h) { return h.on_signaling_state_change(s); });
  }

  // The handler's task runs on the strand after what is running now, in the order of the calls.
  // Posted, not spawned here: co_spawn from inside the strand runs the task at once, so a handler
  // that called back into the connection would find the current operation half done.
  template <class Fn>
  void notify(Fn fn) {
    if (!handler_ || closed()) return;
    asio::post(strand_, [weak = weak_from_this(), fn] {
      auto self = weak.lock();
      if (!self || !self->handler_) return;  // dropped or closed since: no further events
      asio::co_spawn(
          self->strand_, [h = self->handler_, fn]() -> asio::awaitable<void> { co_await fn(*h); }, asio::detached);
    });
  }

  // --- helpers ------------------------------------------------------------------------------

  std::string next_mid() { return std::to_string(mid_counter_++); }

  SessionIdentity next_identity() {
    auto id = identity_;
    identity_.session_version++;
    return id;
  }

  LocalTransport local_transport(DtlsSetup setup) const {
    const auto& credentials = transport_->local_credentials();
    return {credentials.ufrag,
            credentials.pwd,
            transport_->fingerprint_sha256(),
            setup,
            transport_->local_candidates(),
            transport_->candidates_complete()};
  }

  void shutdown() {
    signaling_ = SignalingState::Closed;
    router_->stop();
    remote_tracks_.take(*router_);
    transport_->stop();
    io_->close();
  }

  Strand strand_;
  MediaEngine engine_;
  InterceptorChain interceptors_;  // until the router takes them
  std::shared_ptr<PeerConnectionEventHandler> handler_;
  std::vector<asio::ip::udp::endpoint> binds_;
  std::optional<asio::ip::udp::endpoint> stun_;

  std::shared_ptr<ConnectionIo> io_;
  std::shared_ptr<TransportChain> transport_;
  std::shared_ptr<MediaRouter> router_;
  RemoteTracks remote_tracks_;

  SessionIdentity identity_;
  unsigned mid_counter_ = 0;
  std::vector<LocalTransceiver> transceivers_;

  std::optional<sdp::SessionDescription> pending_local_, current_local_, pending_remote_, current_remote_;
  SdpType pending_local_type_ = SdpType::Offer;
  SdpType current_local_type_ = SdpType::Offer;
  SignalingState signaling_ = SignalingState::Stable;
};

}  // namespace detail

// --- PeerConnection ---------------------------------------------------------------------------

PeerConnection::PeerConnection(std::shared_ptr<detail::Core> core) : core_(std::move(core)) {}

PeerConnection::~PeerConnection() {
  if (!core_) return;
  asio::post(core_->strand(), [core = core_] { core->drop(); });
}

namespace {
// Runs one operation of the core on its strand. The operation is made before the co_await (GCC 12
// mishandles temporaries that live across a suspension inside the awaited expression).
template <class F>
auto on_strand(const std::shared_ptr<detail::Core>& core, F f) {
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
  udp_addrs_ = std::move(a);
  return *this;
}

namespace {

struct StunUrl {
  std::string host;
  uint16_t port;
};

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
    if (ec != std::errc{} || p != port_text.data() + port_text.size() || port == 0 || port > 65535) {
      return fail(Error::named(ErrorCode::InvalidIceServerUrl, {{"url", quote(url)}}));
    }
    out.port = static_cast<uint16_t>(port);
  }
  if (out.host.empty()) return fail(Error::named(ErrorCode::InvalidIceServerUrl, {{"url", quote(url)}}));
  return out;
}

}  // namespace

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
      if (std::find(out.begin(), out.end(), e) == out.end()) out.push_back(e);
    }
  }
  return out;
}

asio::awaitable<Result<std::shared_ptr<PeerConnection>>> PeerConnectionBuilder::build() {
  auto executor = current_executor();
  if (!executor) co_return fail_other("no asynchronous runtime on this thread");
  if (!handler_) co_return fail_other("an event handler is required");

  std::optional<asio::ip::udp::endpoint> stun;
  for (const auto& server : configuration_.ice_servers) {
    for (const auto& url : server.urls) {
      auto parsed = parse_stun_url(url);
      if (!parsed) co_return fail(parsed.error());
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
  auto init = asio::co_spawn(core->strand(), core->initialize(), use_tuple);
  auto [failure, status] = co_await std::move(init);
  if (failure) co_return fail_other("peer connection driver stopped before initialization");
  if (!status) co_return fail(status.error());
  co_return std::make_shared<PeerConnection>(std::move(core));
}

}  // namespace rtc
