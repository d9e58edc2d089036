#include "rtc/peer_connection.hpp"

#include <ifaddrs.h>
#include <net/if.h>

#include <asio/experimental/as_tuple.hpp>

#include <algorithm>
#include <charconv>
#include <map>
#include <set>
#include <random>

#include "rtc/base/runtime.hpp"
#include "rtc/negotiation.hpp"
#include "rtc/sdp/sdp.hpp"
#include "rtc/signaling.hpp"
#include "rtc/transport/certificate.hpp"
#include "rtc/transport/demux.hpp"
#include "rtc/transport/dtls_transport.hpp"
#include "rtc/transport/ice_transport.hpp"
#include "rtc/transport/srtp_session.hpp"

namespace rtc {

namespace {

constexpr auto use_tuple = asio::experimental::as_tuple(asio::use_awaitable);

std::string random_token(std::size_t length) {
  static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device rd;
  std::uniform_int_distribution<std::size_t> pick(0, sizeof alphabet - 2);
  std::string out;
  for (std::size_t i = 0; i < length; ++i) out += alphabet[pick(rd)];
  return out;
}

uint64_t random_session_id() {
  std::random_device rd;
  uint64_t v = (uint64_t{rd()} << 32) | rd();
  return v & 0x3fffffffffffffffULL;  // positive in a signed 64-bit reader too
}

}  // namespace

namespace detail {

class Core : public RtpSink, public std::enable_shared_from_this<Core> {
 public:
  using Strand = asio::strand<asio::any_io_executor>;

  Core(Strand strand, MediaEngine engine, InterceptorChain chain,
       std::shared_ptr<PeerConnectionEventHandler> handler, std::vector<asio::ip::udp::endpoint> binds,
       std::optional<asio::ip::udp::endpoint> stun)
      : strand_(std::move(strand)), engine_(std::move(engine)), chain_(std::move(chain)),
        handler_(std::move(handler)), binds_(std::move(binds)), stun_(stun), rtcp_timer_(strand_),
        srtp_ready_(strand_) {
    identity_.session_id = random_session_id();
    identity_.session_version = 1;
    identity_.cname = random_token(16);
    srtp_ready_.expires_at(asio::steady_timer::time_point::max());
  }

  const Strand& strand() const { return strand_; }

  // The connection driver: certificate, ICE agent and its sockets.
  asio::awaitable<Status> initialize() {
    auto cert = Certificate::generate();
    if (!cert) co_return fail(cert.error());
    certificate_ = std::make_shared<const Certificate>(std::move(*cert));

    IceConfig config;
    config.bind_addresses = binds_;
    config.stun_server = stun_;
    config.controlling = false;
    std::weak_ptr<Core> weak = weak_from_this();
    IceTransport::Events events;
    events.on_local_candidate = [weak](std::string value) {
      if (auto self = weak.lock()) self->on_local_candidate(std::move(value));
    };
    events.on_gathering_done = [weak] {
      if (auto self = weak.lock()) self->on_gathering_done();
    };
    events.on_state = [weak](IceState state) {
      if (auto self = weak.lock()) self->on_ice_state(state);
    };
    events.on_data = [weak](std::vector<uint8_t> datagram) {
      if (auto self = weak.lock()) self->on_datagram(std::move(datagram));
    };
    auto ice = IceTransport::create(strand_, std::move(config), std::move(events));
    if (!ice) co_return fail(ice.error());
    ice_ = std::move(*ice);
    auto creds = ice_->local_credentials();
    ice_ufrag_ = creds.ufrag;
    ice_pwd_ = creds.pwd;
    // Candidates are gathered from the start, like a candidate pool; they are reported once the
    // local description is applied.
    if (auto started = ice_->gather(); !started) co_return fail(started.error());
    co_return Status{};
  }

  // --- operations, each run on the strand -------------------------------------------------

