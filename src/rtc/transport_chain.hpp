#pragma once
// The transports of one peer connection, chained: ICE carries DTLS, DTLS yields the SRTP keys,
// SRTP protects the media. The chain owns them, splits incoming datagrams among them, reports
// gathering, and sums their states up into the connection state. Everything runs on the
// connection's strand; events are called synchronously from it.
#include <asio.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "rtc/base/error.hpp"
#include "rtc/ice/types.hpp"
#include "rtc/transport/certificate.hpp"
#include "rtc/transport/dtls_transport.hpp"
#include "rtc/transport/ice_transport.hpp"
#include "rtc/transport/srtp_session.hpp"
#include "rtc/types.hpp"

namespace rtc {

// Where the chain as a whole stands: gathering before the peer is known, checking once its
// candidates are in, closed for good.
enum class ChainPhase { Idle, Checking, Closed };

// Our side of the local gathering; the report of it to the handler may start later.
enum class GatheringPhase { Running, Done };

// Idle until the peer's description settles the role; a client waits for a usable ICE pair
// before it sends its hello, a server waits for the peer's from the start.
enum class DtlsPhase { Idle, AwaitingIce, Handshaking, Connected, Failed };

// The connection state that an ICE state and a DTLS phase add up to.
PeerConnectionState connection_state_of(ChainPhase chain, IceConnectionState ice, DtlsPhase dtls);

IceConnectionState to_connection_state(IceState state);

// What the chain needs of the peer's description.
struct RemoteTransport {
  IceCredentials ice;
  std::string fingerprint_sha256;
  std::vector<std::string> candidates;  // component 1 only
};

class TransportChain : public std::enable_shared_from_this<TransportChain> {
 public:
  using Strand = asio::strand<asio::any_io_executor>;

  struct Events {
    std::function<void(std::string candidate_value)> on_candidate;  // only once reports started
    std::function<void()> on_candidates_end;
    std::function<void(IceGatheringState)> on_gathering_state;
    std::function<void(IceConnectionState)> on_ice_state;
    std::function<void(PeerConnectionState)> on_connection_state;
    std::function<void()> on_keyed;                            // the SRTP sessions are installed
    std::function<void(std::vector<uint8_t> packet)> on_rtp;   // unprotected
    std::function<void(std::vector<uint8_t> packet)> on_rtcp;  // unprotected
    std::function<void()> on_peer_closed;                      // the peer's DTLS close_notify
  };

  // Certificate, ICE agent and sockets; gathering starts at once, like a candidate pool.
  static Result<std::shared_ptr<TransportChain>> create(Strand strand, std::vector<asio::ip::udp::endpoint> binds,
                                                        std::optional<asio::ip::udp::endpoint> stun, Events events);

  TransportChain(Strand strand, Events events);
  TransportChain(const TransportChain&) = delete;
  TransportChain& operator=(const TransportChain&) = delete;

  const IceCredentials& local_credentials() const { return credentials_; }
  std::string fingerprint_sha256() const { return certificate_->fingerprint_sha256(); }
  const std::vector<std::string>& local_candidates() const { return local_candidates_; }
  // Gathered and reported to the end.
  bool candidates_complete() const { return gathering_ == IceGatheringState::Complete; }

  // Starts reporting the candidates, those gathered so far first. Once; later calls do nothing.
  void report_gathering();

  // The DTLS transport and the ICE checks, once per connection: true once they are made.
  bool connecting() const { return dtls_phase_ != DtlsPhase::Idle; }
  Status connect(const RemoteTransport& remote, DtlsRole role, bool controlling);

  // Completes once the SRTP keys exist, or with an error once the chain closes or the handshake
  // fails, so that a write waiting for the keys always returns.
  asio::awaitable<Status> wait_for_keys();
  bool keyed() const { return srtp_out_.has_value() && phase_ != ChainPhase::Closed; }

  // Protect in place and send; a packet that cannot be protected or sent is lost like any UDP
  // datagram. Only once keyed().
  void send_rtp(std::vector<uint8_t>& packet);
  void send_rtcp(std::vector<uint8_t>& packet);

  // One datagram from ICE, or injected as if ICE had delivered it.
  void handle_datagram(std::vector<uint8_t> datagram);

  // Sends DTLS close_notify when connected.
  void close_dtls();
  // Closes everything without further events; pending key waits end.
  void stop();

  PeerConnectionState connection_state() const { return connection_state_; }

 private:
  Status start(std::vector<asio::ip::udp::endpoint> binds, std::optional<asio::ip::udp::endpoint> stun);

  void on_local_candidate(std::string value);
  void on_gathering_done();
  void report_gathering_complete();
  void set_gathering(IceGatheringState state);
  void on_ice_state(IceState state);
  void on_dtls_connected(const SrtpKeyMaterial& keys);
  void on_dtls_failed();
  void update_connection_state();

  Strand strand_;
  Events events_;

  std::shared_ptr<const Certificate> certificate_;
  std::unique_ptr<IceTransport> ice_;
  std::unique_ptr<DtlsTransport> dtls_;
  std::optional<SrtpSession> srtp_out_;
  std::optional<SrtpSession> srtp_in_;
  std::vector<std::vector<uint8_t>> early_dtls_;  // records that came before the DTLS transport
  IceCredentials credentials_;
  std::vector<std::string> local_candidates_;

  ChainPhase phase_ = ChainPhase::Idle;
  GatheringPhase gathering_phase_ = GatheringPhase::Running;
  IceGatheringState gathering_ = IceGatheringState::New;  // as reported
  IceConnectionState ice_state_ = IceConnectionState::New;
  DtlsPhase dtls_phase_ = DtlsPhase::Idle;
  PeerConnectionState connection_state_ = PeerConnectionState::New;

  asio::steady_timer keys_ready_;  // never expires; cancelled when the keys come or never will
};

}  // namespace rtc
