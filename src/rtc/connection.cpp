/*
 * Runs one peer connection from offer and answer to media. Descriptions pass admit(), which checks
 * the signaling state and parses; the two setters then move them between the pending and current
 * slots, and apply() binds the media and connects the transport chain. Datagrams and timeouts go
 * into the chain, whose events take_chain_events() hands to the router or to the caller's queue,
 * where the router's own outputs land too. The caller polls transmits, events and the next
 * deadline, and must keep doing so after close() to get the last of them.
 */
#include "rtc/connection.hpp"

#include <algorithm>
#include <utility>

#include "rtc/base/polled.hpp"
#include "rtc/base/random.hpp"
#include "rtc/sdp/sdp.hpp"
#include "rtc/signaling.hpp"

namespace rtc {

namespace {

// Callers that return another result type lift the Error out of this Status and wrap it again.
Status closed_error() { return fail(Error::wrapped(ErrorCode::InvalidState, "peer connection is closed")); }

}  // namespace

SessionIdentity random_session_identity() {
  SessionIdentity identity;
  // The mask clears the top two bits, which leaves values from 0 to 2^62 - 1.
  identity.session_id = random::u64() & 0x3fffffffffffffffULL;  // positive in a signed 64-bit reader too
  identity.session_version = 1;
  identity.cname = random::token(16, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");
  return identity;
}

Result<std::unique_ptr<Connection>> Connection::create(MediaEngine engine, InterceptorChain interceptors,
                                                       const IceConfig& ice, SessionIdentity identity, Instant now) {
  auto chain = TransportChain::create(ice, now);
  if (!chain) return fail(chain.error());
  std::unique_ptr<Connection> c(
      new Connection(std::move(engine), std::move(*chain), std::move(interceptors), std::move(identity)));
  // Events the chain queued while it was being created move to this queue now, ahead of those from
  // later calls.
  c->take_chain_events();
  return c;
}

Connection::Connection(MediaEngine engine, std::unique_ptr<TransportChain> chain, InterceptorChain interceptors,
                       SessionIdentity identity)
    : engine_(std::move(engine)),
      chain_(std::move(chain)),
      router_(std::move(interceptors), chain_.get()),
      identity_(std::move(identity)) {}

// --- commands ---------------------------------------------------------------------------------

Result<LocalTrackId> Connection::add_track(MediaStreamTrackInfo info) {
  if (closed()) return fail(closed_error().error());
  const auto kind = info.kind;
  const LocalTrackId id = next_track_id_++;
  LocalTrack track{id, std::move(info)};
  // A transceiver of the same kind without a track is filled before a new one is made, so the
  // description does not grow by a section it can do without. A new one has an empty mid until
  // create_offer() or an applied answer gives it one.
  auto free = std::find_if(transceivers_.begin(), transceivers_.end(),
                           [&](const LocalTransceiver& t) { return !t.track && t.kind == kind; });
  if (free != transceivers_.end()) {
    free->track = std::move(track);
    free->direction = RtpTransceiverDirection::Sendrecv;
  } else {
    transceivers_.push_back({"", kind, RtpTransceiverDirection::Sendrecv, std::move(track)});
  }
  emit(conn::NegotiationNeeded{});
  return id;
}

Result<SessionDescription> Connection::create_offer() {
  if (closed()) return fail(closed_error().error());
  // Only transceivers without a mid get one. It stays with them even if this offer is never
  // applied, so a later offer names the same sections the same way.
  for (auto& transceiver : transceivers_) {
    if (transceiver.mid.empty()) transceiver.mid = next_mid();
  }
  auto model = build_offer(engine_, next_identity(), transceivers_, local_transport(DtlsSetup::Actpass));
  return SessionDescription{SdpType::Offer, sdp::write(model)};
}

Result<SessionDescription> Connection::create_answer() {
  if (closed()) return fail(closed_error().error());
  // A provisional answer leaves the remote offer pending, so the final answer can still be built
  // from it.
  if (!pending_remote_ ||
      (signaling_ != SignalingState::HaveRemoteOffer && signaling_ != SignalingState::HaveLocalPranswer)) {
    return fail(Error::wrapped(ErrorCode::InvalidState, "an answer needs a remote offer"));
  }
  const auto* transport = bundle_transport_section(*pending_remote_);
  // Takes the role the peer left open: an active peer gets passive, while an actpass or passive
  // one gets active, and so does an offer without a usable transport section.
  const bool peer_is_client = transport && dtls_setup(*transport) == DtlsSetup::Active;
  auto model = build_answer(engine_, next_identity(), *pending_remote_, transceivers_,
                            local_transport(peer_is_client ? DtlsSetup::Passive : DtlsSetup::Active));
  return SessionDescription{SdpType::Answer, sdp::write(model)};
}

// The steps either description takes first: refused once closed or out of turn, a rollback
// done here, anything else parsed.
Result<Connection::Admitted> Connection::admit(DescriptionSource source, const SessionDescription& d) {
  if (closed()) return fail(closed_error().error());
  // Only computed here. The callers set the state once parsing has succeeded, so a malformed
  // description leaves signaling where it was.
  auto next = next_signaling_state(signaling_, source, d.type);
  if (!next) return fail(next.error());
  if (d.type == SdpType::Rollback) {
    rollback();
    // The empty description tells the caller that the rollback is complete and that nothing is
    // left to apply.
    return Admitted{*next, std::nullopt};
  }
  auto parsed = sdp::parse(d.sdp);
  if (!parsed) return fail(parsed.error());
  return Admitted{*next, std::move(*parsed)};
}

Status Connection::set_local_description(Instant now, const SessionDescription& d) {
  auto admitted = admit(DescriptionSource::Local, d);
  if (!admitted) return fail(admitted.error());
  if (!admitted->description) return Status{};
  const auto next = admitted->next;
  auto& parsed = *admitted->description;
  switch (d.type) {
    case SdpType::Offer:
      pending_local_ = std::move(parsed);
      pending_local_type_ = SdpType::Offer;
      // Set before the chain reports, so that the signaling change stands in the event queue ahead
      // of the gathering events and candidates.
      set_signaling(next);
      chain_->report_gathering();
      take_chain_events();
      return Status{};
    case SdpType::Pranswer:
    case SdpType::Answer: {
      const bool final = d.type == SdpType::Answer;
      // The answer's mids go to the transceivers only now that it is applied.
      match_answer_transceivers(engine_, *pending_remote_, transceivers_);
      if (final) {
        // A final answer settles the round: it becomes the current local description and the offer
        // it answers the current remote one.
        current_local_ = std::move(parsed);
        current_local_type_ = SdpType::Answer;
        pending_local_.reset();
        current_remote_ = std::move(pending_remote_);
        // Moving from an optional leaves it holding a value, so only the reset makes the slot read
        // as empty.
        pending_remote_.reset();
      } else {
        // The remote offer stays in its pending slot here, as the final answer is still to be
        // matched against it.
        pending_local_ = std::move(parsed);
        pending_local_type_ = SdpType::Pranswer;
      }
      set_signaling(next);
      chain_->report_gathering();
      take_chain_events();
      // parsed has been moved from by now, so the pair is read from the slots it went to.
      const auto& local = final ? *current_local_ : *pending_local_;
      const auto& remote = final ? *current_remote_ : *pending_remote_;
      // False because the remote side made the offer; apply() reads the DTLS roles by it.
      return apply(now, local, remote, false);
    }
    default:
      break;
  }
  return Status{};  // the table admits no other type
}

Status Connection::set_remote_description(Instant now, const SessionDescription& d) {
  auto admitted = admit(DescriptionSource::Remote, d);
  if (!admitted) return fail(admitted.error());
  if (!admitted->description) return Status{};
  const auto next = admitted->next;
  auto& parsed = *admitted->description;
  // Comes before the slots or the state change, so a refused description leaves the negotiation as
  // it was.
  if (auto usable = check_remote(parsed); !usable) return usable;

  if (d.type == SdpType::Offer) {
    // The answering side fetches the SRTP ciphers now, before its answer exists, so that no check of the
    // peer ever waits behind it; errors surface again when the sessions are made.
    (void)SrtpSession::prepare();
    pending_remote_ = std::move(parsed);
    set_signaling(next);
    // No local answer exists yet to negotiate against, so the tracks are announced from the
    // offer's directions alone.
    announce_remote_tracks(*pending_remote_, nullptr);
    return Status{};
  }
  if (d.type == SdpType::Pranswer) {
    // A provisional answer is only stored. Tracks are announced and the transport connects when
    // the final answer comes.
    pending_remote_ = std::move(parsed);
    set_signaling(next);
    return Status{};
  }
  current_remote_ = std::move(parsed);
  pending_remote_.reset();
  current_local_ = std::move(pending_local_);
  // A remote answer can only settle an offer of ours, so the type is fixed.
  current_local_type_ = SdpType::Offer;
  pending_local_.reset();
  set_signaling(next);
  // The receivers are added to the router before apply() passes it the negotiated sections and
  // connects the transport.
  announce_remote_tracks(*current_remote_, &*current_local_);
  return apply(now, *current_local_, *current_remote_, true);
}

std::optional<LocalDescription> Connection::local_description() const {
  // The pending description wins over the current one, and the type below is chosen by the same
  // test.
  const std::optional<sdp::SessionDescription>* model = pending_local_ ? &pending_local_ : &current_local_;
  if (!*model) return std::nullopt;
  // Candidates go into a copy. The stored model stays as it was applied, and each call writes
  // those gathered up to now.
  auto copy = **model;
  const bool complete = chain_->candidates_complete();
  set_candidates(copy, chain_->local_candidates(), complete);
  return LocalDescription{
      SessionDescription{pending_local_ ? pending_local_type_ : current_local_type_, sdp::write(copy)},
      complete && pending_local_ && pending_local_type_ == SdpType::Offer};
}

void Connection::send_rtp(Instant now, RtpPacket packet) {
  if (closed()) return;
  router_.send_rtp(now, std::move(packet));
}

Status Connection::write_rtcp(const std::vector<RtcpPacket>& packets) {
  if (closed()) return fail(Error::wrapped(ErrorCode::InvalidState, "write_rtcp on a closed connection"));
  return router_.write_rtcp(packets);
}

Status Connection::write_raw_rtcp(std::vector<uint8_t> compound) {
  // Being open is not enough here: the chain must also hold its keys before a raw compound is
  // accepted.
  if (closed() || !chain_->keyed()) {
    return fail(Error::wrapped(ErrorCode::InvalidState, "write_raw_rtcp before the keys or after the close"));
  }
  chain_->send_rtcp(compound);
  return {};
}

void Connection::close() {
  if (closed()) return;
  // Done while the connection still counts as open: the DTLS close is queued, its events are
  // taken, and only then does shutdown() stop the chain.
  chain_->close_dtls();
  take_chain_events();
  // The close_notify leaves after the chain has stopped.
  while (auto t = chain_->poll_transmit()) last_words_.push_back(std::move(*t));
  shutdown();
}

void Connection::stop() {
  if (closed()) return;
  shutdown();
}

void Connection::shutdown() {
  // Assigned directly, so closing queues no SignalingStateChange event as set_signaling() would.
  signaling_ = SignalingState::Closed;
  // The list is read before the router stops, so each sender bound up to this point gets its
  // SenderUnbound event.
  for (const auto id : router_.bound_senders()) emit(conn::SenderUnbound{id});
  router_.stop();
  take_router_outputs();
  chain_->stop();
}

// --- input ------------------------------------------------------------------------------------

void Connection::handle_datagram(Instant now, std::size_t socket, const SocketAddress& from,
                                 std::span<const uint8_t> datagram) {
  if (closed()) return;
  chain_->handle_datagram(now, socket, from, datagram);
  take_chain_events();
}

void Connection::handle_payload(Instant now, std::vector<uint8_t> datagram) {
  if (closed()) return;
  chain_->handle_payload(now, std::move(datagram));
  take_chain_events();
}

void Connection::handle_timeout(Instant now) {
  if (closed()) return;
  // The chain goes first, so that packets it releases reach the router before the router's own
  // timers run.
  chain_->handle_timeout(now);
  take_chain_events();
  router_.handle_timeout(now);
  take_router_outputs();
}

// --- output -----------------------------------------------------------------------------------

std::optional<ice::Transmit> Connection::poll_transmit() {
  // Not barred by closed(): the packets saved by close() must still be fetched afterwards, and
  // they go ahead of anything the chain holds.
  if (auto t = take_front(last_words_)) return t;
  return chain_->poll_transmit();
}

std::optional<ConnectionEvent> Connection::poll_event() { return take_front(events_); }

std::optional<Connection::TimePoint> Connection::next_deadline() const {
  // A closed connection has no deadline, in keeping with handle_timeout(), which then does
  // nothing.
  if (closed()) return std::nullopt;
  return earlier(chain_->next_deadline(), router_.next_deadline());
}

ConnectionStats Connection::stats() const {
  ConnectionStats out;
  out.transport = chain_->stats();
  // A null pointer leaves the ICE part at its default.
  if (const auto* ice = chain_->ice_stats()) out.ice = *ice;
  out.media = router_.stats();
  return out;
}

// --- negotiation ------------------------------------------------------------------------------

Status Connection::check_remote(const sdp::SessionDescription& d) {
  // apply() reads the credentials and the fingerprint of this same section without testing them
  // again, so whatever it dereferences has to be checked here.
  const auto* t = bundle_transport_section(d);
  if (!t) return Status{};  // every section refused: nothing to connect
  if (!t->ice_ufrag || !t->ice_pwd) return fail_other("remote description has no ICE credentials");
  if (t->fingerprints.empty()) return fail_other("remote description has no DTLS fingerprint");
  if (!checked_fingerprint(*t)) {
    // front() is valid because the list was found non-empty above. Only the first algorithm is
    // named, even when several were offered.
    return fail(Error::named(ErrorCode::UnsupportedFingerprintAlgorithm,
                             {{"algorithm", quote(t->fingerprints.front().algorithm)}}));
  }
  return Status{};
}

// Announces a track for every remote audio section that sends to us, as soon as the remote
// description is applied: both sides start sending only once they hold the other's track.
void Connection::announce_remote_tracks(const sdp::SessionDescription& remote, const sdp::SessionDescription* local) {
  for (const auto& m : remote.media) {
    if (m.kind != "audio" || m.rejected() || !m.mid) continue;
    // The direction is written from the peer's side, so its sendrecv and sendonly are the ones
    // that bring us media.
    const auto d = m.effective_direction();
    if (d != sdp::Direction::SendRecv && d != sdp::Direction::SendOnly) continue;
    if (local) {
      // With both descriptions at hand the settled result decides too: a section the peer would
      // send but we do not receive is passed over.
      auto n = negotiate(engine_, *m.mid, *local, remote, true);
      if (!n || !n->receive) continue;
    }
    // A mid that already has a receiver was announced in an earlier round, and announcing it again
    // would give the caller a second track.
    if (router_.has_receiver(*m.mid)) continue;
    conn::RemoteTrack track{*m.mid, m.msids.empty() ? "" : m.msids.front().track_id,
                            m.msids.empty() ? "" : m.msids.front().stream_id, std::nullopt};
    // Without an ssrc line the value stays empty, and the receiver is added with the mid alone to
    // go by.
    if (!m.ssrcs.empty()) track.ssrc = m.ssrcs.front().ssrc;
    router_.add_receiver(*m.mid, track.ssrc);
    emit(std::move(track));
  }
}

Status Connection::apply(Instant now, const sdp::SessionDescription& local, const sdp::SessionDescription& remote,
                         bool local_is_offer) {
  const auto* transport = bundle_transport_section(remote);
  if (!transport) return Status{};

  // Media: bind senders and receivers to what the pair settled.
  for (auto& t : transceivers_) {
    // Without a mid there is no section in either description to look up.
    if (t.mid.empty()) continue;
    auto n = negotiate(engine_, t.mid, local, remote, local_is_offer);
    if (!n) continue;
    if (t.track && n->send && !router_.is_bound(t.track->id)) {
      // Once: binding again would reset the sender report's counts and list the track twice.
      emit(conn::SenderBound{t.track->id, router_.bind_sender(*t.track, *n)});
    }
    // Runs in every round, also for senders bound earlier, so the router hears of each section's
    // new outcome.
    router_.negotiated(t.mid, *n);
    take_router_outputs();
  }

  // Transports, once per connection.
  if (chain_->connecting()) return Status{};
  const auto* ours = bundle_transport_section(local);
  // The answer decides the DTLS role. If we offered, the peer's answer is read and its passive
  // makes us the client; if we answered, our own active does. With our offer at actpass and an
  // answer of active, the peer is the client and we are the server.
  const bool client =
      local_is_offer ? dtls_setup(*transport) == DtlsSetup::Passive : (ours && dtls_setup(*ours) == DtlsSetup::Active);
  // ICE itself passes over the candidates it cannot use.
  const RemoteTransport peer{
      {*transport->ice_ufrag, *transport->ice_pwd}, *checked_fingerprint(*transport), transport->candidates};
  auto connected = chain_->connect(now, peer, client ? DtlsRole::Client : DtlsRole::Server, local_is_offer);
  take_chain_events();
  return connected;
}

// The table has already admitted it.
void Connection::rollback() {
  // The current pair is left alone, so the connection falls back to what was last agreed. Mids
  // already given to transceivers are kept.
  pending_local_.reset();
  pending_remote_.reset();
  set_signaling(SignalingState::Stable);
}

// --- events -----------------------------------------------------------------------------------

// After every call into the chain: media goes to the router at once, so that what it queues
// leaves with the driver's next flush, and what it makes for the remote tracks joins the events
// in place.
void Connection::take_chain_events() {
  // Takes what earlier router calls left behind, such as send_rtp(), which does not drain the
  // router itself; those outputs then come before the chain's new events.
  take_router_outputs();
  while (auto e = chain_->poll_event()) {
    if (auto* c = std::get_if<chain::LocalCandidate>(&*e)) {
      // to_value() leaves the prefix out, so it is added here. The candidate is filed under the
      // first transceiver's mid, or "0" while there are no transceivers.
      IceCandidate candidate{"candidate:" + c->candidate.to_value(),
                             transceivers_.empty() ? "0" : transceivers_.front().mid, 0};
      emit(conn::IceCandidateFound{std::move(candidate)});
    } else if (std::holds_alternative<chain::CandidatesEnd>(*e)) {
      // An empty candidate marks the end of gathering for the caller.
      emit(conn::IceCandidateFound{std::nullopt});
    } else if (auto* g = std::get_if<chain::GatheringStateChange>(&*e)) {
      emit(*g);
    } else if (auto* i = std::get_if<chain::IceStateChange>(&*e)) {
      emit(*i);
    } else if (auto* p = std::get_if<chain::ConnectionStateChange>(&*e)) {
      emit(*p);
    } else if (auto* rtp = std::get_if<chain::Rtp>(&*e)) {
      router_.on_rtp(rtp->at, std::move(rtp->packet));
    } else if (auto* rtcp = std::get_if<chain::Rtcp>(&*e)) {
      router_.on_rtcp(rtcp->at, std::move(rtcp->packet));
    } else if (auto* closed = std::get_if<chain::PeerClosed>(&*e)) {
      router_.on_peer_closed(closed->at);
    }
    // Drained after each event and not once at the end, so that the router's outputs keep their
    // place among the chain's events.
    take_router_outputs();
  }
}

void Connection::take_router_outputs() {
  while (auto o = router_.poll_track_event()) {
    // Each alternative the router can return must convert to a ConnectionEvent, or this does not
    // compile.
    std::visit([this](auto&& output) { emit(std::forward<decltype(output)>(output)); }, std::move(*o));
  }
}

void Connection::set_signaling(SignalingState s) {
  // Setting the same state again, as a second provisional answer may do, queues no event.
  if (s == signaling_) return;
  signaling_ = s;
  emit(conn::SignalingStateChange{s});
}

void Connection::emit(ConnectionEvent event) { events_.push_back(std::move(event)); }

// --- helpers ----------------------------------------------------------------------------------

SessionIdentity Connection::next_identity() {
  // Copied before the increment, so a random identity gives version 1 to the first description
  // created and 2 to the next, whether or not they are applied.
  auto id = identity_;
  identity_.session_version++;
  return id;
}

// A snapshot for the builders: candidates found later are not in the text already written, and
// local_description() is what adds them.
LocalTransport Connection::local_transport(DtlsSetup setup) const {
  const auto& credentials = chain_->local_credentials();
  return {credentials.ufrag,
          credentials.pwd,
          chain_->fingerprint_sha256(),
          setup,
          chain_->local_candidates(),
          chain_->candidates_complete()};
}

}  // namespace rtc
