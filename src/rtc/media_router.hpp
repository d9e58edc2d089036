#pragma once
// RTP and RTCP of one peer connection between the tracks, the interceptors and the transport
// chain: incoming packets go to the remote track they belong to and through the interceptors,
// outgoing ones through the interceptors into SRTP, and the interceptors' own RTCP goes out when
// they ask for it. Sans-IO: the owner passes the time into every call and calls
// handle_timeout() at next_deadline(); what it sends is queued in the transport chain.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "rtc/media/interceptor.hpp"
#include "rtc/negotiation.hpp"
#include "rtc/track_local.hpp"
#include "rtc/track_remote.hpp"
#include "rtc/transport_chain.hpp"

namespace rtc {

// What the router did not deliver, by why.
struct RouterStats {
  uint64_t rtp_malformed = 0;
  uint64_t rtp_unroutable = 0;    // no negotiated section has its payload type
  uint64_t rtp_source_limit = 0;  // from a source past kMaxRemoteSources
  uint64_t rtcp_malformed = 0;
};

class MediaRouter {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  // The peer's sources that one connection keeps state for (the interceptors' statistics and
  // feedback, the routing). This stack receives a stream or two; a peer that sends from ever new
  // SSRCs would otherwise grow that state, and the work per packet, without end.
  static constexpr std::size_t kMaxRemoteSources = 8;

  // The peer's DTLS close_notify can overtake its last packets on a path that reorders them; its
  // tracks stay open this long after it so that those still arrive.
  static constexpr std::chrono::milliseconds kPeerCloseGrace{500};

  MediaRouter(InterceptorChain interceptors, std::shared_ptr<TransportChain> transport,
              std::chrono::milliseconds peer_close_grace = kPeerCloseGrace);

  // A remote track for the section `mid`; it receives once negotiated() gave it the media.
  bool has_receiver(const std::string& mid) const;
  void add_receiver(std::string mid, std::shared_ptr<TrackRemote> track);
  void negotiated(const std::string& mid, const NegotiatedMedia& media);

  // Binds `track` to send what `media` settled through `sink`; once per track.
  bool is_bound(const TrackLocalStaticRtp& track) const;
  void bind_sender(TrackLocalStaticRtp& track, const NegotiatedMedia& media, const std::shared_ptr<RtpSink>& sink);

  // Unprotected packets from the transport chain.
  void on_rtp(Instant now, std::vector<uint8_t> datagram);
  void on_rtcp(Instant now, std::vector<uint8_t> datagram);

  // A packet of a bound track, once the transport is keyed; lost otherwise, like any datagram.
  void send_rtp(Instant now, RtpPacket packet);
  // The application's own RTCP, as one compound; refused (InvalidState) before the keys exist
  // and after stop().
  Status write_rtcp(const std::vector<RtcpPacket>& packets);

  // The interceptors' RTCP when it is due, and the end of the remote tracks after the peer closed.
  void handle_timeout(Instant now);
  std::optional<TimePoint> next_deadline() const;

  // The peer closed its side: its media is over once what it sent before has had time to arrive.
  void on_peer_closed(Instant now);
  // Unbinds the senders, ends the remote tracks and the RTCP, for good.
  void stop();

  const RouterStats& stats() const { return stats_; }
  // The remote tracks' queues, summed (peak_bytes: the largest of them).
  TrackQueueStats remote_track_queues() const;

 private:
  struct Receiver {
    std::string mid;
    std::shared_ptr<TrackRemote> track;
    std::optional<NegotiatedMedia> media;  // set once the pair of descriptions is applied
  };

  void send_protected_rtp(const RtpPacket& packet);
  void send_rtcp(const std::vector<RtcpPacket>& packets);
  void send_output(InterceptorOutput& out);
  void close_remote_tracks();
  Receiver* route_for(const RtpPacket& packet);

  InterceptorChain interceptors_;
  std::shared_ptr<TransportChain> transport_;

  std::vector<Receiver> receivers_;
  std::vector<TrackLocalStaticRtp*> bound_tracks_;
  std::map<uint8_t, uint8_t> wire_payload_type_;
  std::set<uint32_t> bound_remote_ssrcs_;

  std::chrono::milliseconds peer_close_grace_;
  bool peer_closed_ = false;
  std::optional<TimePoint> close_tracks_at_;
  bool stopped_ = false;

  std::vector<uint8_t> send_buffer_;
  RouterStats stats_;
};

// What the interceptors are told of a stream with `ssrc` that `media` settled.
StreamInfo stream_info(uint32_t ssrc, const NegotiatedMedia& media);

}  // namespace rtc
