#pragma once
// Two peer connections' sans-IO cores, the transport chain and the media router of each, on the
// simulated network and clock: gathering, ICE, DTLS, SRTP, RTP and RTCP with no socket, no
// thread and no sleep. The descriptions travel the way the program carries them (the answering
// side first, the offering side once the answer is back), reduced to what the chain needs.
#include "rtc/media/interceptor.hpp"
#include "rtc/media/media_engine.hpp"
#include "rtc/media_router.hpp"
#include "rtc/remote_tracks.hpp"
#include "rtc/track_local.hpp"
#include "rtc/track_remote.hpp"
#include "rtc/transport_chain.hpp"

#include <gtest/gtest.h>

#include <asio.hpp>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim_network.hpp"

namespace testing_support {

constexpr uint32_t kSimSsrc = 0x5eed;
constexpr uint8_t kSimPayloadType = 111;
constexpr uint8_t kSimTransportCcId = 4;

struct SimPeer {
  std::size_t host = 0;
  std::shared_ptr<rtc::TransportChain> chain;
  std::shared_ptr<rtc::MediaRouter> router;
  std::shared_ptr<rtc::TrackLocalStaticRtp> track;  // bound, so that the reports cover it
  std::shared_ptr<rtc::TrackRemote> remote;         // what the peer sends
  rtc::RemoteTracks remote_tracks;                  // the router's outputs into `remote`
  std::vector<std::pair<SimTime, rtc::PeerConnectionState>> states;
  bool gathered = false;

  std::optional<SimTime> reached(rtc::PeerConnectionState s) const {
    for (const auto& [at, state] : states) {
      if (state == s) return at;
    }
    return std::nullopt;
  }
};

struct SimOptions {
  WireOptions wire;
  bool forge_fingerprint = false;                      // the offerer is told a wrong fingerprint for the answerer
  SimDuration carry = std::chrono::milliseconds(300);  // the answer on its way back
  bool transport_cc = false;                           // the transport-wide sequence number is negotiated, as id 4
};

class SimPeers {
 public:
  explicit SimPeers(SimOptions o) : options_(o), net_(o.wire) {
    const bool flat = o.wire.lan == Lan::Flat;
    make(peers_[0], flat ? "10.0.0.1" : "10.0.1.2", "198.51.100.1", o.wire.seed * 2 + 1);
    make(peers_[1], flat ? "10.0.0.2" : "10.0.2.2", "198.51.100.2", o.wire.seed * 2 + 2);
  }

  SimPeer& offerer() { return peers_[0]; }
  SimPeer& answerer() { return peers_[1]; }
  SimNetwork& network() { return net_; }
  SimTime now() const { return now_; }
  // When the next datagram lands or the next timer of either side is due.
  std::optional<SimTime> next_event() const {
    std::optional<SimTime> next = net_.next_arrival();
    auto consider = [&](std::optional<SimTime> t) {
      if (t && (!next || *t < *next)) next = t;
    };
    for (const auto& p : peers_) {
      consider(p.chain->next_deadline());
      consider(p.router->next_deadline());
    }
    return next;
  }
  rtc::Instant instant() const {
    return {now_, kWallStart + std::chrono::duration_cast<std::chrono::system_clock::duration>(now_ - kStart)};
  }

  // Gathers, then applies the descriptions on both sides; true once both are connected.
  bool connect(SimDuration limit = std::chrono::seconds(30)) {
    run_until_true([&] { return offerer().gathered && answerer().gathered; }, std::chrono::seconds(5));
    apply(answerer(), offerer(), rtc::DtlsRole::Client, false, false);
    run_for(options_.carry);
    apply(offerer(), answerer(), rtc::DtlsRole::Server, true, options_.forge_fingerprint);
    return run_until_true(
        [&] {
          return offerer().chain->connection_state() == rtc::PeerConnectionState::Connected &&
                 answerer().chain->connection_state() == rtc::PeerConnectionState::Connected;
        },
        limit);
  }

  void send_rtp(SimPeer& from, rtc::RtpPacket packet) {
    from.router->send_rtp(instant(), std::move(packet));
    pump(from);
  }

  void run_for(SimDuration d) { run_until(now_ + d); }

  // Runs until `done` holds or `limit` has passed; whether it holds.
  template <class F>
  bool run_until_true(F done, SimDuration limit) {
    return run_sim_until(*this, done, limit);
  }

  void run_until(SimTime end) {
    for (int guard = 0; guard < 1'000'000; ++guard) {
      for (auto& p : peers_) pump(p);
      auto next = next_event();
      if (!next || *next > end) {
        now_ = std::max(now_, end);
        return;
      }
      now_ = std::max(now_, *next);
      for (auto& d : net_.take_due(now_)) {
        SimPeer& p = peers_[d.host];
        p.chain->handle_datagram(instant(), 0, d.from, d.bytes);
        take_events(p);
        pump(p);
      }
      for (auto& p : peers_) {
        if (auto due = p.chain->next_deadline(); due && *due <= now_) {
          p.chain->handle_timeout(instant());
          take_events(p);
        }
        if (auto due = p.router->next_deadline(); due && *due <= now_) {
          p.router->handle_timeout(instant());
          p.remote_tracks.take(*p.router);
        }
      }
    }
    ADD_FAILURE() << "the simulation did not settle";
  }

  struct Received {
    std::vector<rtc::RtpPacket> rtp;
    std::vector<std::vector<rtc::RtcpPacket>> rtcp;
  };