  asio::awaitable<Result<std::shared_ptr<RtpSender>>> add_track(std::shared_ptr<TrackLocalStaticRtp> track) {
    if (closed_) co_return fail(Error::wrapped(ErrorCode::InvalidState, "peer connection is closed"));
    for (const auto& t : transceivers_) {
      if (t.track == track) co_return fail(Error::wrapped(ErrorCode::InvalidAccess, "track is already added"));
    }
    auto free = std::find_if(transceivers_.begin(), transceivers_.end(), [&](const LocalTransceiver& t) {
      return !t.track && t.kind == track->info().kind;
    });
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
    if (closed_) co_return fail(Error::wrapped(ErrorCode::InvalidState, "peer connection is closed"));
    for (std::size_t i = 0; i < transceivers_.size(); ++i) {
      if (transceivers_[i].mid.empty()) transceivers_[i].mid = next_mid();
    }
    auto model = build_offer(engine_, next_identity(), transceivers_, local_transport("actpass"));
    co_return SessionDescription{SdpType::Offer, sdp::write(model)};
  }

  asio::awaitable<Result<SessionDescription>> create_answer() {
    if (closed_) co_return fail(Error::wrapped(ErrorCode::InvalidState, "peer connection is closed"));
    if (!pending_remote_ || (signaling_ != SignalingState::HaveRemoteOffer &&
                             signaling_ != SignalingState::HaveLocalPranswer)) {
      co_return fail(Error::wrapped(ErrorCode::InvalidState, "an answer needs a remote offer"));
    }
    const auto* transport = bundle_transport_section(*pending_remote_);
    const bool peer_is_client = transport && transport->setup == "active";
    auto model = build_answer(engine_, next_identity(), *pending_remote_, transceivers_,
                              local_transport(peer_is_client ? "passive" : "active"));
    if (!model) co_return fail(model.error());
    co_return SessionDescription{SdpType::Answer, sdp::write(*model)};
  }

