#include "rtc/media_router.hpp"

#include <gtest/gtest.h>

#include <map>
#include <numeric>
#include <string>
#include <vector>

#include "../support/router_packets.hpp"

namespace rtc {
namespace {

using test::big_rtcp_compound;
using test::media_with_payload_type;
using test::rtp;

// What the router gave the remote tracks, in order: per mid the SSRCs of its RTP, and where
// the end of the tracks came among them (as the count of RTP outputs before it).
struct Outputs {
  std::map<std::string, std::vector<uint32_t>> rtp;
  std::map<std::string, uint32_t> ssrc;
  std::size_t rtcp = 0;
  std::optional<std::size_t> closed_after;
  std::size_t total_rtp = 0;
};
void take(MediaRouter& router, Outputs& out) {
  while (auto o = router.poll_track_event()) {
    if (auto* m = std::get_if<routed::Media>(&*o)) {
      if (auto* r = std::get_if<TrackEvent::Rtp>(&m->event.value)) {
        out.rtp[m->mid].push_back(r->packet.header.ssrc);
        ++out.total_rtp;
      } else {
        ++out.rtcp;
      }
    } else if (auto* s = std::get_if<routed::Ssrc>(&*o)) {
      out.ssrc[s->mid] = s->ssrc;
    } else {
      ASSERT_FALSE(out.closed_after.has_value()) << "the tracks end once";
      out.closed_after = out.total_rtp;
    }
  }
}

// Receiving needs no transport: the chain only hands the router what it has unprotected.
TEST(MediaRouter, RoutesRtpByPayloadTypeThenSsrc) {
  auto router = std::make_shared<MediaRouter>(InterceptorChain(), nullptr);
  router->add_receiver("0", 1111);
  router->add_receiver("1", 2222);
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
  router->on_rtcp(Instant{}, big_rtcp_compound());  // every negotiated track hears it
  router->stop();

  Outputs out;
  take(*router, out);
  EXPECT_EQ(out.rtp["0"], (std::vector<uint32_t>{1111, 4444}));
  EXPECT_EQ(out.rtp["1"], (std::vector<uint32_t>{2222}));
  EXPECT_EQ(out.rtcp, 2u);
  EXPECT_TRUE(out.ssrc.empty());  // both were known from the description
  EXPECT_EQ(out.closed_after, 3u);
}

// An owner that stops draining the router's outputs holds them to its bound: the media past it
// is dropped and counted, and the end of the tracks still comes, after the media that was kept.
TEST(MediaRouter, OutputsNotTakenAreHeldToTheirBound) {
  MediaRouter router(InterceptorChain(), nullptr);
  router.add_receiver("0", 1111);
  router.negotiated("0", media_with_payload_type(111));
  constexpr std::size_t kOver = 10;
  for (std::size_t i = 0; i < MediaRouter::kMaxTrackOutputs + kOver; ++i) {
    router.on_rtp(Instant{}, rtp(111, 1111, static_cast<uint16_t>(i)));
  }
  router.on_rtcp(Instant{}, big_rtcp_compound());
  EXPECT_EQ(router.stats().outputs_dropped, kOver + 1);
  router.stop();
  Outputs out;
  take(router, out);
  EXPECT_EQ(out.total_rtp, MediaRouter::kMaxTrackOutputs);
  EXPECT_EQ(out.rtcp, 0u);
  EXPECT_EQ(out.closed_after, MediaRouter::kMaxTrackOutputs);

  // Drained, it takes media again.
  MediaRouter drained(InterceptorChain(), nullptr);
  drained.add_receiver("0", 1111);
  drained.negotiated("0", media_with_payload_type(111));
  Outputs again;
  for (std::size_t i = 0; i < 2 * MediaRouter::kMaxTrackOutputs; ++i) {
    drained.on_rtp(Instant{}, rtp(111, 1111, static_cast<uint16_t>(i)));
    take(drained, again);
  }
  EXPECT_EQ(again.total_rtp, 2 * MediaRouter::kMaxTrackOutputs);
  EXPECT_EQ(drained.stats().outputs_dropped, 0u);
}

// Behind a reordering path the peer's close_notify can come before its last packets: they still
// reach the track, which ends by itself once the grace has passed.
TEST(MediaRouter, KeepsRemoteTracksOpenBrieflyAfterThePeerClosed) {
  using namespace std::chrono_literals;
  auto router = std::make_shared<MediaRouter>(InterceptorChain(), nullptr, 20ms);
  router->add_receiver("0", 1111);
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
  // The track ended after the two packets of the grace, and nothing followed.
  Outputs out;
  take(*router, out);
  EXPECT_EQ(out.rtp["0"], (std::vector<uint32_t>{1111, 2222}));
  EXPECT_EQ(out.closed_after, 2u);
}

// A peer that sends from ever new SSRCs gets state for the first few only: later sources are
// dropped and counted, the known ones still get through, and so does nothing unroutable.
TEST(MediaRouter, KeepsStateForAFewRemoteSourcesOnly) {
  auto router = std::make_shared<MediaRouter>(InterceptorChain(), nullptr);
  router->add_receiver("0", std::nullopt);
  router->negotiated("0", media_with_payload_type(111));
  const uint32_t past = MediaRouter::kMaxRemoteSources + 5;
  for (uint32_t ssrc = 1; ssrc <= past; ++ssrc) router->on_rtp(Instant{}, rtp(111, ssrc));
  router->on_rtp(Instant{}, rtp(111, 1));
  router->on_rtp(Instant{}, rtp(0, 1));
  router->on_rtp(Instant{}, {0x80});
  router->stop();

  std::vector<uint32_t> expected(MediaRouter::kMaxRemoteSources);
  std::iota(expected.begin(), expected.end(), 1u);
  expected.push_back(1);
  Outputs out;
  take(*router, out);
  EXPECT_EQ(out.rtp["0"], expected);
  EXPECT_EQ(out.ssrc["0"], 1u);  // the first packet's source is the track's
  EXPECT_EQ(router->stats().rtp_source_limit, 5u);
  EXPECT_EQ(router->stats().rtp_unroutable, 1u);
  EXPECT_EQ(router->stats().rtp_malformed, 1u);
}

}  // namespace
}  // namespace rtc
