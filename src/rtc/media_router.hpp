#pragma once
// RTP and RTCP of one peer connection between the tracks, the interceptors and the transport
// chain: incoming packets go through the interceptors and out as media for the remote track (by
// mid) they belong to, outgoing ones through the interceptors into SRTP, and the interceptors'
// own RTCP goes out when they ask for it. Sans-IO: the owner passes the time into every call and
// calls handle_timeout() at next_deadline(); what it sends is queued in the transport chain, what
// is for the remote tracks waits in poll_track_event(), which the owner drains after every call.
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "rtc/media/interceptor.hpp"
#include "rtc/negotiation.hpp"
#include "rtc/track_event.hpp"
#include "rtc/track_info.hpp"
#include "rtc/transport_chain.hpp"

namespace rtc {

namespace routed {
struct Media {  // RTP or RTCP for the remote track of `mid`
  std::string mid;
  TrackEvent event;
};
struct Ssrc {  // the SSRC the remote track of `mid` receives, from the description or its first packet
  std::string mid;
  uint32_t ssrc;
};
struct TracksClosed {};  // every remote track has ended, for good
}  // namespace routed

using TrackOutput = std::variant<routed::Media, routed::Ssrc, routed::TracksClosed>;

// What the router did not deliver, by why.
struct RouterStats {
  uint64_t rtp_malformed = 0;
  uint64_t rtp_unroutable = 0;    // no negotiated section has its payload type
  uint64_t rtp_source_limit = 0;  // from a source past kMaxRemoteSources
  uint64_t rtcp_malformed = 0;
  uint64_t outputs_dropped = 0;  // media past kMaxTrackOutputs, while the owner did not drain them
};

class MediaRouter {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  // The peer's sources that one connection keeps state for (the interceptors' statistics and
  // feedback, the routing). This stack receives a stream or two; a peer that sends from ever new
  // SSRCs would otherwise grow that state, and the work per packet, without end.
  static constexpr std::size_t kMaxRemoteSources = 8;

  // Media waiting in poll_track_event(). The owner drains it after every call, and one call makes
  // a packet's worth (one per remote track at most), so only an owner that stopped draining
  // reaches this; the media past it is dropped and counted, the tracks' end and SSRCs never.
  static constexpr std::size_t kMaxTrackOutputs = 1024;

  // The peer's DTLS close_notify can overtake its last packets on a path that reorders them; its
  // tracks stay open this long after it so that those still arrive.
  static constexpr std::chrono::milliseconds kPeerCloseGrace{500};

  // `transport` (may be null: then nothing is sent) outlives the router; its owner owns both.
  MediaRouter(InterceptorChain interceptors, TransportChain* transport,
              std::chrono::milliseconds peer_close_grace = kPeerCloseGrace);

  // A remote track for the section `mid`, receiving `ssrc` when the description names it; it
  // receives once negotiated() gave it the media.
  bool has_receiver(const std::string& mid) const;
  void add_receiver(std::string mid, std::optional<uint32_t> ssrc);
  void negotiated(const std::string& mid, const NegotiatedMedia& media);

  // Sends `track` as `media` settled; once per track. What the track may send is the owner's to
  // pass on to whoever writes it.
  bool is_bound(LocalTrackId track) const;
  SenderFilter bind_sender(const LocalTrack& track, const NegotiatedMedia& media);
  const std::vector<LocalTrackId>& bound_senders() const { return bound_senders_; }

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
  // Forgets the senders, ends the remote tracks and the RTCP, for good.
  void stop();

  // The next output for the remote tracks, in the order it was made.
  std::optional<TrackOutput> poll_track_event();

  const RouterStats& stats() const { return stats_; }

 private:
  struct Receiver {
    std::string mid;
    std::optional<uint32_t> ssrc;
    std::optional<NegotiatedMedia> media;  // set once the pair of descriptions is applied
  };

  void send_protected_rtp(const RtpPacket& packet);
  void send_rtcp(const std::vector<RtcpPacket>& packets);
  void send_output(InterceptorOutput& out);
  void close_remote_tracks();
  Receiver* route_for(const RtpPacket& packet);
  void learn_ssrc(Receiver& receiver, uint32_t ssrc);
  void output(routed::Media media);

  InterceptorChain interceptors_;
  TransportChain* transport_;

  std::vector<Receiver> receivers_;
  std::vector<LocalTrackId> bound_senders_;
  std::map<uint8_t, uint8_t> wire_payload_type_;
  std::set<uint32_t> bound_remote_ssrcs_;

  std::chrono::milliseconds peer_close_grace_;
  bool peer_closed_ = false;
  std::optional<TimePoint> close_tracks_at_;
  bool stopped_ = false;
  bool tracks_closed_ = false;  // told, so no media for them follows

  std::deque<TrackOutput> track_outputs_;  // not yet polled
  std::vector<uint8_t> send_buffer_;
  RouterStats stats_;
};

// What the interceptors are told of a stream with `ssrc` that `media` settled.
StreamInfo stream_info(uint32_t ssrc, const NegotiatedMedia& media);

}  // namespace rtc
