#pragma once
// The transports of one peer connection, chained: ICE carries DTLS, DTLS yields the SRTP keys,
// SRTP protects the media. The chain owns them, splits incoming datagrams among them, reports
// gathering, and sums their states up into the connection state. Sans-IO, like its layers: the
// owner holds the sockets and the one timer, passes the time and each datagram in, sends what
// poll_transmit() gives and calls handle_timeout() at next_deadline(). Events wait in a queue
// until poll_event(); the owner drains it after every call, so that each reaches its reader
// before the next datagram or timer is handled.
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "rtc/base/error.hpp"
#include "rtc/base/socket_address.hpp"
#include "rtc/ice/types.hpp"
#include "rtc/media/instant.hpp"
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

// Whether the SRTP keys may still come, exist, or never will.
enum class KeyState { Pending, Ready, Failed, Closed };

// The connection state that an ICE state and a DTLS phase add up to.
PeerConnectionState connection_state_of(ChainPhase chain, IceConnectionState ice, DtlsPhase dtls);

IceConnectionState to_connection_state(IceState state);

// What the chain needs of the peer's description.
struct RemoteTransport {
  IceCredentials ice;
  PeerFingerprint fingerprint;
  std::vector<Candidate> candidates;
};

// What the chain refused or lost, by why: nothing below the API fails without a trace here.
struct ChainStats {
  std::optional<Error> dtls_failure;               // the first, as DTLS or the keys gave it
  std::map<ErrorCode, uint64_t> srtp_in_refused;   // unprotect, by kind
  std::map<ErrorCode, uint64_t> srtp_out_refused;  // protect, by kind
  std::map<ErrorCode, uint64_t> send_refused;      // what ICE would not send, by kind
  uint64_t media_before_keys = 0;                  // SRTP or SRTCP before the keys exist
  uint64_t early_dtls_dropped = 0;                 // DTLS records before the DTLS transport, past its buffer
  uint64_t unclassified = 0;                       // the peer's datagrams of no kind we speak
};

namespace chain {
struct LocalCandidate {  // only once reports started
  Candidate candidate;
};
struct CandidatesEnd {};
struct GatheringStateChange {
  IceGatheringState state;
};
struct IceStateChange {
  IceConnectionState state;
};
struct ConnectionStateChange {
  PeerConnectionState state;
};
struct Rtp {  // unprotected
  Instant at;
  std::vector<uint8_t> packet;
};
struct Rtcp {  // unprotected
  Instant at;
  std::vector<uint8_t> packet;
};
struct PeerClosed {  // the peer's DTLS close_notify
  Instant at;
};
}  // namespace chain

using ChainEvent =
    std::variant<chain::LocalCandidate, chain::CandidatesEnd, chain::GatheringStateChange, chain::IceStateChange,
                 chain::ConnectionStateChange, chain::Rtp, chain::Rtcp, chain::PeerClosed>;

class TransportChain {
 public:
  using Clock = std::chrono::steady_clock;
  using TimePoint = Clock::time_point;

  // Certificate and ICE agent on the sockets `ice` names; gathering starts at once, like a
  // candidate pool.
  static Result<std::unique_ptr<TransportChain>> create(const IceConfig& ice, Instant now);

  TransportChain() = default;
  TransportChain(const TransportChain&) = delete;
  TransportChain& operator=(const TransportChain&) = delete;

  const IceCredentials& local_credentials() const { return credentials_; }
  std::string fingerprint_sha256() const { return certificate_->fingerprint_sha256(); }
  const std::vector<Candidate>& local_candidates() const { return local_candidates_; }
  // Gathered and reported to the end.
  bool candidates_complete() const { return gathering_ == IceGatheringState::Complete; }

  // Starts reporting the candidates, those gathered so far first. Once; later calls do nothing.
  void report_gathering();

  // The DTLS transport and the ICE checks, once per connection: true once they are made.
  bool connecting() const { return dtls_phase_ != DtlsPhase::Idle; }
  Status connect(Instant now, const RemoteTransport& remote, DtlsRole role, bool controlling);

  KeyState keys() const;
  bool keyed() const { return keys() == KeyState::Ready; }

  // Protect in place and queue; a packet that cannot be protected or sent is lost like any UDP
  // datagram. Only once keyed().
  void send_rtp(std::vector<uint8_t>& packet);
  void send_rtcp(std::vector<uint8_t>& packet);

  // One datagram received on local socket `socket`.
  void handle_datagram(Instant now, std::size_t socket, const SocketAddress& from, std::span<const uint8_t> datagram);
  // One datagram as if ICE had delivered it from the peer.
  void handle_payload(Instant now, std::vector<uint8_t> datagram);
  void handle_timeout(Instant now);
  std::optional<TimePoint> next_deadline() const;
  // The next datagram to send, and where from and to.
  std::optional<ice::Transmit> poll_transmit();
  // The next event, in the order they happened.
  std::optional<ChainEvent> poll_event();

  // Sends DTLS close_notify when connected.
  void close_dtls();
  // Closes everything; events not yet polled are dropped and no more follow.
  void stop();

  PeerConnectionState connection_state() const { return connection_state_; }

  const ChainStats& stats() const { return stats_; }
  // The agent's, once it exists.
  const ice::AgentStats* ice_stats() const { return ice_ ? &ice_->agent_stats() : nullptr; }

 private:
  Status start(const IceConfig& ice);

  void dispatch(std::vector<uint8_t> datagram);
  void pump_ice();
  void on_local_candidate(Candidate candidate);
  void on_gathering_done();
  void report_gathering_complete();
  void set_gathering(IceGatheringState state);
  void on_ice_state(IceState state);
  void pump_dtls();
  void on_dtls_connected(const SrtpKeyMaterial& keys);
  void on_dtls_failed(Error cause);
  void update_connection_state();
  void send(const std::vector<uint8_t>& datagram);

  std::deque<ChainEvent> events_;  // not yet polled
  Instant now_{};                  // of the call being handled

  std::shared_ptr<const Certificate> certificate_;
  std::unique_ptr<IceTransport> ice_;
  std::unique_ptr<DtlsTransport> dtls_;
  std::optional<SrtpSession> srtp_out_;
  std::optional<SrtpSession> srtp_in_;
  std::vector<std::vector<uint8_t>> early_dtls_;  // records that came before the DTLS transport
  IceCredentials credentials_;
  std::vector<Candidate> local_candidates_;

  ChainPhase phase_ = ChainPhase::Idle;
  GatheringPhase gathering_phase_ = GatheringPhase::Running;
  IceGatheringState gathering_ = IceGatheringState::New;  // as reported
  IceConnectionState ice_state_ = IceConnectionState::New;
  DtlsPhase dtls_phase_ = DtlsPhase::Idle;
  PeerConnectionState connection_state_ = PeerConnectionState::New;
  ChainStats stats_;
};

}  // namespace rtc
