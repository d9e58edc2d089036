// The driver of a peer connection and its sockets: which addresses it may bind, that it binds
// them as asked, that a send or a receive that fails is counted (the send never retried, the
// receiving going on), which of the connection's parts' deadlines the one timer wakes at, and
// that what creation and each datagram bring out of the connection is carried out at once.
#include "webrtc/connection_driver.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <map>

#include "rtc/ice/stun_message.hpp"
#include "webrtc/clock.hpp"

namespace rtc {
namespace {

using namespace std::chrono_literals;

asio::ip::udp::endpoint loopback(unsigned short port = 0) { return {asio::ip::make_address_v4("127.0.0.1"), port}; }

// A loopback port nobody listens on, as far as this test knows.
asio::ip::udp::endpoint free_port(asio::io_context& io) {
  asio::ip::udp::socket probe(io, loopback(0));
  return probe.local_endpoint();
}

TEST(UdpSockets, RejectsAddressesThatWouldEscapeTheBindList) {
  asio::io_context io;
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
    auto opened = UdpSockets::open(io.get_executor(), c.binds, c.stun);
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

TEST(UdpSockets, BindsTheAddressesAsAsked) {
  asio::io_context io;
  // Find a free port, release it, and ask for exactly that one beside one the system picks.
  const unsigned short port = free_port(io).port();
  auto opened = UdpSockets::open(io.get_executor(), {loopback(port), loopback(0)}, std::nullopt);
  ASSERT_TRUE(opened.has_value()) << opened.error().debug();
  const auto config = opened->ice_config();
  ASSERT_EQ(config.sockets.size(), 2u);
  EXPECT_EQ(to_asio(config.sockets[0]), loopback(port));
  EXPECT_NE(config.sockets[1].port(), 0);
  EXPECT_FALSE(config.stun_server.has_value());

  // The port is now taken: a second connection on it fails, naming the address.
  auto again = UdpSockets::open(io.get_executor(), {loopback(port)}, std::nullopt);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().name(), "IceBindFailed");
}

// A datagram the system will not send (here one past UDP's limit, refused the same way every
// time) is counted by its error and lost, never sent again; the next one leaves as usual.
TEST(UdpSockets, ADatagramThatCannotLeaveIsCountedAndNotRetried) {
  asio::io_context io;
  asio::ip::udp::socket peer(io, loopback(0));
  auto sockets = UdpSockets::open(io.get_executor(), {loopback()}, std::nullopt);
  ASSERT_TRUE(sockets.has_value()) << sockets.error().debug();
  const std::vector<uint8_t> too_large(70'000, 1);
  const std::vector<uint8_t> small{1, 2, 3};
  sockets->send(0, from_asio(peer.local_endpoint()), too_large);
  sockets->send(0, from_asio(peer.local_endpoint()), small);
  EXPECT_EQ(sockets->stats().send_errors, (std::map<int, uint64_t>{{EMSGSIZE, 1}}));
  EXPECT_TRUE(sockets->stats().receive_errors.empty());

  // Loopback delivers within the send: both reads are answered at once.
  peer.non_blocking(true);
  std::array<uint8_t, 100> got{};
  asio::ip::udp::endpoint from;
  asio::error_code ec;
  EXPECT_EQ(peer.receive_from(asio::buffer(got), from, 0, ec), small.size()) << ec.message();
  EXPECT_EQ(from_asio(from), sockets->ice_config().sockets.front());
  peer.receive_from(asio::buffer(got), from, 0, ec);
  EXPECT_EQ(ec, asio::error::would_block);  // nothing else came
}

// The one timer serves the transport chain and the media router (and each of them its own
// parts): it must wake at the earlier deadline, whichever part has it, and only stop when
// neither has one.
TEST(ConnectionDriver, TimerWakesAtTheEarlierDeadline) {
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

// Runs `op` of the driver on the io_context's thread until it completes (2 s at most).
template <class T>
T run(asio::io_context& io, asio::awaitable<T> op) {
  std::optional<T> out;
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { out = co_await std::move(op); }, asio::detached);
  for (int i = 0; i < 400 && !out; ++i) io.run_for(5ms);
  EXPECT_TRUE(out.has_value());
  return out ? std::move(*out) : T{};
}

// The driver answers a peer that never answers back, whose one candidate is a loopback port
// nobody listens on. Its socket is connected there, the one way Linux reports the ICMP port
// unreachable to a UDP socket: each check the timer sends makes the next receive fail. Those
// failures are counted and the socket receives on, so a datagram from that address still reaches
// the connection once somebody is there. The loops wait at most 2 s each.
TEST(ConnectionDriver, CountsFailedReceivesAndReceivesOn) {
  asio::io_context io;
  auto strand = asio::make_strand(io.get_executor());
  const auto dead = free_port(io);

  MediaEngine engine;
  ASSERT_TRUE(engine.register_codec({{"audio/opus", 48000, 2, "", {}}, 111, ""}, CodecKind::Audio).has_value());
  IceConfig stranger_ice;
  stranger_ice.sockets = {from_asio(dead)};
  auto stranger = Connection::create(engine, InterceptorChain{}, stranger_ice, random_session_identity(), clock_now());
  ASSERT_TRUE(stranger.has_value()) << stranger.error().debug();
  RtpEncoding encoding;
  encoding.ssrc = 1;
  encoding.codec = {"audio/opus", 48000, 2, "", {}};
  ASSERT_TRUE((*stranger)->add_track(MediaStreamTrackInfo{"s", "t", "l", MediaKind::Audio, {encoding}}).has_value());
  auto offer = (*stranger)->create_offer();
  ASSERT_TRUE(offer.has_value());
  ASSERT_TRUE((*stranger)->set_local_description(clock_now(), *offer).has_value());
  const auto with_candidates = (*stranger)->local_description();
  ASSERT_TRUE(with_candidates.has_value());

  auto sockets = UdpSockets::open(strand, {loopback()}, std::nullopt);
  ASSERT_TRUE(sockets.has_value()) << sockets.error().debug();
  sockets->socket(0).connect(dead);
  const auto ours = to_asio(sockets->ice_config().sockets.front());
  auto driver = std::make_shared<detail::Core>(strand, engine, InterceptorChain{}, nullptr,
                                               std::vector<asio::ip::udp::endpoint>{}, std::nullopt);
  ASSERT_TRUE(driver->start(std::move(*sockets)).has_value());
  ASSERT_TRUE(run(io, driver->set_remote_description(with_candidates->description)).has_value());
  auto answer = run(io, driver->create_answer());
  ASSERT_TRUE(answer.has_value()) << answer.error().debug();
  ASSERT_TRUE(run(io, driver->set_local_description(*answer)).has_value());

  auto run_until = [&io](const auto& done) {
    for (int i = 0; i < 400 && !done(); ++i) io.run_for(5ms);
    return done();
  };
  auto refused = [&] {
    const auto errors = driver->stats().sockets.receive_errors;
    const auto it = errors.find(ECONNREFUSED);
    return it == errors.end() ? uint64_t{0} : it->second;
  };
  // Two: the timer sent the checks again, and the socket received again after the first failure.
  EXPECT_TRUE(run_until([&] { return refused() >= 2; })) << refused();
  EXPECT_EQ(driver->stats().sockets.receive_errors.size(), 1u);
  EXPECT_TRUE(driver->stats().sockets.send_errors.empty());

  asio::ip::udp::socket peer(io, dead);
  peer.send_to(asio::buffer(std::array<uint8_t, 2>{0xff, 0x00}), ours);  // of no kind the connection speaks
  EXPECT_TRUE(run_until([&] { return driver->stats().transport.unclassified == 1; }));
  driver->drop();
  io.run_for(10ms);
}

class GatheringHandler : public PeerConnectionEventHandler {
 public:
  asio::awaitable<void> on_ice_gathering_state_change(IceGatheringState s) override {
    states.push_back(s);  // on the strand, which the test runs on its own thread
    co_return;
  }
  std::vector<IceGatheringState> states;
};

// What the connection queued while it was made (its first STUN request) leaves before any
// operation, and what a datagram brings out of it (here the server's answer, which completes
// the gathering) reaches the handler at once: nothing else would wake the driver, since the
// connection has no deadline left. The loops wait at most 2 s each.
TEST(ConnectionDriver, SendsWhatCreationQueuedAndTakesTheEventsOfEachDatagram) {
  asio::io_context io;
  auto strand = asio::make_strand(io.get_executor());
  asio::ip::udp::socket server(io, loopback(0));
  server.non_blocking(true);
  MediaEngine engine;
  ASSERT_TRUE(engine.register_codec({{"audio/opus", 48000, 2, "", {}}, 111, ""}, CodecKind::Audio).has_value());
  auto handler = std::make_shared<GatheringHandler>();
  auto driver =
      std::make_shared<detail::Core>(strand, engine, InterceptorChain{}, handler,
                                     std::vector<asio::ip::udp::endpoint>{loopback()}, server.local_endpoint());
  ASSERT_TRUE(run(io, driver->initialize()).has_value());

  std::array<uint8_t, 1500> buffer{};
  asio::ip::udp::endpoint from;
  std::optional<ice::StunMessage> request;
  for (int i = 0; i < 400 && !request; ++i) {
    io.run_for(5ms);
    asio::error_code ec;
    const auto n = server.receive_from(asio::buffer(buffer), from, 0, ec);
    if (!ec) request = ice::StunMessage::parse(std::span<const uint8_t>(buffer.data(), n));
  }
  ASSERT_TRUE(request.has_value()) << "no STUN request before the first operation";

  RtpEncoding encoding;
  encoding.ssrc = 1;
  encoding.codec = {"audio/opus", 48000, 2, "", {}};
  ASSERT_TRUE(run(io, driver->add_track(std::make_shared<TrackLocalStaticRtp>(
                          MediaStreamTrackInfo{"s", "t", "l", MediaKind::Audio, {encoding}})))
                  .has_value());
  auto offer = run(io, driver->create_offer());
  ASSERT_TRUE(offer.has_value()) << offer.error().debug();
  ASSERT_TRUE(run(io, driver->set_local_description(*offer)).has_value());
  io.run_for(10ms);
  EXPECT_EQ(handler->states, std::vector<IceGatheringState>{IceGatheringState::Gathering});

  ice::StunMessage answer;
  answer.cls = ice::StunClass::Success;
  answer.transaction = request->transaction;
  answer.mapped = from_asio(from);  // no NAT: the host candidate says it all
  const auto bytes = answer.serialize();
  ASSERT_TRUE(bytes.has_value());
  server.send_to(asio::buffer(*bytes), from);
  for (int i = 0; i < 400 && handler->states.size() < 2; ++i) io.run_for(5ms);
  EXPECT_EQ(handler->states,
            (std::vector<IceGatheringState>{IceGatheringState::Gathering, IceGatheringState::Complete}));
  driver->drop();
  io.run_for(10ms);
}

}  // namespace
}  // namespace rtc
