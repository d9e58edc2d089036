#pragma once
// The Asio driver of one peer connection, on its strand: it owns the sans-IO connection, the UDP
// sockets and the one timer, the handler's tasks, the local tracks' objects and the remote
// tracks' queues. It feeds the connection every operation, datagram and timeout and, after each
// call, carries out what the connection gives: datagrams to send, events, the next deadline. It
// is also the sink the local tracks write to, where a packet written before the handshake waits
// for the keys.
#include <asio.hpp>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "rtc/base/error.hpp"
#include "rtc/connection.hpp"
#include "rtc/stats.hpp"
#include "webrtc/event_handler.hpp"
#include "webrtc/remote_tracks.hpp"
#include "webrtc/track_local.hpp"
#include "webrtc/udp_sockets.hpp"

namespace rtc {

class RtpSender;

namespace detail {

class Core : public RtpSink, public std::enable_shared_from_this<Core> {
 public:
  using Strand = asio::strand<asio::any_io_executor>;

  // `handler` may be null: then nobody hears the events.
  Core(Strand strand, MediaEngine engine, InterceptorChain interceptors,
       std::shared_ptr<PeerConnectionEventHandler> handler, std::vector<asio::ip::udp::endpoint> binds,
       std::optional<asio::ip::udp::endpoint> stun);

  const Strand& strand() const { return strand_; }

  // The sockets first, then the connection on them.
  asio::awaitable<Status> initialize();
  // The connection on sockets already open; on the strand, once.
  Status start(UdpSockets sockets);

  // --- operations, each run on the strand -------------------------------------------------
  asio::awaitable<Result<std::shared_ptr<RtpSender>>> add_track(std::shared_ptr<TrackLocalStaticRtp> track);
  asio::awaitable<Result<SessionDescription>> create_offer();
  asio::awaitable<Result<SessionDescription>> create_answer();
  asio::awaitable<Status> set_local_description(SessionDescription d);
  asio::awaitable<Status> set_remote_description(SessionDescription d);
  asio::awaitable<std::optional<SessionDescription>> local_description();
  asio::awaitable<Status> close();
  // Dropped without close: no further events, the handler goes at once.
  void drop();
  SignalingState signaling_state() const { return connection_->signaling_state(); }
  PeerConnectionState connection_state() const { return connection_->connection_state(); }
  ConnectionStats stats() const;
  asio::awaitable<Status> write_rtcp(std::vector<RtcpPacket> packets);
  asio::awaitable<void> inject_datagram(std::vector<uint8_t> datagram);

  // RtpSink: a bound local track's packet, from any executor; it waits for the keys.
  asio::awaitable<Status> send_rtp(RtpPacket packet) override;

 private:
  void receive(std::size_t index);
  void on_datagram(std::size_t index, const asio::error_code& ec, std::size_t bytes);
  void on_timer();
  void after_call();
  void flush();
  void close_io();
  asio::awaitable<Status> send_on_strand(RtpPacket packet);

  void take_events();
  void carry_out(conn::IceCandidateFound e);
  void carry_out(conn::GatheringStateChange e);
  void carry_out(conn::IceStateChange e);
  void carry_out(conn::ConnectionStateChange e);
  void carry_out(conn::SignalingStateChange e);
  void carry_out(conn::NegotiationNeeded e);
  void carry_out(conn::SenderBound e);
  void carry_out(conn::SenderUnbound e);
  void carry_out(conn::RemoteTrack e);
  void carry_out(routed::Media e);
  void carry_out(routed::Ssrc e);
  void carry_out(routed::TracksClosed e);
  template <class Fn>
  void notify(Fn fn);

  TrackLocalStaticRtp* local_track(LocalTrackId id) const;
  bool added_already(const std::shared_ptr<TrackLocalStaticRtp>& track) const;

  Strand strand_;
  MediaEngine engine_;             // until the connection takes it
  InterceptorChain interceptors_;  // likewise
  std::shared_ptr<PeerConnectionEventHandler> handler_;
  std::vector<asio::ip::udp::endpoint> binds_;
  std::optional<asio::ip::udp::endpoint> stun_;

  std::optional<UdpSockets> sockets_;
  std::unique_ptr<Connection> connection_;
  asio::steady_timer timer_;
  std::optional<Connection::TimePoint> armed_;
  asio::steady_timer keys_ready_;  // never expires; cancelled when the keys come or never will
  bool io_closed_ = false;         // the sockets and the timers: nothing is received or sent any more

  // As the connection numbered them.
  std::vector<std::pair<LocalTrackId, std::shared_ptr<TrackLocalStaticRtp>>> local_tracks_;
  RemoteTracks remote_tracks_;
};

}  // namespace detail
}  // namespace rtc
