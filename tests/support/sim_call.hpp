#pragma once
// Two whole connections (rtc::Connection, built with the program's media stack and track) on
// the simulated network and clock: the offer and the answer travel as SDP text the way the
// program carries them (each written once its side has gathered, the answer back after a
// while), then ICE, DTLS, SRTP, RTP and RTCP, with no socket, no thread and no sleep. The media
// for each side's remote track also goes into that track's queue, as the driver puts it there.
#include <gtest/gtest.h>

#include <asio.hpp>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "audio/track.hpp"
#include "peer/codecs.hpp"
#include "peer/peer.hpp"
#include "rtc/connection.hpp"
#include "sim_network.hpp"
#include "webrtc/remote_tracks.hpp"
#include "webrtc/track_remote.hpp"

namespace testing_support {

struct SimEnd {
  std::size_t host = 0;
  std::unique_ptr<rtc::Connection> connection;
  std::vector<std::pair<SimTime, rtc::PeerConnectionState>> states;
  std::vector<rtc::IceConnectionState> ice_states;
  std::vector<rtc::SignalingState> signaling;
  std::vector<rtc::conn::RemoteTrack> remote_tracks;
  std::shared_ptr<rtc::TrackRemote> remote;  // the first of them, as the application reads it
  rtc::RemoteTracks queues;                  // the driver's: the router's outputs into `remote`
  std::vector<uint16_t> rtp;                 // sequence numbers, in the order they came
  std::size_t rtcp = 0;
  std::optional<SimTime> tracks_closed;
  bool gathered = false;
  bool negotiation_needed = false;
  std::set<Endpoint> heard_from;    // the peer's addresses as its datagrams arrived
  std::size_t rtp_not_at_once = 0;  // RTP datagrams whose packet did not come out of that same call
  std::string description;          // its own, as it was carried to the peer
  std::vector<std::string> log;     // every event but the media, by kind, in order (repeats folded)

  std::optional<SimTime> reached(rtc::PeerConnectionState s) const {
    for (const auto& [at, state] : states) {
      if (state == s) return at;
    }
    return std::nullopt;
  }
  rtc::PeerConnectionState state() const { return connection->connection_state(); }
};

struct SimCallOptions {
  WireOptions wire;
  std::optional<Lan> offerer_lan = std::nullopt;  // each side's own LAN, when not the network's
  std::optional<Lan> answerer_lan = std::nullopt;
  bool forge_fingerprint = false;                      // the offerer reads the answer with another fingerprint
  SimDuration carry = std::chrono::milliseconds(300);  // the answer on its way back
};

class SimCall {
 public:
  explicit SimCall(SimCallOptions o) : options_(o), net_(o.wire) {
    const bool flat = o.wire.lan == Lan::Flat;
    make(ends_[0], flat ? "10.0.0.1" : "10.0.1.2", "198.51.100.1", o.offerer_lan, o.wire.seed * 2 + 1);
    make(ends_[1], flat ? "10.0.0.2" : "10.0.2.2", "198.51.100.2", o.answerer_lan, o.wire.seed * 2 + 2);
  }

  SimEnd& offerer() { return ends_[0]; }
  SimEnd& answerer() { return ends_[1]; }
  SimNetwork& network() { return net_; }
  SimTime now() const { return now_; }
  // When the next datagram lands or the next timer of either side is due.
  std::optional<SimTime> next_event() const {
    std::optional<SimTime> next = net_.next_arrival();
    for (const auto& e : ends_) {
      auto due = e.connection->next_deadline();
      if (due && (!next || *due < *next)) next = due;
    }
    return next;
  }
  rtc::Instant instant() const {
    return {now_, kWallStart + std::chrono::duration_cast<std::chrono::system_clock::duration>(now_ - kStart)};
  }

  // Offer and answer as the program makes and carries them; false when a step was refused.
  bool negotiate() {
    auto& o = *offerer().connection;
    auto& a = *answerer().connection;
    auto offer = o.create_offer();
    if (!expect(offer, "create_offer") || !expect(o.set_local_description(instant(), *offer), "offer")) return false;
    after(offerer());
    const auto offer_text = gathered(offerer());
    if (!offer_text) return false;

    if (!expect(a.set_remote_description(instant(), *offer_text), "remote offer")) return false;
    after(answerer());
    auto answer = a.create_answer();
    if (!expect(answer, "create_answer") || !expect(a.set_local_description(instant(), *answer), "answer")) {
      return false;
    }
    after(answerer());
    auto answer_text = gathered(answerer());
    if (!answer_text) return false;

    run_for(options_.carry);
    if (options_.forge_fingerprint) forge(answer_text->sdp);
    if (!expect(o.set_remote_description(instant(), *answer_text), "remote answer")) return false;
    after(offerer());
    return true;
  }

  bool both(rtc::PeerConnectionState s) const { return ends_[0].state() == s && ends_[1].state() == s; }

