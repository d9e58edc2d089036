#pragma once
// One peer connection as a sans-IO object: the offer/answer state, the transport chain (ICE,
// DTLS, SRTP) and the media router, in one owner with one way in and one way out. In: the API's
// commands, received datagrams and timeouts, each with the time passed in. Out, polled after
// every call: datagrams to send, events in the order they happened, and the next deadline. No
// clock, no socket, no thread; the driver owns those, and the remote tracks' queues.
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "rtc/base/error.hpp"
#include "rtc/media/interceptor.hpp"
#include "rtc/media/media_engine.hpp"
#include "rtc/media_router.hpp"
#include "rtc/negotiation.hpp"
#include "rtc/sdp/description.hpp"
#include "rtc/signaling.hpp"
#include "rtc/stats.hpp"
#include "rtc/track_info.hpp"
#include "rtc/transport_chain.hpp"
#include "rtc/types.hpp"

namespace rtc {

namespace conn {
struct IceCandidateFound {  // nullopt: the end of the candidates
  std::optional<IceCandidate> candidate;
};
// The chain's own state changes, passed on as they are.
using chain::ConnectionStateChange;
using chain::GatheringStateChange;
using chain::IceStateChange;
struct SignalingStateChange {
  SignalingState state;
};
struct NegotiationNeeded {};
// The local track `track` now sends what negotiation settled: the driver binds its writer to it.
struct SenderBound {
  LocalTrackId track;
  SenderFilter filter;
};
struct SenderUnbound {  // the connection stopped: the track's writes fail from now on
  LocalTrackId track;
};
struct RemoteTrack {  // the peer sends on section `mid`; its media follows as routed::Media
  std::string mid;
  std::string track_id;
  std::string stream_id;
  std::optional<uint32_t> ssrc;
};
}  // namespace conn

using ConnectionEvent =
    std::variant<conn::IceCandidateFound, conn::GatheringStateChange, conn::IceStateChange, conn::ConnectionStateChange,
                 conn::SignalingStateChange, conn::NegotiationNeeded, conn::SenderBound, conn::SenderUnbound,
                 conn::RemoteTrack, routed::Media, routed::Ssrc, routed::TracksClosed>;

// The local description with what the driver may do while it is carried: once a complete offer
// is out, the answer and the handshake will follow.
struct LocalDescription {
  SessionDescription description;
  bool complete_offer = false;
};

// A new session's identity, drawn from random:: as a real connection's must be: the session id
// masked positive (o= line), version 1, a 16-character CNAME. The driver draws it; a simulated
// run fixes it by its seed, like the rest of what the run chooses.
SessionIdentity random_session_identity();

class Connection {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  // The chain on the sockets `ice` names, gathering from `now`; its descriptions carry `identity`.
  static Result<std::unique_ptr<Connection>> create(MediaEngine engine, InterceptorChain interceptors,
                                                    const IceConfig& ice, SessionIdentity identity, Instant now);

  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // --- the API's commands ------------------------------------------------------------------
  // A track to send, known by the id returned; SenderBound names it once negotiation settles it.
  Result<LocalTrackId> add_track(MediaStreamTrackInfo track);
  Result<SessionDescription> create_offer();
  Result<SessionDescription> create_answer();
  Status set_local_description(Instant now, const SessionDescription& description);
  Status set_remote_description(Instant now, const SessionDescription& description);
  std::optional<LocalDescription> local_description() const;
  // A packet of a bound local track; lost, like any datagram, before the keys.
  void send_rtp(Instant now, RtpPacket packet);
  Status write_rtcp(const std::vector<RtcpPacket>& packets);
  // A compound as it is, protected under our keys: for a test that plays a peer whose RTCP this
  // stack would never build.
  Status write_raw_rtcp(std::vector<uint8_t> compound);
  // Sends DTLS close_notify (still polled out) and ends everything; the remote tracks end.
  void close();
  // Ends everything without a word to the peer.
  void stop();

  // --- input -------------------------------------------------------------------------------
  void handle_datagram(Instant now, std::size_t socket, const SocketAddress& from, std::span<const uint8_t> datagram);
  // A datagram as if ICE had delivered it from the peer.
  void handle_payload(Instant now, std::vector<uint8_t> datagram);
  void handle_timeout(Instant now);

  // --- output ------------------------------------------------------------------------------
  std::optional<ice::Transmit> poll_transmit();
  std::optional<ConnectionEvent> poll_event();
  std::optional<TimePoint> next_deadline() const;

  bool closed() const { return signaling_ == SignalingState::Closed; }
  SignalingState signaling_state() const { return signaling_; }
  PeerConnectionState connection_state() const { return chain_->connection_state(); }
  KeyState keys() const { return chain_->keys(); }
  // The sockets' and the remote tracks' queues are the driver's to fill in.
  ConnectionStats stats() const;

 private:
  Connection(MediaEngine engine, std::unique_ptr<TransportChain> chain, InterceptorChain interceptors,
             SessionIdentity identity);

  struct Admitted {
    SignalingState next;
    std::optional<sdp::SessionDescription> description;  // none: it was a rollback, now done
  };
  Result<Admitted> admit(DescriptionSource source, const SessionDescription& d);
  Status check_remote(const sdp::SessionDescription& d);
  void announce_remote_tracks(const sdp::SessionDescription& remote, const sdp::SessionDescription* local);
  Status apply(Instant now, const sdp::SessionDescription& local, const sdp::SessionDescription& remote,
               bool local_is_offer);
  void rollback();
  void take_chain_events();
  void take_router_outputs();
  void set_signaling(SignalingState s);
  void emit(ConnectionEvent event);
  std::string next_mid() { return std::to_string(mid_counter_++); }
  SessionIdentity next_identity();
  LocalTransport local_transport(DtlsSetup setup) const;
  void shutdown();

  MediaEngine engine_;
  std::unique_ptr<TransportChain> chain_;  // not movable; the router sends through it
  MediaRouter router_;

  std::deque<ConnectionEvent> events_;    // not yet polled
  std::deque<ice::Transmit> last_words_;  // the close_notify, polled after the chain stopped

  SessionIdentity identity_;
  unsigned mid_counter_ = 0;
  LocalTrackId next_track_id_ = 0;
  std::vector<LocalTransceiver> transceivers_;

  std::optional<sdp::SessionDescription> pending_local_, current_local_, pending_remote_, current_remote_;
  SdpType pending_local_type_ = SdpType::Offer;
  SdpType current_local_type_ = SdpType::Offer;
  SignalingState signaling_ = SignalingState::Stable;
};

}  // namespace rtc
