// The sockets and the timer of a peer connection: which addresses it may bind, that it binds them
// as asked, which of its parts' deadlines the one timer wakes at, and that the chain's events are
// taken after each call it makes.
#include "rtc/connection_io.hpp"

#include <gtest/gtest.h>

#include <array>

namespace rtc {
namespace {

asio::ip::udp::endpoint loopback(unsigned short port = 0) { return {asio::ip::make_address_v4("127.0.0.1"), port}; }

TEST(ConnectionIo, RejectsAddressesThatWouldEscapeTheBindList) {
  asio::io_context io;
  auto strand = asio::make_strand(io.get_executor());
  struct Case {
    const char* name;
    std::vector<asio::ip::udp::endpoint> binds;
    std::optional<asio::ip::udp::endpoint> stun;
  };
  const Case cases[] = {
      {"no_bind_address", {}, std::nullopt},
      {"unspecified", {{asio::ip::address_v4::any(), 0}}, std::nullopt},
      {"ipv6", {{asio::ip::make_address_v6("::1"), 0}}, std::nullopt},
      {"stun_port_zero", {loopback()}, loopback(0)},
  };
  for (const auto& c : cases) {
    auto opened = ConnectionIo::open(strand, c.binds, c.stun);
    ASSERT_FALSE(opened.has_value()) << c.name;
    EXPECT_EQ(opened.error().name(), "IceConfigInvalid") << c.name;
  }
}

TEST(ConnectionIo, BindsTheAddressesAsAsked) {
  asio::io_context io;
  // Find a free port, release it, and ask for exactly that one beside one the system picks.
  unsigned short port = 0;
  {
    asio::ip::udp::socket probe(io, loopback(0));
    port = probe.local_endpoint().port();
  }
  auto opened = ConnectionIo::open(asio::make_strand(io.get_executor()), {loopback(port), loopback(0)}, std::nullopt);
  ASSERT_TRUE(opened.has_value()) << opened.error().debug();
  const auto config = (*opened)->ice_config();
  ASSERT_EQ(config.sockets.size(), 2u);
  EXPECT_EQ(config.sockets[0], loopback(port));
  EXPECT_NE(config.sockets[1].port(), 0);
  EXPECT_FALSE(config.stun_server.has_value());

  // The port is now taken: a second connection on it fails, naming the address.
  auto again = ConnectionIo::open(asio::make_strand(io.get_executor()), {loopback(port)}, std::nullopt);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().name(), "IceBindFailed");
  (*opened)->close();
}

// The one timer serves the transport chain and the media router (and each of them its own
// parts): it must wake at the earlier deadline, whichever part has it, and only stop when
// neither has one.
TEST(ConnectionIo, TimerWakesAtTheEarlierDeadline) {
  using namespace std::chrono_literals;
  const auto t = std::chrono::steady_clock::time_point{} + 1h;
  struct Case {
    const char* name;
    Deadline a, b, want;
  };
  const Case cases[] = {
      {"neither", std::nullopt, std::nullopt, std::nullopt},
      {"first only", t, std::nullopt, t},
      {"second only", std::nullopt, t, t},
      {"first earlier", t, t + 1ms, t},
      {"second earlier", t + 1ms, t, t},
      {"the same", t, t, t},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(earlier(c.a, c.b), c.want) << c.name;
  }
}

// The owner's hook runs after every datagram and every timer that the shell feeds the chain; a
// path without it would hold the chain's events (states, media, the peer's close) until some later
// datagram or timer, however far off. The loops wait at most 2 s each for what the strand does.
TEST(ConnectionIo, TakesTheChainsEventsAfterEachDatagramAndTimer) {
  using namespace std::chrono_literals;
  asio::io_context io;
  auto opened = ConnectionIo::open(asio::make_strand(io.get_executor()), {loopback()}, std::nullopt);
  ASSERT_TRUE(opened.has_value()) << opened.error().debug();
  auto shell = std::move(*opened);
  auto chain = TransportChain::create(shell->ice_config(), Instant::now());
  ASSERT_TRUE(chain.has_value()) << chain.error().debug();
  int taken = 0;
  shell->attach(*chain, std::make_shared<MediaRouter>(InterceptorChain{}, *chain), [&taken] { ++taken; });
  auto run_until = [&io](const auto& done) {
    for (int i = 0; i < 400 && !done(); ++i) io.run_for(5ms);
    return done();
  };

  // Before the peer is known nothing has a deadline: only the datagrams call into the chain.
  asio::ip::udp::socket peer(io, loopback());
  const auto to = shell->ice_config().sockets.front();
  for (uint8_t i = 0; i < 3; ++i) peer.send_to(asio::buffer(std::array<uint8_t, 4>{i, 1, 2, 3}), to);
  ASSERT_TRUE(run_until([&] { return taken >= 3; })) << taken;
  EXPECT_EQ(taken, 3);

  // A peer that never answers: the checks to it are paced and sent again by the timer alone.
  const auto stranger = Certificate::generate();
  ASSERT_TRUE(stranger.has_value());
  auto candidate =
      Candidate::parse("1 1 UDP 2130706431 127.0.0.1 " + std::to_string(peer.local_endpoint().port()) + " typ host");
  ASSERT_TRUE(candidate.has_value());
  const RemoteTransport remote{
      {"peer", "0123456789abcdefghijkl"}, {FingerprintHash::Sha256, stranger->fingerprint_sha256()}, {*candidate}};
  ASSERT_TRUE((*chain)->connect(Instant::now(), remote, DtlsRole::Server, true).has_value());
  while ((*chain)->poll_event()) {
  }
  shell->flush();
  taken = 0;
  EXPECT_TRUE(run_until([&] { return taken >= 2; })) << taken;
  shell->close();
}

// The router's own timer (here the end of the remote tracks once the peer's close has had its
// grace) makes outputs as well: the hook runs after it too, or the tracks would end only with
// some later datagram.
TEST(ConnectionIo, TakesTheRoutersOutputsAfterItsTimer) {
  using namespace std::chrono_literals;
  asio::io_context io;
  auto opened = ConnectionIo::open(asio::make_strand(io.get_executor()), {loopback()}, std::nullopt);
  ASSERT_TRUE(opened.has_value()) << opened.error().debug();
  auto shell = std::move(*opened);
  auto chain = TransportChain::create(shell->ice_config(), Instant::now());
  ASSERT_TRUE(chain.has_value()) << chain.error().debug();
  auto router = std::make_shared<MediaRouter>(InterceptorChain{}, *chain, 10ms);
  bool ended = false;
  shell->attach(*chain, router, [&] {
    while (auto o = router->poll_track_event()) ended = ended || std::holds_alternative<routed::TracksClosed>(*o);
  });
  router->on_peer_closed(Instant::now());
  shell->flush();
  for (int i = 0; i < 400 && !ended; ++i) io.run_for(5ms);
  EXPECT_TRUE(ended);
  shell->close();
}

}  // namespace
}  // namespace rtc
