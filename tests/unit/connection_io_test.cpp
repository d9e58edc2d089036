// The sockets and the timer of a peer connection: which addresses it may bind, that it binds them
// as asked, which of its parts' deadlines the one timer wakes at, and that the chain's events are
// taken after each call it makes.
#include "rtc/connection_io.hpp"

#include "rtc/asio_address.hpp"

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

// The driver's conversions at the socket lose nothing, in either direction and either family.
TEST(AsioAddress, ConvertsBothWaysAsIs) {
  SocketAddress::V6Bytes v6{0x20, 0x01, 0x0d, 0xb8};
  v6[15] = 1;
  const std::pair<asio::ip::udp::endpoint, SocketAddress> cases[] = {
      {loopback(5000), SocketAddress::v4(0x7f000001, 5000)},
      {{asio::ip::make_address_v4("192.0.2.200"), 65535}, SocketAddress::v4(0xc00002c8, 65535)},
      {{asio::ip::make_address_v6("2001:db8::1"), 3478}, SocketAddress(v6, 3478)},
  };
  for (const auto& [theirs, ours] : cases) {
    EXPECT_EQ(from_asio(theirs), ours);
    EXPECT_EQ(to_asio(ours), theirs);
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
  EXPECT_EQ(to_asio(config.sockets[0]), loopback(port));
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

// The owner's hook runs after every datagram and every timer that the shell feeds the connection;
// a path without it would hold the connection's events (states, media, the peer's close) until
// some later datagram or timer, however far off. The loops wait at most 2 s each for what the
// strand does.
TEST(ConnectionIo, TakesTheConnectionsEventsAfterEachDatagramAndTimer) {
  using namespace std::chrono_literals;
  asio::io_context io;
  auto opened = ConnectionIo::open(asio::make_strand(io.get_executor()), {loopback()}, std::nullopt);
  ASSERT_TRUE(opened.has_value()) << opened.error().debug();
  auto shell = std::move(*opened);
  auto made = Connection::create(MediaEngine{}, InterceptorChain{}, shell->ice_config(), random_session_identity(),
                                 Instant::now());
  ASSERT_TRUE(made.has_value()) << made.error().debug();
  std::shared_ptr<Connection> connection = std::move(*made);
  int taken = 0;
  shell->attach(connection, [&taken] { ++taken; });
  auto run_until = [&io](const auto& done) {
    for (int i = 0; i < 400 && !done(); ++i) io.run_for(5ms);
    return done();
  };

  // Before the peer is known nothing has a deadline: only the datagrams call into the connection.
  asio::ip::udp::socket peer(io, loopback());
  const auto to = to_asio(shell->ice_config().sockets.front());
  for (uint8_t i = 0; i < 3; ++i) peer.send_to(asio::buffer(std::array<uint8_t, 4>{i, 1, 2, 3}), to);
  ASSERT_TRUE(run_until([&] { return taken >= 3; })) << taken;
  EXPECT_EQ(taken, 3);

  // A peer that never answers, on the socket above: its offer names that socket, and the checks
  // to it are paced and sent again by the timer alone.
  MediaEngine engine;
  ASSERT_TRUE(engine.register_codec({{"audio/opus", 48000, 2, "", {}}, 111, ""}, CodecKind::Audio).has_value());
  IceConfig stranger_ice;
  stranger_ice.sockets = {from_asio(peer.local_endpoint())};
  auto stranger =
      Connection::create(engine, InterceptorChain{}, stranger_ice, random_session_identity(), Instant::now());
  ASSERT_TRUE(stranger.has_value()) << stranger.error().debug();
  RtpEncoding encoding;
  encoding.ssrc = 1;
  encoding.codec = {"audio/opus", 48000, 2, "", {}};
  ASSERT_TRUE((*stranger)->add_track(MediaStreamTrackInfo{"s", "t", "l", MediaKind::Audio, {encoding}}).has_value());
  auto offer = (*stranger)->create_offer();
  ASSERT_TRUE(offer.has_value());
  ASSERT_TRUE((*stranger)->set_local_description(Instant::now(), *offer).has_value());
  const auto with_candidates = (*stranger)->local_description();
  ASSERT_TRUE(with_candidates.has_value());
  ASSERT_TRUE(connection->set_remote_description(Instant::now(), with_candidates->description).has_value());
  auto answer = connection->create_answer();
  ASSERT_TRUE(answer.has_value()) << answer.error().debug();
  ASSERT_TRUE(connection->set_local_description(Instant::now(), *answer).has_value());
  while (connection->poll_event()) {
  }
  shell->flush();
  taken = 0;
  EXPECT_TRUE(run_until([&] { return taken >= 2; })) << taken;
  shell->close();
}

}  // namespace
}  // namespace rtc
