#include "rtc/transport_chain.hpp"

#include <algorithm>

#include "rtc/base/polled.hpp"
#include "rtc/transport/demux.hpp"

namespace rtc {

PeerConnectionState connection_state_of(ChainPhase chain, IceConnectionState ice, DtlsPhase dtls) {
  if (chain == ChainPhase::Closed) return PeerConnectionState::Closed;
  if (ice == IceConnectionState::Failed || dtls == DtlsPhase::Failed) return PeerConnectionState::Failed;
  if (ice == IceConnectionState::Disconnected) return PeerConnectionState::Disconnected;
  const bool ice_usable = ice == IceConnectionState::Connected || ice == IceConnectionState::Completed;
  if (ice_usable && dtls == DtlsPhase::Connected) return PeerConnectionState::Connected;
  if (chain == ChainPhase::Checking) return PeerConnectionState::Connecting;
  return PeerConnectionState::New;
}

IceConnectionState to_connection_state(IceState state) {
  switch (state) {
    case IceState::New:
      return IceConnectionState::New;
    case IceState::Checking:
      return IceConnectionState::Checking;
    case IceState::Connected:
      return IceConnectionState::Connected;
    case IceState::Completed:
      return IceConnectionState::Completed;
    case IceState::Failed:
      return IceConnectionState::Failed;
    case IceState::Disconnected:
      return IceConnectionState::Disconnected;
    case IceState::Closed:
      return IceConnectionState::Closed;
  }
  return IceConnectionState::Unspecified;
}

Result<std::unique_ptr<TransportChain>> TransportChain::create(const IceConfig& ice, Instant now) {
  auto chain = std::make_unique<TransportChain>();
  chain->now_ = now;
  if (auto started = chain->start(ice); !started) return fail(started.error());
  return chain;
}

Status TransportChain::start(const IceConfig& ice) {
  auto cert = Certificate::generate();
  if (!cert) return fail(cert.error());
  certificate_ = std::make_shared<const Certificate>(std::move(*cert));
  ice_ = std::make_unique<IceTransport>(ice, now_.mono);
  credentials_ = ice_->local_credentials();
  auto gathering = ice_->gather(now_.mono);
  pump_ice();
  return gathering;
}

// The ICE agent's events, as they came.
void TransportChain::pump_ice() {
  while (ice_ && phase_ != ChainPhase::Closed) {
    auto e = ice_->poll_event();
    if (!e) return;
    if (auto* c = std::get_if<ice::LocalCandidateEvent>(&*e)) {
      on_local_candidate(std::move(c->candidate));
    } else if (std::holds_alternative<ice::GatheringDoneEvent>(*e)) {
      on_gathering_done();
    } else if (auto* s = std::get_if<ice::StateEvent>(&*e)) {
      on_ice_state(s->state);
    }
  }
}

// --- gathering --------------------------------------------------------------------------------

void TransportChain::on_local_candidate(Candidate candidate) {
  local_candidates_.push_back(std::move(candidate));
  if (gathering_ != IceGatheringState::New) events_.emplace_back(chain::LocalCandidate{local_candidates_.back()});
}

void TransportChain::on_gathering_done() {
  gathering_phase_ = GatheringPhase::Done;
  if (gathering_ != IceGatheringState::New) report_gathering_complete();
}

void TransportChain::report_gathering() {
  if (gathering_ != IceGatheringState::New) return;
  set_gathering(IceGatheringState::Gathering);
  for (const auto& c : local_candidates_) events_.emplace_back(chain::LocalCandidate{c});
  if (gathering_phase_ == GatheringPhase::Done) report_gathering_complete();
}

void TransportChain::report_gathering_complete() {
  events_.emplace_back(chain::CandidatesEnd{});
  set_gathering(IceGatheringState::Complete);
}

void TransportChain::set_gathering(IceGatheringState state) {
  if (state == gathering_) return;
  gathering_ = state;
  events_.emplace_back(chain::GatheringStateChange{state});
}

// --- connecting -------------------------------------------------------------------------------

Status TransportChain::connect(Instant now, const RemoteTransport& remote, DtlsRole role, bool controlling) {
  now_ = now;
  auto dtls = DtlsTransport::create(certificate_, role, remote.fingerprint);
  if (!dtls) return fail(dtls.error());
  dtls_ = std::move(*dtls);
  if (role == DtlsRole::Client) {
    dtls_phase_ = DtlsPhase::AwaitingIce;
  } else {
    dtls_phase_ = DtlsPhase::Handshaking;
    dtls_->start(now_.mono);
    pump_dtls();
  }
  for (auto& record : early_dtls_) {
    dtls_->handle_datagram(now_.mono, record);
    pump_dtls();
  }
  early_dtls_.clear();

  ice_->set_controlling(controlling);
  if (auto started = ice_->set_remote(now_.mono, remote.ice, remote.candidates); !started) return started;
  phase_ = ChainPhase::Checking;
  update_connection_state();
  pump_ice();
  return Status{};
}

void TransportChain::on_ice_state(IceState state) {
  if (phase_ == ChainPhase::Closed) return;
  const auto next = to_connection_state(state);
  if (next != ice_state_) {
    ice_state_ = next;
    events_.emplace_back(chain::IceStateChange{next});
  }
  const bool usable = next == IceConnectionState::Connected || next == IceConnectionState::Completed;
  if (usable && dtls_phase_ == DtlsPhase::AwaitingIce) {
    dtls_phase_ = DtlsPhase::Handshaking;
    dtls_->start(now_.mono);
    pump_dtls();
  }
  update_connection_state();
}

// What DTLS queued in the call just made: the records go to ICE, and the keys are installed
// before the call that made them returns, so that the next datagram may be SRTP.
void TransportChain::pump_dtls() {
  if (!dtls_) return;
  while (auto record = dtls_->poll_transmit()) send(*record);
  while (dtls_) {
    auto e = dtls_->poll_event();
    if (!e) return;
    if (auto* c = std::get_if<dtls::Connected>(&*e)) {
      on_dtls_connected(c->keys);
    } else if (auto* f = std::get_if<dtls::Failed>(&*e)) {
      on_dtls_failed(std::move(f->cause));
    } else if (std::holds_alternative<dtls::Closed>(*e)) {
      events_.emplace_back(chain::PeerClosed{now_});
    }
  }
}

void TransportChain::on_dtls_connected(const SrtpKeyMaterial& keys) {
  // Installed here, synchronously: the next datagram on the strand may already be SRTP.
  auto out = SrtpSession::create(keys.profile, keys.local_key_salt, SrtpSession::Direction::Outbound);
  auto in = SrtpSession::create(keys.profile, keys.remote_key_salt, SrtpSession::Direction::Inbound);
  if (!out || !in) {
    on_dtls_failed(!out ? std::move(out.error()) : std::move(in.error()));
    return;
  }
  srtp_out_.emplace(std::move(*out));
  srtp_in_.emplace(std::move(*in));
  dtls_phase_ = DtlsPhase::Connected;
  update_connection_state();
}

void TransportChain::on_dtls_failed(Error cause) {
  if (!stats_.dtls_failure) stats_.dtls_failure = std::move(cause);
  dtls_phase_ = DtlsPhase::Failed;
  update_connection_state();
}

void TransportChain::update_connection_state() {
  if (phase_ == ChainPhase::Closed) return;
  const auto next = connection_state_of(phase_, ice_state_, dtls_phase_);
  if (next == connection_state_) return;
  connection_state_ = next;
  events_.emplace_back(chain::ConnectionStateChange{next});
}

// --- media ------------------------------------------------------------------------------------

KeyState TransportChain::keys() const {
  if (phase_ == ChainPhase::Closed) return KeyState::Closed;
  if (dtls_phase_ == DtlsPhase::Failed) return KeyState::Failed;
  if (srtp_out_) return KeyState::Ready;
  // ICE does not come back from Failed: a DTLS client still waiting for a pair never gets one,
  // and a write waiting for its keys must hear so rather than wait until the close.
  return ice_state_ == IceConnectionState::Failed ? KeyState::Failed : KeyState::Pending;
}

void TransportChain::send_rtp(std::vector<uint8_t>& packet) {
  if (auto status = srtp_out_->protect_rtp(packet); !status) {
    ++stats_.srtp_out_refused[status.error().code()];
    return;
  }
  send(packet);
}

void TransportChain::send_rtcp(std::vector<uint8_t>& packet) {
  if (auto status = srtp_out_->protect_rtcp(packet); !status) {
    ++stats_.srtp_out_refused[status.error().code()];
    return;
  }
  send(packet);
}

void TransportChain::send(const std::vector<uint8_t>& datagram) {
  if (auto sent = ice_->send(datagram); !sent) ++stats_.send_refused[sent.error().code()];
}

void TransportChain::handle_datagram(Instant now, std::size_t socket, const SocketAddress& from,
                                     std::span<const uint8_t> datagram) {
  if (phase_ == ChainPhase::Closed) return;
  now_ = now;
  const bool application = ice_->handle_datagram(now_.mono, socket, from, datagram);
  pump_ice();
  if (application) dispatch(std::vector<uint8_t>(datagram.begin(), datagram.end()));
}

void TransportChain::handle_timeout(Instant now) {
  if (phase_ == ChainPhase::Closed) return;
  now_ = now;
  ice_->handle_timeout(now_.mono);
  pump_ice();
  if (dtls_) {
    dtls_->handle_timeout(now_.mono);
    pump_dtls();
  }
}

std::optional<TransportChain::TimePoint> TransportChain::next_deadline() const {
  if (phase_ == ChainPhase::Closed) return std::nullopt;
  return earlier(ice_->next_deadline(), dtls_ ? dtls_->next_deadline() : std::nullopt);
}

std::optional<ice::Transmit> TransportChain::poll_transmit() {
  if (phase_ == ChainPhase::Closed) return std::nullopt;
  return ice_->poll_transmit();
}

std::optional<ChainEvent> TransportChain::poll_event() { return take_front(events_); }

void TransportChain::handle_payload(Instant now, std::vector<uint8_t> datagram) {
  now_ = now;
  dispatch(std::move(datagram));
}

// A datagram for the layers above ICE, by its first byte.
void TransportChain::dispatch(std::vector<uint8_t> datagram) {
  if (phase_ == ChainPhase::Closed) return;
  const auto kind = classify(datagram);
  switch (kind) {
    case PacketKind::Dtls:
      if (dtls_) {
        dtls_->handle_datagram(now_.mono, datagram);
        pump_dtls();
      } else if (early_dtls_.size() < 16) {
        early_dtls_.push_back(std::move(datagram));
      } else {
        ++stats_.early_dtls_dropped;
      }
      break;
    case PacketKind::Rtp:
    case PacketKind::Rtcp: {
      const bool rtp = kind == PacketKind::Rtp;
      if (!srtp_in_) {
        ++stats_.media_before_keys;
        break;
      }
      auto unprotected = rtp ? srtp_in_->unprotect_rtp(datagram) : srtp_in_->unprotect_rtcp(datagram);
      if (!unprotected) {
        ++stats_.srtp_in_refused[unprotected.error().code()];
      } else if (rtp) {
        events_.emplace_back(chain::Rtp{now_, std::move(datagram)});
      } else {
        events_.emplace_back(chain::Rtcp{now_, std::move(datagram)});
      }
      break;
    }
    default:
      ++stats_.unclassified;
      break;
  }
}

// --- closing ----------------------------------------------------------------------------------

void TransportChain::close_dtls() {
  if (!dtls_) return;
  dtls_->close();
  pump_dtls();
}

void TransportChain::stop() {
  phase_ = ChainPhase::Closed;
  ice_state_ = IceConnectionState::Closed;
  connection_state_ = PeerConnectionState::Closed;
  events_.clear();
  if (ice_) ice_->close();
}

}  // namespace rtc