  // Everything the peer's remote track holds so far, in the order it came.
  Received take_received(SimPeer& p) {
    Received out;
    asio::co_spawn(
        io_,
        [&]() -> asio::awaitable<void> {
          for (;;) {
            auto next = co_await p.remote->next_event_until(rtc::TrackRemote::Clock::now());
            if (!next || !*next) co_return;
            if (auto* r = std::get_if<rtc::TrackEvent::Rtp>(&(*next)->value)) out.rtp.push_back(std::move(r->packet));
            if (auto* r = std::get_if<rtc::TrackEvent::Rtcp>(&(*next)->value))
              out.rtcp.push_back(std::move(r->packets));
          }
        },
        asio::detached);
    io_.run();
    io_.restart();
    return out;
  }

 private:
  // Never called: the harness hands packets to the router itself.
  struct UnusedSink : rtc::RtpSink {
    asio::awaitable<rtc::Status> send_rtp(rtc::RtpPacket) override { co_return rtc::Status{}; }
  };

  static constexpr SimTime kStart = SimTime{} + std::chrono::seconds(1000);
  static inline const std::chrono::system_clock::time_point kWallStart =
      std::chrono::system_clock::time_point{} + std::chrono::seconds(1'700'000'000);

  rtc::NegotiatedMedia media() const {
    rtc::NegotiatedMedia m;
    m.mid = "0";
    std::vector<rtc::RtcpFeedback> feedback;
    if (options_.transport_cc) feedback.push_back({"transport-cc", ""});
    m.codecs.push_back({kSimPayloadType, kSimPayloadType, {"audio/opus", 48000, 2, "", feedback}});
    if (options_.transport_cc) m.extensions.push_back({kSimTransportCcId, "", std::string(rtc::kTransportCcUri), ""});
    m.send = m.receive = true;
    m.remote_ssrc = kSimSsrc;
    return m;
  }

  void make(SimPeer& p, const char* inside, const char* outside, uint64_t seed) {
    const Endpoint address = ep(inside, 5000);
    p.host = net_.add_host(address, outside);
    rtc::IceConfig ice;
    ice.sockets = {address};
    ice.stun_server = net_.stun_server();
    ice.seed = seed;
    auto chain = rtc::TransportChain::create(ice, instant());
    if (!chain) {
      ADD_FAILURE() << chain.error().debug();
      return;
    }
    p.chain = std::move(*chain);
    p.chain->report_gathering();
    take_events(p);

    rtc::MediaEngine engine;
    EXPECT_TRUE(engine.register_codec({{"audio/opus", 48000, 2, "", {}}, kSimPayloadType, ""}, rtc::CodecKind::Audio)
                    .has_value());
    auto registry = rtc::register_default_interceptors(rtc::InterceptorRegistry{}, engine);
    EXPECT_TRUE(registry.has_value());
    p.router = std::make_shared<rtc::MediaRouter>(registry->build(), p.chain.get());
    rtc::RtpEncoding encoding;
    encoding.ssrc = kSimSsrc;
    encoding.codec = {"audio/opus", 48000, 2, "", {}};
    p.track = std::make_shared<rtc::TrackLocalStaticRtp>(
        rtc::MediaStreamTrackInfo{"stream", "track", "label", rtc::MediaKind::Audio, {encoding}});
    p.router->bind_sender(*p.track, media(), sink_);
    p.remote = std::make_shared<rtc::TrackRemote>(strand_, "track", "stream", kSimSsrc);
    p.router->add_receiver("0", kSimSsrc);
    p.remote_tracks.add("0", p.remote);
    p.router->negotiated("0", media());
    p.remote_tracks.take(*p.router);
  }

  // After every call into the peer's chain, as the peer connection does: media to the router at
  // once, the connection states into the log.
  void take_events(SimPeer& p) {
    while (auto e = p.chain->poll_event()) {
      if (auto* s = std::get_if<rtc::chain::ConnectionStateChange>(&*e)) {
        p.states.emplace_back(now_, s->state);
      } else if (auto* rtp = std::get_if<rtc::chain::Rtp>(&*e)) {
        if (p.router) p.router->on_rtp(rtp->at, std::move(rtp->packet));
      } else if (auto* rtcp = std::get_if<rtc::chain::Rtcp>(&*e)) {
        if (p.router) p.router->on_rtcp(rtcp->at, std::move(rtcp->packet));
      } else if (auto* closed = std::get_if<rtc::chain::PeerClosed>(&*e)) {
        if (p.router) p.router->on_peer_closed(closed->at);
      }
      if (p.router) p.remote_tracks.take(*p.router);
    }
  }

  void pump(SimPeer& p) {
    while (auto t = p.chain->poll_transmit()) net_.send(now_, p.host, t->to, std::move(t->bytes));
    p.gathered = p.gathered || p.chain->candidates_complete();
  }

  void apply(SimPeer& to, const SimPeer& from, rtc::DtlsRole role, bool controlling, bool forge) {
    rtc::RemoteTransport remote{from.chain->local_credentials(),
                                {rtc::FingerprintHash::Sha256, from.chain->fingerprint_sha256()},
                                from.chain->local_candidates()};
    if (forge) remote.fingerprint.value[0] = remote.fingerprint.value[0] == 'A' ? 'B' : 'A';
    auto connected = to.chain->connect(instant(), remote, role, controlling);
    take_events(to);
    EXPECT_TRUE(connected.has_value()) << connected.error().debug();
    pump(to);
  }

  SimOptions options_;
  SimNetwork net_;
  SimTime now_ = kStart;
  asio::io_context io_;  // only for the remote tracks' queues
  asio::strand<asio::any_io_executor> strand_{asio::make_strand(io_.get_executor())};
  std::shared_ptr<rtc::RtpSink> sink_ = std::make_shared<UnusedSink>();
  std::array<SimPeer, 2> peers_;
};

}  // namespace testing_support
