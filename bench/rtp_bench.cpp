// The per-packet cost on the sending side: serialising one RTP packet and passing it through the
// default processor chain, as the peer connection does for every packet it sends.
#include <benchmark/benchmark.h>

#include "../tests/support/opus_stream.hpp"
#include "rtc/media/interceptor.hpp"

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

}  // namespace
