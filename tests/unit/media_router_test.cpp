#include "rtc/media_router.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace rtc {
namespace {

NegotiatedMedia media_with_payload_type(uint8_t payload_type) {
  NegotiatedMedia m;
  m.codecs.push_back({payload_type, payload_type, {}});
  return m;
}

std::vector<uint8_t> rtp(uint8_t payload_type, uint32_t ssrc) {
  RtpPacket p;
  p.header.payload_type = payload_type;
  p.header.ssrc = ssrc;
  p.payload = {1, 2, 3};
  return p.serialize();
}

// The SSRCs of the RTP events a track holds, read until it ends.
std::vector<uint32_t> received(asio::io_context& io, const std::shared_ptr<TrackRemote>& track) {
  std::vector<uint32_t> out;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        while (auto e = co_await track->next_event()) {
          if (auto* r = std::get_if<TrackEvent::Rtp>(&e->value)) out.push_back(r->packet.header.ssrc);
        }
      },
      asio::detached);
  io.run();
  io.restart();
  return out;
}

// Receiving needs no transport: the chain only hands the router what it has unprotected.
TEST(MediaRouter, RoutesRtpByPayloadTypeThenSsrc) {
  asio::io_context io;
  auto strand = asio::make_strand(io.get_executor());
  auto router = std::make_shared<MediaRouter>(InterceptorChain(), nullptr);
  auto first = std::make_shared<TrackRemote>(strand, "a", "s", 1111);
  auto second = std::make_shared<TrackRemote>(strand, "b", "s", 2222);
  router->add_receiver("0", first);
  router->add_receiver("1", second);
  router->negotiated("0", media_with_payload_type(111));
  router->negotiated("1", media_with_payload_type(111));

  struct Case {
    uint8_t payload_type;
    uint32_t ssrc;
  };
  // Its own SSRC wins over the order of the sections; an unknown SSRC falls back to the first
  // section with the payload type; a payload type nobody negotiated goes nowhere.
  const Case cases[] = {{111, 2222}, {111, 1111}, {111, 4444}, {0, 1111}};
  for (const auto& c : cases) router->on_rtp(Instant{}, rtp(c.payload_type, c.ssrc));
  router->stop();

  EXPECT_EQ(received(io, first), (std::vector<uint32_t>{1111, 4444}));
  EXPECT_EQ(received(io, second), (std::vector<uint32_t>{2222}));
}

// Behind a reordering path the peer's close_notify can come before its last packets: they still
// reach the track, which ends by itself once the grace has passed.
TEST(MediaRouter, KeepsRemoteTracksOpenBrieflyAfterThePeerClosed) {
  using namespace std::chrono_literals;
  asio::io_context io;
  auto strand = asio::make_strand(io.get_executor());
  auto router = std::make_shared<MediaRouter>(InterceptorChain(), nullptr, 20ms);
  auto track = std::make_shared<TrackRemote>(strand, "a", "s", 1111);
  router->add_receiver("0", track);
  router->negotiated("0", media_with_payload_type(111));
  EXPECT_FALSE(router->next_deadline().has_value());

  const Instant closed{};
  router->on_peer_closed(closed);
  EXPECT_EQ(router->next_deadline(), closed.mono + 20ms);
  router->on_rtp(closed + 19ms, rtp(111, 1111));
  router->handle_timeout(closed + 19ms);  // early: the track stays open
  router->on_rtp(closed + 19ms, rtp(111, 2222));
  router->handle_timeout(closed + 20ms);
  EXPECT_FALSE(router->next_deadline().has_value());
  router->on_rtp(closed + 21ms, rtp(111, 1111));
  // Read until the track ends: it did end, after the two packets of the grace.
  EXPECT_EQ(received(io, track), (std::vector<uint32_t>{1111, 2222}));
}

}  // namespace
}  // namespace rtc
