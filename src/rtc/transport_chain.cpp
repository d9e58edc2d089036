#include "rtc/transport_chain.hpp"

#include <asio/experimental/as_tuple.hpp>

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

TransportChain::TransportChain(Strand strand, Events events)
    : strand_(std::move(strand)), events_(std::move(events)), keys_ready_(strand_) {
  keys_ready_.expires_at(asio::steady_timer::time_point::max());
}

Result<std::shared_ptr<TransportChain>> TransportChain::create(Strand strand,
                                                               std::vector<asio::ip::udp::endpoint> binds,
                                                               std::optional<asio::ip::udp::endpoint> stun,
                                                               Events events) {
  auto chain = std::make_shared<TransportChain>(std::move(strand), std::move(events));
  if (auto started = chain->start(std::move(binds), std::move(stun)); !started) return fail(started.error());
  return chain;
}

Status TransportChain::start(std::vector<asio::ip::udp::endpoint> binds, std::optional<asio::ip::udp::endpoint> stun) {
  auto cert = Certificate::generate();
  if (!cert) return fail(cert.error());
  certificate_ = std::make_shared<const Certificate>(std::move(*cert));

  IceConfig config;
  config.bind_addresses = std::move(binds);
  config.stun_server = std::move(stun);
  config.controlling = false;
  std::weak_ptr<TransportChain> weak = weak_from_this();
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
    if (auto self = weak.lock()) self->handle_datagram(std::move(datagram));
  };
  auto ice = IceTransport::create(strand_, config, std::move(events));
  if (!ice) return fail(ice.error());
  ice_ = std::move(*ice);
  credentials_ = ice_->local_credentials();
  return ice_->gather();
}

// --- gathering --------------------------------------------------------------------------------

void TransportChain::on_local_candidate(std::string value) {
  local_candidates_.push_back(value);
  if (gathering_ != IceGatheringState::New) events_.on_candidate(std::move(value));
}

void TransportChain::on_gathering_done() {
  gathering_phase_ = GatheringPhase::Done;
  if (gathering_ != IceGatheringState::New) report_gathering_complete();
}

void TransportChain::report_gathering() {
  if (gathering_ != IceGatheringState::New) return;
  set_gathering(IceGatheringState::Gathering);
  for (const auto& c : local_candidates_) events_.on_candidate(c);
  if (gathering_phase_ == GatheringPhase::Done) report_gathering_complete();
}

void TransportChain::report_gathering_complete() {
  events_.on_candidates_end();
  set_gathering(IceGatheringState::Complete);
}

void TransportChain::set_gathering(IceGatheringState state) {
  if (state == gathering_) return;
  gathering_ = state;
  events_.on_gathering_state(state);
}

// --- connecting -------------------------------------------------------------------------------

Status TransportChain::connect(const RemoteTransport& remote, DtlsRole role, bool controlling) {
  std::weak_ptr<TransportChain> weak = weak_from_this();
  DtlsTransport::Events events;
  events.send = [weak](std::span<const uint8_t> record) {
    if (auto self = weak.lock(); self && self->ice_) (void)self->ice_->send(record);
  };
  events.on_connected = [weak](const SrtpKeyMaterial& keys) {
    if (auto self = weak.lock()) self->on_dtls_connected(keys);
  };
  events.on_failed = [weak](const Error&) {
    if (auto self = weak.lock()) self->on_dtls_failed();
  };
  events.on_closed = [weak] {
    if (auto self = weak.lock()) self->events_.on_peer_closed();
  };
  auto dtls = DtlsTransport::create(strand_, certificate_, role, remote.fingerprint_sha256, std::move(events));
  if (!dtls) return fail(dtls.error());
  dtls_ = std::move(*dtls);
  if (role == DtlsRole::Client) {
    dtls_phase_ = DtlsPhase::AwaitingIce;
  } else {
    dtls_phase_ = DtlsPhase::Handshaking;
    dtls_->start();
  }
  for (auto& record : early_dtls_) dtls_->handle_datagram(record);
  early_dtls_.clear();

  ice_->set_controlling(controlling);
  if (auto started = ice_->set_remote(remote.ice, remote.candidates); !started) return started;
  phase_ = ChainPhase::Checking;
  update_connection_state();
  return Status{};
}