  // The program's packet `sequence`; its payload's size and bytes follow from the number.
  static rtc::RtpPacket packet(uint16_t sequence) {
    rtc::RtpPacket p;
    p.header.payload_type = norvale::kOpusPayloadType;
    p.header.sequence_number = sequence;
    p.header.timestamp = sequence * 960u;
    p.header.ssrc = norvale::kSendSsrc;
    p.payload.assign(20 + sequence % 7, static_cast<uint8_t>(sequence));
    return p;
  }

  void send_rtp(SimEnd& from, uint16_t sequence) { send_rtp(from, packet(sequence)); }
  void send_rtp(SimEnd& from, rtc::RtpPacket p) {
    from.connection->send_rtp(instant(), std::move(p));
    after(from);
  }

  bool write_rtcp(SimEnd& from, const std::vector<rtc::RtcpPacket>& packets) {
    const auto written = from.connection->write_rtcp(packets);
    after(from);
    return written.has_value();
  }

  struct Received {
    std::vector<rtc::RtpPacket> rtp;
    std::vector<std::vector<rtc::RtcpPacket>> rtcp;
  };

  // Everything the side's remote track holds so far, in the order it came, read as the
  // application reads it.
  Received take_received(SimEnd& e) {
    Received out;
    if (!e.remote) return out;
    asio::co_spawn(
        io_,
        [&]() -> asio::awaitable<void> {
          for (;;) {
            auto next = co_await e.remote->next_event_until(rtc::TrackRemote::Clock::now());
            if (!next || !*next) co_return;
            if (auto* r = std::get_if<rtc::TrackEvent::Rtp>(&(*next)->value)) out.rtp.push_back(std::move(r->packet));
            if (auto* r = std::get_if<rtc::TrackEvent::Rtcp>(&(*next)->value)) {
              out.rtcp.push_back(std::move(r->packets));
            }
          }
        },
        asio::detached);
    io_.run();
    io_.restart();
    return out;
  }

  void close(SimEnd& end) {
    end.connection->close();
    after(end);
  }

  void run_for(SimDuration d) { run_until(now_ + d); }

  // Runs until `done` holds or `limit` has passed; whether it holds.
  template <class F>
  bool run_until_true(F done, SimDuration limit) {
    return run_sim_until(*this, done, limit);
  }

  void run_until(SimTime end) {
    for (int guard = 0; guard < 1'000'000; ++guard) {
      auto next = next_event();
      if (!next || *next > end) {
        now_ = std::max(now_, end);
        return;
      }
      now_ = std::max(now_, *next);
      for (auto& d : net_.take_due(now_)) {
        SimEnd& e = ends_[d.host];
        if (d.from != net_.stun_server()) e.heard_from.insert(d.from);
        // RTP (not RTCP: packet types 200 to 207) once keyed comes out of the call that took it.
        const auto& b = d.bytes;
        const bool rtp = b.size() > 12 && (b[0] & 0xc0) == 0x80 && (b[1] < 200 || b[1] > 207) &&
                         e.connection->keys() == rtc::KeyState::Ready && !e.tracks_closed;
        const auto before = e.rtp.size();
        e.connection->handle_datagram(instant(), 0, d.from, d.bytes);
        after(e);
        if (rtp && e.rtp.size() == before) ++e.rtp_not_at_once;
      }
      for (auto& e : ends_) {
        if (auto due = e.connection->next_deadline(); due && *due <= now_) {
          e.connection->handle_timeout(instant());
          after(e);
        }
      }
    }
    ADD_FAILURE() << "the simulation did not settle";
  }

