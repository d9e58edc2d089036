// The per-packet cost on the sending side: serialising one RTP packet and passing it through the
// default processor chain, as the peer connection does for every packet it sends. And on the
// receiving side, through the router, its chain and the track, as the sources a peer sends from
// grow in number.
#include <benchmark/benchmark.h>

#include <asio.hpp>

#include "../tests/support/opus_stream.hpp"
#include "rtc/media/interceptor.hpp"
#include "rtc/media_router.hpp"
#include "webrtc/remote_tracks.hpp"

namespace {

rtc::RtpPacket opus_sized_packet() {
  rtc::RtpPacket p;
  p.header.payload_type = 111;
  p.header.ssrc = 0x13572468;
  p.payload.assign(100, 0x5a);
  return p;
}

rtc::StreamInfo local_stream(bool nack) {
  auto info = testing_support::opus_stream(0x13572468);
  info.rtcp_feedback = {{"transport-cc", ""}};
  if (nack) info.rtcp_feedback.push_back({"nack", ""});
  return info;
}

rtc::InterceptorChain default_chain() {
  rtc::MediaEngine engine;
  auto registry = rtc::register_default_interceptors(rtc::InterceptorRegistry{}, engine);
  if (!registry) std::abort();
  return registry->build();
}

void BM_RtpSerialize(benchmark::State& state) {
  auto packet = opus_sized_packet();
  std::vector<uint8_t> buffer;
  for (auto _ : state) {
    buffer.clear();
    packet.serialize_into(buffer);
    benchmark::DoNotOptimize(buffer.data());
    ++packet.header.sequence_number;
  }
}
BENCHMARK(BM_RtpSerialize);

void BM_RtpParse(benchmark::State& state) {
  const auto bytes = opus_sized_packet().serialize();
  for (auto _ : state) {
    auto parsed = rtc::RtpPacket::parse(bytes);
    benchmark::DoNotOptimize(parsed);
  }
}
BENCHMARK(BM_RtpParse);

// Serialise, then the default chain's on_outgoing_rtp. Argument 1 engages the NACK responder,
// which keeps a copy of every packet; norvale's audio stream (argument 0) does not.
void BM_RtpSerializeAndSendThroughDefaultChain(benchmark::State& state) {
  auto chain = default_chain();
  chain.bind_local_stream(local_stream(state.range(0) != 0));
  auto packet = opus_sized_packet();
  std::vector<uint8_t> buffer;
  rtc::Instant now{};
  for (auto _ : state) {
    buffer.clear();
    packet.serialize_into(buffer);
    chain.on_outgoing_rtp(packet, now);
    benchmark::DoNotOptimize(buffer.data());
    ++packet.header.sequence_number;
    packet.header.timestamp += 960;
    now += std::chrono::milliseconds(20);
  }
}
BENCHMARK(BM_RtpSerializeAndSendThroughDefaultChain)->Arg(0)->Arg(1);

// One packet received from each of `range(0)` sources in turn, through the router with the
// default chain into the remote track: the cost stays flat however many sources the peer makes
// up, since only the first few get state and the rest are dropped at once. The track is emptied,
// untimed, before its queue would fill.
void BM_ReceiveRtpFromManySources(benchmark::State& state) {
  const auto sources = static_cast<uint32_t>(state.range(0));
  asio::io_context io;
  auto strand = asio::make_strand(io.get_executor());
  auto track = std::make_shared<rtc::TrackRemote>(strand, "track", "stream", std::nullopt);
  rtc::MediaRouter router(default_chain(), nullptr);
  rtc::RemoteTracks tracks;
  router.add_receiver("0", std::nullopt);
  tracks.add("0", track);
  rtc::NegotiatedMedia media;
  media.mid = "0";
  media.codecs.push_back({111, 111, {"audio/opus", 48000, 2, "", {{"transport-cc", ""}}}});
  media.receive = true;
  router.negotiated("0", media);
  auto packet = opus_sized_packet();
  rtc::Instant now{};
  uint64_t n = 0;
  for (auto _ : state) {
    packet.header.ssrc = static_cast<uint32_t>(n % sources) + 1;
    packet.header.sequence_number = static_cast<uint16_t>(n / sources);
    router.on_rtp(now, packet.serialize());
    tracks.take(router);
    now += std::chrono::microseconds(20);
    if (++n % 1024 == 0) {
      state.PauseTiming();
      asio::co_spawn(
          io,
          [&]() -> asio::awaitable<void> {
            while (track->queue_stats().queued_bytes > 0) (void)co_await track->next_event();
          },
          asio::detached);
      io.run();
      io.restart();
      state.ResumeTiming();
    }
  }
  state.counters["dropped"] = static_cast<double>(router.stats().rtp_source_limit);
}
BENCHMARK(BM_ReceiveRtpFromManySources)->Arg(1)->Arg(8)->Arg(100)->Arg(10'000)->Arg(100'000);

}  // namespace
