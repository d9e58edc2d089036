#pragma once
// RTP and RTCP of one peer connection between the tracks, the interceptors and the transport
// chain: incoming packets go to the remote track they belong to and through the interceptors,
// outgoing ones through the interceptors into SRTP, and the interceptors' own RTCP goes out when
// they ask for it. Everything runs on the connection's strand.
#include <asio.hpp>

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

class MediaRouter : public RtpSink, public std::enable_shared_from_this<MediaRouter> {
 public:
  using Strand = asio::strand<asio::any_io_executor>;

  // The peer's DTLS close_notify can overtake its last packets on a path that reorders them; its
  // tracks stay open this long after it so that those still arrive.
  static constexpr std::chrono::milliseconds kPeerCloseGrace{500};

  MediaRouter(Strand strand, InterceptorChain interceptors, std::shared_ptr<TransportChain> transport,
              std::chrono::milliseconds peer_close_grace = kPeerCloseGrace);

  // A remote track for the section `mid`; it receives once negotiated() gave it the media.
  bool has_receiver(const std::string& mid) const;
  void add_receiver(std::string mid, std::shared_ptr<TrackRemote> track);
  void negotiated(const std::string& mid, const NegotiatedMedia& media);

  // Binds `track` to send what `media` settled; once per track.
  bool is_bound(const TrackLocalStaticRtp& track) const;
  void bind_sender(TrackLocalStaticRtp& track, const NegotiatedMedia& media);

  // Unprotected packets from the transport chain.
  void on_rtp(std::vector<uint8_t> datagram);
  void on_rtcp(std::vector<uint8_t> datagram);

  // Arms the RTCP timer for the interceptors' next deadline, if that is sooner than the armed one.
  void schedule_rtcp();

  // The peer closed its side: its media is over once what it sent before has had time to arrive.
  void on_peer_closed();
  // Unbinds the senders, ends the remote tracks and the RTCP timer, for good.
  void stop();

  // RtpSink: called by a bound local track from any executor.
  asio::awaitable<Status> send_rtp(RtpPacket packet) override;

 private:
  struct Receiver {
    std::string mid;
    std::shared_ptr<TrackRemote> track;
    std::optional<NegotiatedMedia> media;  // set once the pair of descriptions is applied
  };

  // Idle: nothing due; Armed: the timer waits for `rtcp_deadline_`; Stopped: never again.
  enum class RtcpTimer { Idle, Armed, Stopped };

  asio::awaitable<Status> send_rtp_on_strand(RtpPacket packet);
  void send_protected_rtp(const RtpPacket& packet);
  void send_rtcp(const std::vector<RtcpPacket>& packets);
  void send_output(InterceptorOutput& out);
  void on_rtcp_timer();
  void close_remote_tracks();
  Receiver* route_for(const RtpPacket& packet);

  Strand strand_;
  InterceptorChain interceptors_;
  std::shared_ptr<TransportChain> transport_;

  std::vector<Receiver> receivers_;
  std::vector<TrackLocalStaticRtp*> bound_tracks_;
  std::map<uint8_t, uint8_t> wire_payload_type_;
  std::set<uint32_t> bound_remote_ssrcs_;

  std::chrono::milliseconds peer_close_grace_;
  asio::steady_timer peer_close_timer_;
  bool peer_closed_ = false;

  asio::steady_timer rtcp_timer_;
  RtcpTimer rtcp_state_ = RtcpTimer::Idle;
  std::chrono::steady_clock::time_point rtcp_deadline_{};
  std::vector<uint8_t> send_buffer_;
};

// What the interceptors are told of a stream with `ssrc` that `media` settled.
StreamInfo stream_info(uint32_t ssrc, const NegotiatedMedia& media);

}  // namespace rtc