 private:
  static constexpr SimTime kStart = SimTime{} + std::chrono::seconds(1000);
  static inline const std::chrono::system_clock::time_point kWallStart =
      std::chrono::system_clock::time_point{} + std::chrono::seconds(1'700'000'000);

  template <class R>
  static bool expect(const R& result, const char* what) {
    EXPECT_TRUE(result.has_value()) << what << ": " << result.error().debug();
    return result.has_value();
  }

  void make(SimEnd& e, const char* inside, const char* outside, std::optional<Lan> lan, uint64_t seed) {
    const Endpoint address = ep(inside, 5000);
    e.host = net_.add_host(address, outside, lan);
    rtc::IceConfig ice;
    ice.sockets = {address};
    ice.stun_server = net_.stun_server();
    ice.seed = seed;
    auto stack = norvale::build_media_stack();
    ASSERT_TRUE(stack.has_value()) << stack.error().debug();
    // Binding the track object is the driver's; packets reach the connection here through send_rtp.
    auto made =
        rtc::Connection::create(std::move(stack->engine), stack->registry.build(), ice, identity(seed), instant());
    ASSERT_TRUE(made.has_value()) << made.error().debug();
    e.connection = std::move(*made);
    ASSERT_TRUE(e.connection->add_track(norvale::make_track()->info()).has_value());
    after(e);
  }

  // Fixed by the seed, like everything else of a run, in the shape of a drawn one.
  static rtc::SessionIdentity identity(uint64_t seed) {
    std::string cname = "sim" + std::to_string(seed);
    cname.resize(16, 'x');
    return {seed, 1, cname};
  }

  // The description once its side has gathered, with its candidates, as the program reads it.
  std::optional<rtc::SessionDescription> gathered(SimEnd& e) {
    if (!run_until_true([&] { return e.gathered; }, std::chrono::seconds(5))) {
      ADD_FAILURE() << "gathering did not complete";
      return std::nullopt;
    }
    auto local = e.connection->local_description();
    if (!local) return std::nullopt;
    e.description = local->description.sdp;
    return local->description;
  }

  static void forge(std::string& sdp) {
    const auto at = sdp.find("a=fingerprint:sha-256 ");
    ASSERT_NE(at, std::string::npos);
    char& c = sdp[at + 22];
    c = c == 'A' ? 'B' : 'A';
  }

  // After every call into a connection, as the driver does: sends what it queued, logs its events.
  void after(SimEnd& e) {
    while (auto t = e.connection->poll_transmit()) net_.send(now_, e.host, t->to, std::move(t->bytes));
    while (auto ev = e.connection->poll_event()) {
      note(e, *ev);
      if (auto* s = std::get_if<rtc::conn::ConnectionStateChange>(&*ev)) {
        e.states.emplace_back(now_, s->state);
      } else if (auto* i = std::get_if<rtc::conn::IceStateChange>(&*ev)) {
        e.ice_states.push_back(i->state);
      } else if (auto* g = std::get_if<rtc::conn::GatheringStateChange>(&*ev)) {
        e.gathered = e.gathered || g->state == rtc::IceGatheringState::Complete;
      } else if (auto* sig = std::get_if<rtc::conn::SignalingStateChange>(&*ev)) {
        e.signaling.push_back(sig->state);
      } else if (std::holds_alternative<rtc::conn::NegotiationNeeded>(*ev)) {
        e.negotiation_needed = true;
      } else if (auto* t = std::get_if<rtc::conn::RemoteTrack>(&*ev)) {
        e.remote_tracks.push_back(*t);
        auto track = std::make_shared<rtc::TrackRemote>(strand_, t->track_id, t->stream_id, t->ssrc);
        if (!e.remote) e.remote = track;
        e.queues.add(t->mid, std::move(track));
      } else if (auto* m = std::get_if<rtc::routed::Media>(&*ev)) {
        e.queues.deliver(*m);
        EXPECT_FALSE(e.tracks_closed.has_value()) << "media after the tracks ended";
        EXPECT_TRUE(!e.remote_tracks.empty() && e.remote_tracks.front().mid == m->mid) << "media for " << m->mid;
        if (auto* r = std::get_if<rtc::TrackEvent::Rtp>(&m->event.value)) {
          e.rtp.push_back(r->packet.header.sequence_number);
        } else {
          ++e.rtcp;
        }
      } else if (auto* ssrc = std::get_if<rtc::routed::Ssrc>(&*ev)) {
        e.queues.deliver(*ssrc);
      } else if (auto* c = std::get_if<rtc::routed::TracksClosed>(&*ev)) {
        e.queues.deliver(*c);
        if (!e.tracks_closed) e.tracks_closed = now_;
      }
    }
  }

  static void note(SimEnd& e, const rtc::ConnectionEvent& ev) {
    std::string kind;
    if (auto* c = std::get_if<rtc::conn::IceCandidateFound>(&ev)) {
      kind = c->candidate ? "candidate" : "candidates-end";
    } else if (auto* g = std::get_if<rtc::conn::GatheringStateChange>(&ev)) {
      kind = "gathering " + std::string(rtc::to_string(g->state));
    } else if (auto* i = std::get_if<rtc::conn::IceStateChange>(&ev)) {
      kind = "ice " + std::string(rtc::to_string(i->state));
    } else if (auto* p = std::get_if<rtc::conn::ConnectionStateChange>(&ev)) {
      kind = "connection " + std::string(rtc::to_string(p->state));
    } else if (auto* s = std::get_if<rtc::conn::SignalingStateChange>(&ev)) {
      kind = "signaling " + std::string(rtc::to_string(s->state));
    } else if (std::holds_alternative<rtc::conn::NegotiationNeeded>(ev)) {
      kind = "negotiation-needed";
    } else if (std::holds_alternative<rtc::conn::RemoteTrack>(ev)) {
      kind = "track";
    } else if (std::holds_alternative<rtc::routed::TracksClosed>(ev)) {
      kind = "tracks-closed";
    } else {
      return;  // media
    }
    if (e.log.empty() || e.log.back() != kind) e.log.push_back(std::move(kind));
  }

  SimCallOptions options_;
  asio::io_context io_;  // only for the remote tracks' queues
  asio::strand<asio::any_io_executor> strand_{asio::make_strand(io_.get_executor())};
  SimNetwork net_;
  SimTime now_ = kStart;
  std::array<SimEnd, 2> ends_;
};

}  // namespace testing_support
