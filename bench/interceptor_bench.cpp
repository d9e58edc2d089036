// The receiving side and the timer side of the default processor chain: one incoming packet
// carrying a transport-wide sequence number, and a poll with feedback and reports due.
#include <benchmark/benchmark.h>

#include "../tests/support/opus_stream.hpp"
#include "rtc/media/interceptor.hpp"

namespace {

constexpr uint32_t kRemote = 0x11223344;
constexpr uint8_t kTransportCcId = 4;

rtc::InterceptorChain chain_with_remote_stream() {
  rtc::MediaEngine engine;
  auto registry = rtc::register_default_interceptors(rtc::InterceptorRegistry{}, engine);
  if (!registry) std::abort();
  auto chain = registry->build();
  auto info = testing_support::opus_stream(kRemote);
  info.rtcp_feedback = {{"transport-cc", ""}};
  info.transport_cc_extension_id = kTransportCcId;
  chain.bind_remote_stream(info);
  return chain;
}

// Renumbers one packet in place, as a decrypted packet arrives in a buffer that is reused.
void renumber(rtc::RtpPacket& p, uint16_t seq) {
  p.header.sequence_number = seq;
  p.header.timestamp = seq * 960u;
  const uint8_t transport_seq[] = {static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq)};
  if (!p.header.set_extension(kTransportCcId, transport_seq)) std::abort();
}

// One packet in, and every fifth packet (100 ms at 50 packets a second) a poll that emits its
// transport-wide feedback and, once a second, a receiver report.
void BM_IncomingRtpWithPolls(benchmark::State& state) {
  auto chain = chain_with_remote_stream();
  rtc::Instant now{};
  uint16_t seq = 0;
  rtc::InterceptorOutput out;
  rtc::RtpPacket packet;
  packet.header.payload_type = 111;
  packet.header.ssrc = kRemote;
  packet.payload.assign(100, 0x5a);
  for (auto _ : state) {
    renumber(packet, seq);
    chain.on_incoming_rtp(packet, now);
    if (seq % 5 == 4) {
      out.rtcp.clear();
      chain.poll(now, out);
      benchmark::DoNotOptimize(out.rtcp.data());
    }
    ++seq;
    now += std::chrono::milliseconds(20);
  }
}
BENCHMARK(BM_IncomingRtpWithPolls);

}  // namespace
