#pragma once
// The peer connection: JSEP offer/answer on top of ICE, DTLS-SRTP and the interceptor chain.
// Every operation runs on the connection's own strand; the public methods may be awaited from
// any executor.
#include <asio.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "rtc/base/error.hpp"
#include "rtc/media/interceptor.hpp"
#include "rtc/media/media_engine.hpp"
#include "rtc/stats.hpp"
#include "rtc/types.hpp"
#include "webrtc/event_handler.hpp"
#include "webrtc/track_local.hpp"
#include "webrtc/track_remote.hpp"

namespace rtc {

namespace detail {
class Core;
}

// RTCRtpSender: which track a transceiver sends.
class RtpSender {
 public:
  explicit RtpSender(std::shared_ptr<TrackLocalStaticRtp> track) : track_(std::move(track)) {}
  const std::shared_ptr<TrackLocalStaticRtp>& track() const { return track_; }

 private:
  std::shared_ptr<TrackLocalStaticRtp> track_;
};

class PeerConnection {
 public:
  explicit PeerConnection(std::shared_ptr<detail::Core> core);
  // Dropping the connection stops everything without further events and releases the handler.
  ~PeerConnection();
  PeerConnection(const PeerConnection&) = delete;
  PeerConnection& operator=(const PeerConnection&) = delete;

  asio::awaitable<Result<std::shared_ptr<RtpSender>>> add_track(std::shared_ptr<TrackLocalStaticRtp> track);
  asio::awaitable<Result<SessionDescription>> create_offer();
  asio::awaitable<Result<SessionDescription>> create_answer();
  asio::awaitable<Status> set_local_description(SessionDescription description);
  asio::awaitable<Status> set_remote_description(SessionDescription description);
  // The pending local description if there is one, else the current one; with the candidates
  // gathered so far.
  asio::awaitable<std::optional<SessionDescription>> local_description();
  asio::awaitable<Status> close();
  // RTCP of the application's own, protected and sent as one compound once the connection is
  // keyed (RTCPeerConnection has none; other stacks call it WriteRTCP).
  asio::awaitable<Status> write_rtcp(std::vector<RtcpPacket> packets);

  // What the connection refused, dropped or failed at so far, by kind (rtc/stats.hpp).
  asio::awaitable<ConnectionStats> stats();

  asio::awaitable<SignalingState> signaling_state();
  asio::awaitable<PeerConnectionState> connection_state();

  // For tests and benchmarks only: hands `datagram` to the stack on the connection's strand as if
  // the ICE transport had delivered it; completes once the stack has dealt with it.
  asio::awaitable<void> inject_datagram(std::vector<uint8_t> datagram);

 private:
  std::shared_ptr<detail::Core> core_;
};

class PeerConnectionBuilder {
 public:
  PeerConnectionBuilder& with_configuration(Configuration configuration);
  PeerConnectionBuilder& with_media_engine(MediaEngine engine);
  PeerConnectionBuilder& with_interceptor_registry(InterceptorRegistry registry);
  PeerConnectionBuilder& with_handler(std::shared_ptr<PeerConnectionEventHandler> handler);
  // "0.0.0.0:0" stands for every local IPv4 interface address except loopback and link-local,
  // ports chosen by the system.
  PeerConnectionBuilder& with_udp_addrs(std::vector<std::string> addresses);

  // Builds on the runtime of the calling thread; completes once the connection driver runs and
  // has bound its sockets.
  asio::awaitable<Result<std::shared_ptr<PeerConnection>>> build();

 private:
  Configuration configuration_;
  MediaEngine engine_;
  InterceptorRegistry registry_;
  std::shared_ptr<PeerConnectionEventHandler> handler_;
  std::vector<std::string> udp_addrs_;
};

// The IPv4 addresses a bind list stands for.
Result<std::vector<asio::ip::udp::endpoint>> expand_bind_addresses(const std::vector<std::string>& addresses);

}  // namespace rtc
