// The transport chain: the connection state its layers add up to, and two chains on a simulated
// wire and clock.
#include "rtc/transport_chain.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <deque>
#include <functional>
#include <string>

namespace rtc {
namespace {

using namespace std::chrono_literals;

using C = ChainPhase;
using I = IceConnectionState;
using D = DtlsPhase;
using P = PeerConnectionState;

struct Case {
  C chain;
  I ice;
  D dtls;
  P want;
};

// Which state wins when ICE and DTLS disagree: closed over failed over disconnected, and
// connected only once both are.
const Case kCases[] = {
    {C::Idle, I::New, D::Idle, P::New},
    {C::Checking, I::New, D::AwaitingIce, P::Connecting},
    {C::Checking, I::Checking, D::Handshaking, P::Connecting},
    {C::Checking, I::Connected, D::AwaitingIce, P::Connecting},
    {C::Checking, I::Connected, D::Handshaking, P::Connecting},
    {C::Checking, I::Checking, D::Connected, P::Connecting},
    {C::Checking, I::Connected, D::Connected, P::Connected},
    {C::Checking, I::Completed, D::Connected, P::Connected},
    {C::Checking, I::Disconnected, D::Connected, P::Disconnected},
    {C::Checking, I::Failed, D::Connected, P::Failed},
    {C::Checking, I::Connected, D::Failed, P::Failed},
    {C::Checking, I::Disconnected, D::Failed, P::Failed},
    {C::Idle, I::New, D::Failed, P::Failed},
    {C::Closed, I::Connected, D::Connected, P::Closed},
    {C::Closed, I::Failed, D::Failed, P::Closed},
};

TEST(TransportChainState, AddsIceAndDtlsUp) {
  for (const auto& c : kCases) {
    EXPECT_EQ(connection_state_of(c.chain, c.ice, c.dtls), c.want)
        << "ice " << to_string(c.ice) << ", dtls phase " << static_cast<int>(c.dtls) << ", chain phase "
        << static_cast<int>(c.chain);
  }
}

// Two chains on a wire of their own with a 1 ms hop, on a simulated clock: what each sends is
// logged, so a test can see which records had to be sent again.
class TwoChains {
 public:
  using TimePoint = TransportChain::TimePoint;
  struct Sent {
    TimePoint at;
    std::vector<uint8_t> bytes;
  };
  struct Side {
    SocketAddress address;
    std::shared_ptr<TransportChain> chain;
    std::vector<Sent> sent;
    std::vector<std::vector<uint8_t>> received;
    std::vector<std::string> gathering;     // the gathering events, in order
    std::vector<std::vector<uint8_t>> rtp;  // unprotected
    const char* keyed_by = nullptr;         // the kind of call after which keyed() first held
  };

  // `stun`: a STUN server that never answers, so that gathering lasts until it gives up.
  explicit TwoChains(std::optional<SocketAddress> stun = std::nullopt) {
    for (std::size_t i = 0; i < 2; ++i) {
      auto& side = sides_[i];
      side.address = SocketAddress::parse_v4(i == 0 ? "10.0.0.1" : "10.0.0.2", 5000).value();
      IceConfig ice;
      ice.sockets = {side.address};
      ice.seed = 7 + i;
      ice.stun_server = stun;
      auto chain = TransportChain::create(ice, instant());
      EXPECT_TRUE(chain.has_value()) << chain.error().debug();
      if (chain) side.chain = std::move(*chain);
    }
  }

  Side& offerer() { return sides_[0]; }
  Side& answerer() { return sides_[1]; }

  // The peer's description as far as the chain reads it.
  static RemoteTransport transport_of(const Side& peer) {
    return {peer.chain->local_credentials(),
            {FingerprintHash::Sha256, peer.chain->fingerprint_sha256()},
            peer.chain->local_candidates()};
  }

  // Both chains report their gathering and finish it; false when they did not within 5 s.
  bool gather_both() {
    if (!offerer().chain || !answerer().chain) return false;
    offerer().chain->report_gathering();
    answerer().chain->report_gathering();
    return run_until([&] { return offerer().chain->candidates_complete() && answerer().chain->candidates_complete(); },
                     std::chrono::seconds(5));
  }

