#include "webrtc/remote_tracks.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "../support/router_packets.hpp"
#include "rtc/media_router.hpp"

namespace rtc {
namespace {

using test::big_rtcp_compound;
using test::media_with_payload_type;
using test::rtp;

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

// A peer sends its 100 packets among a flood of large RTCP compounds while nobody reads (the
// receiver has not asked yet, or has what it needs): the track holds no more than its bounds,
// drops and counts the RTCP past them, and still gives every one of the 100 packets, in order.
// RTP past its own share is dropped and counted too.
TEST(RemoteTracks, QueueIsBoundedInBytesAndKeepsTheMediaUnderAnRtcpFlood) {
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

// The driver's side of the seam: each output reaches the track of its mid, and the end reaches
// them all.
TEST(RemoteTracks, TakeTheOutputsByMid) {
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