  asio::awaitable<Status> set_local_description(SessionDescription d) {
    if (closed_) co_return fail(Error::wrapped(ErrorCode::InvalidState, "peer connection is closed"));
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
        start_gathering_reports();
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
        start_gathering_reports();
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
    if (closed_) co_return fail(Error::wrapped(ErrorCode::InvalidState, "peer connection is closed"));
    const auto next = next_signaling_state(signaling_, DescriptionSource::Remote, d.type);
    if (!next) co_return fail(next.error());
    if (d.type == SdpType::Rollback) co_return rollback();
    auto parsed = sdp::parse(d.sdp);
    if (!parsed) co_return fail(parsed.error());
    if (auto usable = check_remote(*parsed); !usable) co_return usable;

    if (d.type == SdpType::Offer) {
      // The answering side loads SRTP now, before its answer exists, so that no check of the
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
    const bool complete = gathering_reported_ && gathering_done_;
    set_candidates(copy, local_candidates_, complete);
    if (complete && pending_local_ && pending_local_type_ == SdpType::Offer) {
      // The offer is on its way to the peer: SRTP loads while it is carried, not once the
      // answer is back and DTLS is done.
      asio::post(strand_, [] { (void)SrtpSession::prepare(); });
    }
    co_return SessionDescription{pending_local_ ? pending_local_type_ : current_local_type_, sdp::write(copy)};
  }

  asio::awaitable<Status> close() {
    if (closed_) co_return Status{};
    // Events already queued reach the handler before Closed does.
    co_await asio::post(strand_, asio::use_awaitable);
    if (closed_) co_return Status{};
    if (dtls_) dtls_->close();
    shutdown();
    signaling_ = SignalingState::Closed;
    ice_state_ = IceConnectionState::Closed;
    pc_state_ = PeerConnectionState::Closed;
    // Told before close completes, so the caller never runs ahead of the last state line.
    if (auto h = std::move(handler_)) co_await h->on_peer_connection_state_change(PeerConnectionState::Closed);
    co_return Status{};
  }

  // Dropped without close: no further events, the handler goes at once.
  void drop() {
    if (closed_) return;
    shutdown();
    handler_.reset();
  }

  SignalingState signaling_state() const { return signaling_; }
  PeerConnectionState connection_state() const { return pc_state_; }
  asio::awaitable<void> inject_datagram(std::vector<uint8_t> datagram) {
    on_datagram(std::move(datagram));
    co_return;
  }

  // RtpSink: called by a bound local track from any executor.
  asio::awaitable<Status> send_rtp(RtpPacket packet) override {
    auto op = asio::co_spawn(strand_, send_rtp_on_strand(std::move(packet)), asio::use_awaitable);
    co_return co_await std::move(op);
  }

 private:
  // --- sending ------------------------------------------------------------------------------

  asio::awaitable<Status> send_rtp_on_strand(RtpPacket packet) {
    // Packets written between binding and the end of the handshake wait for the keys; a failed
    // handshake or a close ends the wait, or the write would never return.
    while (!srtp_out_ && !closed_ && !dtls_failed_) co_await srtp_ready_.async_wait(use_tuple);
    if (closed_) co_return fail_other("peer connection is closed");
    if (!srtp_out_) co_return fail_other("DTLS handshake failed");
    if (auto wire = wire_payload_type_.find(packet.header.payload_type); wire != wire_payload_type_.end()) {
      packet.header.payload_type = wire->second;
    }
    const auto now = Instant::now();
    chain_.on_outgoing_rtp(packet, now);
    send_protected_rtp(packet);
    schedule_rtcp();
    co_return Status{};
  }

  void send_protected_rtp(const RtpPacket& packet) {
    send_buffer_.clear();
    packet.serialize_into(send_buffer_);
    if (!srtp_out_->protect_rtp(send_buffer_)) return;
    // A datagram that cannot be handed to the socket is lost like any UDP datagram.
    (void)ice_->send(send_buffer_);
  }

  void send_rtcp(const std::vector<RtcpPacket>& packets) {
    if (packets.empty() || !srtp_out_ || closed_) return;
    std::vector<uint8_t> buffer;
    serialize_rtcp(packets, buffer);
    if (!srtp_out_->protect_rtcp(buffer)) return;
    (void)ice_->send(buffer);
  }

  void send_output(InterceptorOutput& out) {
    send_rtcp(out.rtcp);
    if (srtp_out_) {
      for (const auto& p : out.rtp) send_protected_rtp(p);
    }
  }

  void schedule_rtcp() {
    if (closed_) return;
    auto deadline = chain_.next_deadline();
    if (!deadline) return;
    if (rtcp_armed_ && *deadline >= rtcp_deadline_) return;
    rtcp_armed_ = true;
    rtcp_deadline_ = *deadline;
    rtcp_timer_.expires_at(*deadline);
    rtcp_timer_.async_wait([weak = weak_from_this()](asio::error_code ec) {
      if (ec) return;
      if (auto self = weak.lock()) self->on_rtcp_timer();
    });
  }

  void on_rtcp_timer() {
    rtcp_armed_ = false;
    if (closed_) return;
    InterceptorOutput out;
    chain_.poll(Instant::now(), out);
    send_output(out);
    schedule_rtcp();
  }

  // --- receiving ----------------------------------------------------------------------------

  void on_datagram(std::vector<uint8_t> datagram) {
    if (closed_) return;
    switch (classify(datagram)) {
      case PacketKind::Dtls:
        if (dtls_) {
          dtls_->handle_datagram(datagram);
        } else if (early_dtls_.size() < 16) {
          early_dtls_.push_back(std::move(datagram));
        }
        break;
      case PacketKind::Rtp:
        on_rtp(std::move(datagram));
        break;
      case PacketKind::Rtcp:
        on_rtcp(std::move(datagram));
        break;
      default:
        break;
    }
  }

  void on_rtp(std::vector<uint8_t> datagram) {
    if (!srtp_in_ || !srtp_in_->unprotect_rtp(datagram)) return;
    auto packet = RtpPacket::parse(datagram);
    if (!packet) return;
    auto* route = route_for(*packet);
    if (!route) return;
    if (!route->track->ssrc()) route->track->set_ssrc(packet->header.ssrc);
    if (bound_remote_ssrcs_.insert(packet->header.ssrc).second) {
      chain_.bind_remote_stream(stream_info(packet->header.ssrc, *route->media));
    }
    chain_.on_incoming_rtp(*packet, Instant::now());
    route->track->push(TrackEvent{TrackEvent::Rtp{std::move(*packet)}});
    schedule_rtcp();
  }

  void on_rtcp(std::vector<uint8_t> datagram) {
    if (!srtp_in_ || !srtp_in_->unprotect_rtcp(datagram)) return;
    auto packets = parse_rtcp(datagram);
    if (!packets) return;
    InterceptorOutput out;
    chain_.on_incoming_rtcp(*packets, Instant::now(), out);
    send_output(out);
    for (auto& r : receivers_) {
      if (r.media) r.track->push(TrackEvent{TrackEvent::Rtcp{*packets}});
    }
    schedule_rtcp();
  }

  struct Receiver {
    std::string mid;
    std::shared_ptr<TrackRemote> track;
    std::optional<NegotiatedMedia> media;  // set once the pair of descriptions is applied
  };

  Receiver* route_for(const RtpPacket& packet) {
    Receiver* fallback = nullptr;
    for (auto& r : receivers_) {
      if (!r.media) continue;
      const bool known_pt = std::any_of(r.media->codecs.begin(), r.media->codecs.end(),
                                        [&](const NegotiatedCodec& c) { return c.payload_type == packet.header.payload_type; });
      if (!known_pt) continue;
      if (r.track->ssrc() == packet.header.ssrc) return &r;
      if (!fallback) fallback = &r;
    }
    return fallback;
  }

  StreamInfo stream_info(uint32_t ssrc, const NegotiatedMedia& media) const {
    const auto& codec = media.codecs.front();
    StreamInfo info;
    info.ssrc = ssrc;
    info.payload_type = codec.payload_type;
    info.mime_type = codec.capability.mime_type;
    info.clock_rate = codec.capability.clock_rate;
    info.channels = codec.capability.channels;
    info.rtcp_feedback = codec.capability.rtcp_feedback;
    for (const auto& x : media.extensions) {
      if (x.uri == kTransportCcUri && x.id > 0 && x.id < 256) info.transport_cc_extension_id = static_cast<uint8_t>(x.id);
    }
    return info;
  }

  // --- negotiation --------------------------------------------------------------------------

  Status check_remote(const sdp::SessionDescription& d) {
    const auto* t = bundle_transport_section(d);
    if (!t) return Status{};  // every section refused: nothing to connect
    if (!t->ice_ufrag || !t->ice_pwd) return fail_other("remote description has no ICE credentials");
    if (!t->fingerprint) return fail_other("remote description has no DTLS fingerprint");
    std::string algorithm = t->fingerprint->algorithm;
    std::transform(algorithm.begin(), algorithm.end(), algorithm.begin(), [](unsigned char c) { return std::tolower(c); });
    if (algorithm != "sha-256") {
      return fail(
          Error::named(ErrorCode::UnsupportedFingerprintAlgorithm, {{"algorithm", quote(t->fingerprint->algorithm)}}));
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
      const bool known = std::any_of(receivers_.begin(), receivers_.end(), [&](const Receiver& r) { return r.mid == *m.mid; });
      if (known) continue;
      std::string stream_id = m.msids.empty() ? "" : m.msids.front().stream_id;
      std::string track_id = m.msids.empty() ? "" : m.msids.front().track_id;
      std::optional<uint32_t> ssrc;
      if (!m.ssrcs.empty()) ssrc = m.ssrcs.front().ssrc;
      auto track = std::make_shared<TrackRemote>(strand_, track_id, stream_id, ssrc);
      receivers_.push_back({*m.mid, track, std::nullopt});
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
      if (t.track && n->send && std::find(bound_tracks_.begin(), bound_tracks_.end(), t.track.get()) == bound_tracks_.end()) {
        // Once: binding again would reset the sender report's counts and list the track twice.
        bind_sender(*t.track, *n);
      }
      for (auto& r : receivers_) {
        if (r.mid != t.mid) continue;
        r.media = *n;
        if (!r.track->ssrc() && n->remote_ssrc) r.track->set_ssrc(*n->remote_ssrc);
      }
    }

    // Transports, once per connection.
    if (!dtls_) {
      const auto* ours = bundle_transport_section(local);
      const bool client = local_is_offer ? transport->setup == "passive"
                                         : (ours && ours->setup == "active");
      std::weak_ptr<Core> weak = weak_from_this();
      DtlsTransport::Events events;
      events.send = [weak](std::span<const uint8_t> record) {
        if (auto self = weak.lock(); self && self->ice_) (void)self->ice_->send(record);
      };
      events.on_connected = [weak](SrtpKeyMaterial keys) {
        if (auto self = weak.lock()) self->on_dtls_connected(std::move(keys));
      };
      events.on_failed = [weak](Error) {
        if (auto self = weak.lock()) self->on_dtls_failed();
      };
      events.on_closed = [weak] {
        if (auto self = weak.lock()) self->on_dtls_closed();
      };
      auto dtls = DtlsTransport::create(strand_, certificate_, client ? DtlsRole::Client : DtlsRole::Server,
                                        transport->fingerprint->value, std::move(events));
      if (!dtls) return fail(dtls.error());
      dtls_ = std::move(*dtls);
      dtls_client_ = client;
      if (!client) dtls_->start();
      for (auto& record : early_dtls_) dtls_->handle_datagram(record);
      early_dtls_.clear();

      ice_->set_controlling(local_is_offer);
      std::vector<std::string> candidates;
      for (const auto& c : transport->candidates) {
        if (c.component == 1) candidates.push_back(c.to_value());
      }
      if (auto started = ice_->set_remote({*transport->ice_ufrag, *transport->ice_pwd}, candidates); !started) {
        return started;
      }
      checks_started_ = true;
      update_connection_state();
    }
    return Status{};
  }

  void bind_sender(TrackLocalStaticRtp& track, const NegotiatedMedia& n) {
    SenderBinding binding;
    binding.sink = std::static_pointer_cast<RtpSink>(shared_from_this());
    for (const auto& c : n.codecs) {
      binding.payload_types.insert(c.payload_type);
      binding.payload_types.insert(c.registered_payload_type);
      if (c.registered_payload_type != c.payload_type) wire_payload_type_[c.registered_payload_type] = c.payload_type;
    }
    for (const auto& x : n.extensions) {
      if (x.id > 0 && x.id < 256) binding.extension_ids.insert(static_cast<uint8_t>(x.id));
    }
    for (const auto& e : track.info().encodings) chain_.bind_local_stream(stream_info(e.ssrc, n));
    track.bind(std::move(binding));
    bound_tracks_.push_back(&track);
  }

  // The table has already admitted it.
  Status rollback() {
    pending_local_.reset();
    pending_remote_.reset();
    set_signaling(SignalingState::Stable);
    return Status{};
  }

  // --- transports' events -------------------------------------------------------------------

  void on_local_candidate(std::string value) {
    local_candidates_.push_back(value);
    if (gathering_reported_) report_candidate(value);
  }

  void on_gathering_done() {
    gathering_done_ = true;
    if (gathering_reported_) report_gathering_complete();
  }

  void start_gathering_reports() {
    if (gathering_reported_) return;
    gathering_reported_ = true;
    set_gathering(IceGatheringState::Gathering);
    for (const auto& c : local_candidates_) report_candidate(c);
    if (gathering_done_) report_gathering_complete();
  }

  void report_candidate(const std::string& value) {
    IceCandidate c{"candidate:" + value, transceivers_.empty() ? "0" : transceivers_.front().mid, 0};
    notify([c](PeerConnectionEventHandler& h) { return h.on_ice_candidate(c); });
  }

  void report_gathering_complete() {
    notify([](PeerConnectionEventHandler& h) { return h.on_ice_candidate(std::nullopt); });
    set_gathering(IceGatheringState::Complete);
  }

  void on_ice_state(IceState state) {
    if (closed_) return;
    IceConnectionState next = ice_state_;
    switch (state) {
      case IceState::New: next = IceConnectionState::New; break;
      case IceState::Checking: next = IceConnectionState::Checking; break;
      case IceState::Connected: next = IceConnectionState::Connected; break;
      case IceState::Completed: next = IceConnectionState::Completed; break;
      case IceState::Failed: next = IceConnectionState::Failed; break;
      case IceState::Disconnected: next = IceConnectionState::Disconnected; break;
      case IceState::Closed: next = IceConnectionState::Closed; break;
    }
    if (next != ice_state_) {
      ice_state_ = next;
      notify([next](PeerConnectionEventHandler& h) { return h.on_ice_connection_state_change(next); });
    }
    const bool usable = next == IceConnectionState::Connected || next == IceConnectionState::Completed;
    if (usable && dtls_ && dtls_client_ && !dtls_started_) {
      dtls_started_ = true;
      dtls_->start();
    }
    update_connection_state();
  }

  void on_dtls_connected(SrtpKeyMaterial keys) {
    // Installed here, synchronously: the next datagram on the strand may already be SRTP.
    auto out = SrtpSession::create(keys.profile, keys.local_key_salt, SrtpSession::Direction::Outbound);
    auto in = SrtpSession::create(keys.profile, keys.remote_key_salt, SrtpSession::Direction::Inbound);
    if (!out || !in) {
      on_dtls_failed();
      return;
    }
    srtp_out_.emplace(std::move(*out));
    srtp_in_.emplace(std::move(*in));
    dtls_connected_ = true;
    srtp_ready_.cancel();
    update_connection_state();
    schedule_rtcp();
  }

  void on_dtls_failed() {
    dtls_failed_ = true;
    srtp_ready_.cancel();
    update_connection_state();
  }

  void on_dtls_closed() {
    // The peer closed its side: its media is over.
    for (auto& r : receivers_) r.track->close();
  }

  void update_connection_state() {
    if (closed_) return;
    PeerConnectionState next;
    if (ice_state_ == IceConnectionState::Failed || dtls_failed_) {
      next = PeerConnectionState::Failed;
    } else if (ice_state_ == IceConnectionState::Disconnected) {
      next = PeerConnectionState::Disconnected;
    } else if ((ice_state_ == IceConnectionState::Connected || ice_state_ == IceConnectionState::Completed) &&
               dtls_connected_) {
      next = PeerConnectionState::Connected;
    } else if (checks_started_) {
      next = PeerConnectionState::Connecting;
    } else {
      next = PeerConnectionState::New;
    }
    if (next == pc_state_) return;
    pc_state_ = next;
    notify([next](PeerConnectionEventHandler& h) { return h.on_peer_connection_state_change(next); });
  }

  // --- helpers ------------------------------------------------------------------------------

  void set_signaling(SignalingState s) {
    if (s == signaling_) return;
    signaling_ = s;
    notify([s](PeerConnectionEventHandler& h) { return h.on_signaling_state_change(s); });
  }

  void set_gathering(IceGatheringState s) {
    if (s == gathering_state_) return;
    gathering_state_ = s;
    notify([s](PeerConnectionEventHandler& h) { return h.on_ice_gathering_state_change(s); });
  }

  // The handler's task runs on the strand after what is running now, in the order of the calls.
  // Posted, not spawned here: co_spawn from inside the strand runs the task at once, so a handler
  // that called back into the connection would find the current operation half done.
  template <class Fn>
  void notify(Fn fn) {
    if (!handler_ || closed_) return;
    asio::post(strand_, [weak = weak_from_this(), fn] {
      auto self = weak.lock();
      if (!self || !self->handler_) return;  // dropped or closed since: no further events
      asio::co_spawn(self->strand_, [h = self->handler_, fn]() -> asio::awaitable<void> { co_await fn(*h); },
                     asio::detached);
    });
  }

  std::string next_mid() { return std::to_string(mid_counter_++); }

  SessionIdentity next_identity() {
    auto id = identity_;
    identity_.session_version++;
    return id;
  }

  LocalTransport local_transport(std::string setup) const {
    return {ice_ufrag_, ice_pwd_, certificate_->fingerprint_sha256(), std::move(setup), local_candidates_,
            gathering_reported_ && gathering_done_};
  }

  void shutdown() {
    closed_ = true;
    rtcp_timer_.cancel();
    srtp_ready_.cancel();
    for (auto* t : bound_tracks_) t->unbind();
    bound_tracks_.clear();
    for (auto& r : receivers_) r.track->close();
    if (ice_) ice_->close();
  }

  Strand strand_;
  MediaEngine engine_;
  InterceptorChain chain_;
  std::shared_ptr<PeerConnectionEventHandler> handler_;
  std::vector<asio::ip::udp::endpoint> binds_;
  std::optional<asio::ip::udp::endpoint> stun_;

  std::shared_ptr<const Certificate> certificate_;
  std::unique_ptr<IceTransport> ice_;
  std::unique_ptr<DtlsTransport> dtls_;
  std::optional<SrtpSession> srtp_out_;
  std::optional<SrtpSession> srtp_in_;
  std::vector<std::vector<uint8_t>> early_dtls_;
  std::string ice_ufrag_;
  std::string ice_pwd_;
  std::vector<std::string> local_candidates_;
  bool gathering_done_ = false;
  bool gathering_reported_ = false;
  bool checks_started_ = false;
  bool dtls_client_ = false;
  bool dtls_started_ = false;
  bool dtls_connected_ = false;
  bool dtls_failed_ = false;
  bool closed_ = false;

  SessionIdentity identity_;
  unsigned mid_counter_ = 0;
  std::vector<LocalTransceiver> transceivers_;
  std::vector<Receiver> receivers_;
  std::vector<TrackLocalStaticRtp*> bound_tracks_;
  std::map<uint8_t, uint8_t> wire_payload_type_;
  std::set<uint32_t> bound_remote_ssrcs_;

  std::optional<sdp::SessionDescription> pending_local_, current_local_, pending_remote_, current_remote_;
  SdpType pending_local_type_ = SdpType::Offer;
  SdpType current_local_type_ = SdpType::Offer;

  SignalingState signaling_ = SignalingState::Stable;
  IceConnectionState ice_state_ = IceConnectionState::New;
  IceGatheringState gathering_state_ = IceGatheringState::New;
  PeerConnectionState pc_state_ = PeerConnectionState::New;

  asio::steady_timer rtcp_timer_;
  bool rtcp_armed_ = false;
  std::chrono::steady_clock::time_point rtcp_deadline_{};
  asio::steady_timer srtp_ready_;
  std::vector<uint8_t> send_buffer_;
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
  return asio::co_spawn(core->strand(), [core, f = std::move(f)]() { return f(*core); }, asio::use_awaitable);
}
}  // namespace

asio::awaitable<Result<std::shared_ptr<RtpSender>>> PeerConnection::add_track(std::shared_ptr<TrackLocalStaticRtp> track) {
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
  auto op = on_strand(core_, [](detail::Core& c) -> asio::awaitable<PeerConnectionState> {
    co_return c.connection_state();
  });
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
  std::string port;
};

Result<StunUrl> parse_stun_url(const std::string& url) {
  constexpr std::string_view scheme = "stun:";
  if (url.rfind(scheme, 0) != 0) {
    return fail(Error::named(ErrorCode::UnsupportedIceServerUrl, {{"url", quote(url)}}));
  }
  std::string rest = url.substr(scheme.size());
  StunUrl out{rest, "3478"};
  if (auto colon = rest.rfind(':'); colon != std::string::npos) {
    out.host = rest.substr(0, colon);
    out.port = rest.substr(colon + 1);
    unsigned port = 0;
    auto [p, ec] = std::from_chars(out.port.data(), out.port.data() + out.port.size(), port);
    if (ec != std::errc{} || p != out.port.data() + out.port.size() || port == 0 || port > 65535) {
      return fail(Error::named(ErrorCode::InvalidIceServerUrl, {{"url", quote(url)}}));
    }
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
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
      return fail(Error::named(ErrorCode::InterfaceListUnavailable, {{"errno", std::to_string(errno)}}));
    }
    std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> owner(list, &freeifaddrs);
    for (auto* i = list; i; i = i->ifa_next) {
      if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP)) continue;
      const auto* in = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
      asio::ip::address_v4 a(ntohl(in->sin_addr.s_addr));
      const auto bytes = a.to_bytes();
      if (a.is_loopback() || (bytes[0] == 169 && bytes[1] == 254)) continue;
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
      // A name that does not resolve only costs the server-reflexive candidates. Resolved in
      // place: Asio's asynchronous resolver runs getaddrinfo on a thread of its own, and nothing
      // else of the connection runs before it is built.
      asio::ip::udp::resolver resolver(*executor);
      asio::error_code ec;
      const auto results = resolver.resolve(asio::ip::udp::v4(), parsed->host, parsed->port, ec);
      if (!ec && !results.empty()) stun = results.begin()->endpoint();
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