  void connect(Side& side, const Side& peer, DtlsRole role, bool controlling) {
    auto connected = side.chain->connect(instant(), transport_of(peer), role, controlling);
    take_events(side);
    EXPECT_TRUE(connected.has_value()) << connected.error().debug();
  }

  // Runs the wire and the timers until `done` holds or `limit` of simulated time has passed.
  bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const TimePoint end = now_ + limit;
    for (auto& side : sides_) take_events(side);  // of the calls the test made itself
    for (int step = 0; step < 100'000 && !done(); ++step) {
      for (auto& side : sides_) {
        take_events(side);
        send_queued(side);
      }
      std::optional<TimePoint> next;
      if (!wire_.empty()) next = wire_.front().at;
      for (auto& side : sides_) next = earlier(next, side.chain->next_deadline());
      if (!next || *next > end) break;
      now_ = std::max(now_, *next);
      while (!wire_.empty() && wire_.front().at <= now_) {
        auto flight = std::move(wire_.front());
        wire_.pop_front();
        Side& to = sides_[flight.to];
        to.received.push_back(flight.bytes);
        to.chain->handle_datagram(instant(), 0, flight.from, flight.bytes);
        take_events(to);
        note_keys(to, "datagram");
      }
      for (auto& side : sides_) {
        if (auto due = side.chain->next_deadline(); due && *due <= now_) {
          side.chain->handle_timeout(instant());
          take_events(side);
          note_keys(side, "timeout");
        }
      }
    }
    return done();
  }

 private:
  struct Flight {
    TimePoint at;
    std::size_t to;
    SocketAddress from;
    std::vector<uint8_t> bytes;
  };

  static void take_events(Side& side) {
    while (auto e = side.chain->poll_event()) {
      if (std::holds_alternative<chain::LocalCandidate>(*e)) side.gathering.emplace_back("candidate");
      if (std::holds_alternative<chain::CandidatesEnd>(*e)) side.gathering.emplace_back("end");
      if (auto* g = std::get_if<chain::GatheringStateChange>(&*e)) side.gathering.emplace_back(to_string(g->state));
      if (auto* r = std::get_if<chain::Rtp>(&*e)) side.rtp.push_back(std::move(r->packet));
    }
  }

  static void note_keys(Side& side, const char* call) {
    if (!side.keyed_by && side.chain->keyed()) side.keyed_by = call;
  }

  Instant instant() const { return {now_, std::chrono::system_clock::time_point{} + (now_ - TimePoint{})}; }

  void send_queued(Side& side) {
    while (auto t = side.chain->poll_transmit()) {
      side.sent.push_back({now_, t->bytes});
      for (std::size_t i = 0; i < sides_.size(); ++i) {
        if (sides_[i].address == t->to)
          wire_.push_back({now_ + std::chrono::milliseconds(1), i, side.address, t->bytes});
      }
    }
  }

  TimePoint now_ = TimePoint{} + std::chrono::hours(1);
  std::deque<Flight> wire_;  // every hop takes as long, so arrivals stay in order
  std::array<Side, 2> sides_;
};

// A DTLS record carrying a handshake message (content type 22) of type ClientHello (1).
bool is_client_hello(const std::vector<uint8_t>& d) { return d.size() > 13 && d[0] == 22 && d[13] == 1; }

std::size_t count(const std::vector<TwoChains::Sent>& sent, bool (*what)(const std::vector<uint8_t>&)) {
  return std::count_if(sent.begin(), sent.end(), [&](const TwoChains::Sent& s) { return what(s.bytes); });
}

// Two gathered chains where the answerer, DTLS client and ICE controlling, has applied the offer;
// each test says when the offerer applies the answer.
class ConnectingChains : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(net.gather_both());
    net.connect(answerer, offerer, DtlsRole::Client, true);
  }
  void offerer_applies_answer() { net.connect(offerer, answerer, DtlsRole::Server, false); }

  TwoChains net;
  TwoChains::Side& offerer = net.offerer();
  TwoChains::Side& answerer = net.answerer();
};