void TransportChain::on_ice_state(IceState state) {
  if (phase_ == ChainPhase::Closed) return;
  const auto next = to_connection_state(state);
  if (next != ice_state_) {
    ice_state_ = next;
    events_.on_ice_state(next);
  }
  const bool usable = next == IceConnectionState::Connected || next == IceConnectionState::Completed;
  if (usable && dtls_phase_ == DtlsPhase::AwaitingIce) {
    dtls_phase_ = DtlsPhase::Handshaking;
    dtls_->start();
  }
  update_connection_state();
}

void TransportChain::on_dtls_connected(const SrtpKeyMaterial& keys) {
  // Installed here, synchronously: the next datagram on the strand may already be SRTP.
  auto out = SrtpSession::create(keys.profile, keys.local_key_salt, SrtpSession::Direction::Outbound);
  auto in = SrtpSession::create(keys.profile, keys.remote_key_salt, SrtpSession::Direction::Inbound);
  if (!out || !in) {
    on_dtls_failed();
    return;
  }
  srtp_out_.emplace(std::move(*out));
  srtp_in_.emplace(std::move(*in));
  dtls_phase_ = DtlsPhase::Connected;
  keys_ready_.cancel();
  update_connection_state();
  events_.on_keyed();
}

void TransportChain::on_dtls_failed() {
  dtls_phase_ = DtlsPhase::Failed;
  keys_ready_.cancel();
  update_connection_state();
}

void TransportChain::update_connection_state() {
  if (phase_ == ChainPhase::Closed) return;
  const auto next = connection_state_of(phase_, ice_state_, dtls_phase_);
  if (next == connection_state_) return;
  connection_state_ = next;
  events_.on_connection_state(next);
}

// --- media ------------------------------------------------------------------------------------

asio::awaitable<Status> TransportChain::wait_for_keys() {
  constexpr auto use_tuple = asio::experimental::as_tuple(asio::use_awaitable);
  while (!srtp_out_ && phase_ != ChainPhase::Closed && dtls_phase_ != DtlsPhase::Failed) {
    co_await keys_ready_.async_wait(use_tuple);
  }
  if (phase_ == ChainPhase::Closed) co_return fail_other("peer connection is closed");
  if (!srtp_out_) co_return fail_other("DTLS handshake failed");
  co_return Status{};
}

void TransportChain::send_rtp(std::vector<uint8_t>& packet) {
  if (!srtp_out_->protect_rtp(packet)) return;
  (void)ice_->send(packet);
}

void TransportChain::send_rtcp(std::vector<uint8_t>& packet) {
  if (!srtp_out_->protect_rtcp(packet)) return;
  (void)ice_->send(packet);
}

void TransportChain::handle_datagram(std::vector<uint8_t> datagram) {
  if (phase_ == ChainPhase::Closed) return;
  switch (classify(datagram)) {
    case PacketKind::Dtls:
      if (dtls_) {
        dtls_->handle_datagram(datagram);
      } else if (early_dtls_.size() < 16) {
        early_dtls_.push_back(std::move(datagram));
      }
      break;
    case PacketKind::Rtp:
      if (srtp_in_ && srtp_in_->unprotect_rtp(datagram)) events_.on_rtp(std::move(datagram));
      break;
    case PacketKind::Rtcp:
      if (srtp_in_ && srtp_in_->unprotect_rtcp(datagram)) events_.on_rtcp(std::move(datagram));
      break;
    default:
      break;
  }
}

// --- closing ----------------------------------------------------------------------------------

void TransportChain::close_dtls() {
  if (dtls_) dtls_->close();
}

void TransportChain::stop() {
  phase_ = ChainPhase::Closed;
  ice_state_ = IceConnectionState::Closed;
  connection_state_ = PeerConnectionState::Closed;
  keys_ready_.cancel();
  if (ice_) ice_->close();
}

}  // namespace rtc
