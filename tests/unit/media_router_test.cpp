#include "rtc/media_router.hpp"

#include "rtc/remote_tracks.hpp"

#include <gtest/gtest.h>

#include <map>
#include <numeric>
#include <string>
#include <vector>

namespace rtc {
namespace {

NegotiatedMedia media_with_payload_type(uint8_t payload_type) {
  NegotiatedMedia m;
  m.codecs.push_back({payload_type, payload_type, {}});
  return m;
}

std::vector<uint8_t> rtp(uint8_t payload_type, uint32_t ssrc, uint16_t sequence = 0, std::size_t payload = 3) {
  RtpPacket p;
  p.header.payload_type = payload_type;
  p.header.ssrc = ssrc;
  p.header.sequence_number = sequence;
  p.payload.assign(payload, 1);
  return p.serialize();
}

// About 3.8 kB: five receiver reports of 31 blocks each, as large as a compound gets in one datagram.
std::vector<uint8_t> big_rtcp_compound() {
  std::vector<RtcpPacket> packets;
  for (uint32_t r = 0; r < 5; ++r) packets.emplace_back(ReceiverReport{r, std::vector<ReceptionReport>(31), {}});
  std::vector<uint8_t> out;
  serialize_rtcp(packets, out);
  return out;
}

// Every event a track holds, read until it ends: the RTP sequence numbers, and how many others.
struct Read {
  std::vector<uint16_t> rtp;
  std::size_t other = 0;
};
Read read_all(asio::io_context& io, const std::shared_ptr<TrackRemote>& track) {
  Read out;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        while (auto e = co_await track->next_event()) {
          if (auto* r = std::get_if<TrackEvent::Rtp>(&e->value)) {
            out.rtp.push_back(r->packet.header.sequence_number);
          } else {
            ++out.other;
          }
        }
      },
      asio::detached);
  io.run();
  io.restart();
  return out;
}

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

// A peer sends its 100 packets among a flood of large RTCP compounds while nobody reads (the
// receiver has not asked yet, or has what it needs): the track holds no more than its bounds,
// drops and counts the RTCP past them, and still gives every one of the 100 packets, in order.
// RTP past its own share is dropped and counted too.
TEST(MediaRouter, TrackQueueIsBoundedInBytesAndKeepsTheMediaUnderAnRtcpFlood) {
  using B = TrackQueueBounds;
  asio::io_context io;
  auto strand = asio::make_strand(io.get_executor());
  auto router = std::make_shared<MediaRouter>(InterceptorChain(), nullptr);
  auto track = std::make_shared<TrackRemote>(strand, "a", "s", 1111);
  RemoteTracks tracks;
  router->add_receiver("0", 1111);
  tracks.add("0", track);
  router->negotiated("0", media_with_payload_type(111));
  const auto compound = big_rtcp_compound();
  ASSERT_GT(compound.size(), 3700u);

  for (uint16_t i = 0; i < 100; ++i) {
    for (int k = 0; k < 200; ++k) {
      router->on_rtcp(Instant{}, compound);
      tracks.take(*router);
    }
    router->on_rtp(Instant{}, rtp(111, 1111, i, 160));
    tracks.take(*router);
  }
  const auto& stats = track->queue_stats();
  EXPECT_LE(stats.peak_bytes, B::kRtpBytes + B::kOtherBytes);
  EXPECT_GT(stats.peak_bytes, B::kOtherBytes / 2);  // the count is of real sizes, not of events
  EXPECT_GT(stats.dropped_rtcp, 19'000u);
  EXPECT_EQ(stats.dropped_rtp, 0u);
  EXPECT_EQ(tracks.queue_stats().dropped_rtcp, stats.dropped_rtcp);
  router->stop();
  tracks.take(*router);
  const auto read = read_all(io, track);
  std::vector<uint16_t> expected(100);
  std::iota(expected.begin(), expected.end(), uint16_t{0});
  EXPECT_EQ(read.rtp, expected);
  EXPECT_EQ(read.other, 20'000u - stats.dropped_rtcp);
  EXPECT_EQ(stats.queued_bytes, 0u);

  // An RTP flood is held to the media's share.
  auto flooded = std::make_shared<TrackRemote>(strand, "b", "s", 2222);
  auto second = std::make_shared<MediaRouter>(InterceptorChain(), nullptr);
  RemoteTracks flooded_tracks;
  second->add_receiver("0", 2222);
  flooded_tracks.add("0", flooded);
  second->negotiated("0", media_with_payload_type(111));
  for (int i = 0; i < 20'000; ++i) {
    second->on_rtp(Instant{}, rtp(111, 2222, static_cast<uint16_t>(i), 1000));
    flooded_tracks.take(*second);
  }
  EXPECT_LE(flooded->queue_stats().peak_bytes, B::kRtpBytes);
  EXPECT_GT(flooded->queue_stats().dropped_rtp, 19'000u);
  second->stop();
  flooded_tracks.take(*second);
  const auto first_ones = read_all(io, flooded).rtp;
  ASSERT_FALSE(first_ones.empty());
  EXPECT_EQ(first_ones.front(), 0);
  EXPECT_EQ(first_ones.size() + flooded->queue_stats().dropped_rtp, 20'000u);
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

// The driver's side of the seam: each output reaches the track of its mid, and the end reaches
// them all.
TEST(MediaRouter, RemoteTracksTakeTheOutputsByMid) {
  asio::io_context io;
  auto strand = asio::make_strand(io.get_executor());
  auto first = std::make_shared<TrackRemote>(strand, "a", "s", std::nullopt);
  auto second = std::make_shared<TrackRemote>(strand, "b", "s", std::nullopt);
  RemoteTracks tracks;
  tracks.add("0", first);
  tracks.add("1", second);
  RtpPacket packet;
  packet.header.sequence_number = 7;
  tracks.deliver(routed::Ssrc{"0", 1111});
  tracks.deliver(routed::Media{"1", TrackEvent{TrackEvent::Rtp{packet}}});
  tracks.deliver(routed::Media{"2", TrackEvent{TrackEvent::Rtp{packet}}});  // no such track: nowhere
  tracks.deliver(routed::TracksClosed{});
  EXPECT_EQ(first->ssrc(), 1111u);
  EXPECT_FALSE(second->ssrc().has_value());
  EXPECT_TRUE(read_all(io, first).rtp.empty());
  EXPECT_EQ(read_all(io, second).rtp, (std::vector<uint16_t>{7}));  // read_all returns: both ended
}

}  // namespace
}  // namespace rtc