// The answering side is the DTLS client and may send its hello while its answer is still on the
// way to the offerer: the offerer's chain has no DTLS transport yet. The record is kept and read
// once the answer is applied, so the handshake goes on without the client sending it again. The
// answerer controls ICE here, so that its path is usable before the offerer has the answer, as
// with a peer whose ICE does not wait for the offerer's nomination.
TEST_F(ConnectingChains, KeepsDtlsRecordsThatCameBeforeTheAnswer) {
  // The offerer's reply to a kept hello is lost, since its own ICE checks only start with the
  // answer; its first retransmission carries it. So the answer waits here for the client's first
  // retransmission too: the client's next one is then further off than the offerer's.
  ASSERT_TRUE(net.run_until(
      [&] { return std::count_if(offerer.received.begin(), offerer.received.end(), is_client_hello) >= 2; }, 5s))
      << "the client's hello never reached the offerer before its answer did";
  const auto hellos = count(answerer.sent, is_client_hello);

  offerer_applies_answer();
  ASSERT_TRUE(net.run_until(
      [&] {
        return offerer.chain->connection_state() == PeerConnectionState::Connected &&
               answerer.chain->connection_state() == PeerConnectionState::Connected;
      },
      10s));
  EXPECT_EQ(count(answerer.sent, is_client_hello), hellos) << "the client had to send its hello again";
  EXPECT_TRUE(offerer.chain->keyed());
  EXPECT_TRUE(answerer.chain->keyed());
}

// Each side's keys exist once the call that read the handshake's last record returns, not at some
// later call: the server's first SRTP packet leaves right behind its own last flight, so the client
// reads the two in the same instant, and packet 0 is lost unless the keys came with the record.
TEST_F(ConnectingChains, KeysTheSessionsInTheCallThatEndsTheHandshake) {
  offerer_applies_answer();

  const std::vector<uint8_t> original = {0x80, 111, 0, 1, 0, 0, 0, 1, 0, 0, 0, 9, 1, 2, 3, 4};
  bool sent = false;
  ASSERT_TRUE(net.run_until(
      [&] {
        if (!sent && offerer.chain->keyed()) {
          auto packet = original;
          offerer.chain->send_rtp(packet);
          sent = true;
        }
        return !answerer.rtp.empty();
      },
      10s))
      << "packet 0 was lost; read before the keys: " << answerer.chain->stats().media_before_keys;
  EXPECT_EQ(answerer.rtp.front(), original);
  EXPECT_EQ(answerer.chain->stats().media_before_keys, 0u);
  EXPECT_STREQ(offerer.keyed_by, "datagram");
  EXPECT_STREQ(answerer.keyed_by, "datagram");
}

// Whether the report starts before or after the agent has finished, the handler hears Gathering,
// the candidates, their end and Complete in that order, once each; the description counts as
// complete only from then on.
TEST(TransportChain, ReportsGatheringInOrderWhenEverItStarts) {
  struct Start {
    const char* name;
    std::optional<SocketAddress> stun;
  };
  const Start cases[] = {
      {"after the agent finished", std::nullopt},
      {"while the agent still waits for STUN", SocketAddress::parse_v4("192.0.2.9", 3478)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TwoChains net(c.stun);
    auto& side = net.offerer();
    ASSERT_TRUE(side.chain);
    EXPECT_FALSE(side.chain->candidates_complete());
    side.chain->report_gathering();
    side.chain->report_gathering();  // a second start changes nothing
    ASSERT_TRUE(net.run_until([&] { return side.chain->candidates_complete(); }, 60s));
    const std::vector<std::string> want = {"Gathering", "candidate", "end", "Complete"};
    EXPECT_EQ(side.gathering, want);
    EXPECT_EQ(side.chain->local_candidates().size(), 1u);
  }
}

}  // namespace
}  // namespace rtc
