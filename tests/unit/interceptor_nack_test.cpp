#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "../support/hex.hpp"
#include "../support/interceptor_fixture.hpp"
#include "rtc/media/interceptor.hpp"
#include "rtc/media/nack_generator.hpp"
#include "rtc/media/nack_responder.hpp"

namespace rtc {
namespace {

using namespace std::chrono_literals;

using testing_support::hex;
using testing_support::kLocal;
using testing_support::kRemote;
using testing_support::OneInterceptor;

StreamInfo stream(uint32_t ssrc, bool nack) {
  StreamInfo info = testing_support::opus_stream(ssrc);
  if (nack) info.rtcp_feedback = {{"nack", ""}};
  return info;
}

RtpPacket packet(uint32_t ssrc, uint16_t seq) {
  RtpPacket p;
  p.header.payload_type = 111;
  p.header.ssrc = ssrc;
  p.header.sequence_number = seq;
  p.header.timestamp = seq * 960u;
  p.payload = {static_cast<uint8_t>(seq), static_cast<uint8_t>(seq >> 8)};
  return p;
}

class Generator : public OneInterceptor<NackGenerator> {
 protected:
  void receive(std::initializer_list<uint16_t> seqs, Instant at) {
    for (uint16_t s : seqs) chain.on_incoming_rtp(packet(kRemote, s), at);
  }
  std::vector<uint16_t> nacked(Instant at) {
    const auto out = poll(at);
    if (out.rtcp.empty()) return {};
    EXPECT_EQ(out.rtcp.size(), 1u);
    return std::get<TransportLayerNack>(out.rtcp[0]).lost_sequence_numbers();
  }
};

TEST_F(Generator, NacksTheGapsEveryHundredMilliseconds) {
  chain.bind_remote_stream(stream(kRemote, true));
  receive({1, 2, 4, 7}, t0);
  EXPECT_EQ(chain.next_deadline(), t0.mono + 100ms);
  EXPECT_TRUE(poll(t0 + 99ms).rtcp.empty());

  std::vector<uint8_t> wire;
  serialize_rtcp(poll(t0 + 100ms).rtcp, wire);
  EXPECT_EQ(wire, hex("81cd0003 aabbccdd 11223344 0003 0006"));  // 3, and 5 and 6 in the bitmask
  EXPECT_EQ(chain.next_deadline(), t0.mono + 200ms);

  receive({5}, t0 + 150ms);
  EXPECT_EQ(nacked(t0 + 200ms), (std::vector<uint16_t>{3, 6}));
  receive({3, 6}, t0 + 250ms);
  EXPECT_TRUE(poll(t0 + 300ms).rtcp.empty());
}

TEST_F(Generator, SendsFromTheFirstLocalStream) {
  chain.bind_local_stream(stream(kLocal, false));
  chain.bind_local_stream(stream(kLocal + 1, false));
  chain.bind_remote_stream(stream(kRemote, true));
  receive({1, 3}, t0);
  auto out = poll(t0 + 100ms);
  ASSERT_EQ(out.rtcp.size(), 1u);
  EXPECT_EQ(std::get<TransportLayerNack>(out.rtcp[0]).sender_ssrc, kLocal);
  chain.unbind_local_stream(kLocal);
  out = poll(t0 + 200ms);
  ASSERT_EQ(out.rtcp.size(), 1u);
  EXPECT_EQ(std::get<TransportLayerNack>(out.rtcp[0]).sender_ssrc, kLocal + 1);
}

TEST_F(Generator, StaysSilentForStreamsWithoutNack) {
  chain.bind_remote_stream(stream(kRemote, false));
  receive({1, 5, 9}, t0);
  EXPECT_EQ(chain.next_deadline(), std::nullopt);
  EXPECT_TRUE(poll(t0 + 1s).rtcp.empty());
}

TEST_F(Generator, IgnoresUnboundStreamsAndStopsWhenTheLastIsUnbound) {
  chain.bind_remote_stream(stream(kRemote, true));
  chain.on_incoming_rtp(packet(kRemote + 1, 1), t0);
  EXPECT_EQ(chain.next_deadline(), std::nullopt);
  receive({1, 3}, t0);
  chain.unbind_remote_stream(kRemote);
  EXPECT_EQ(chain.next_deadline(), std::nullopt);
  EXPECT_TRUE(poll(t0 + 100ms).rtcp.empty());
}

TEST_F(Generator, FindsTheGapsAcrossWrapReorderAndHistoryLimit) {
  struct Case {
    const char* name;
    std::vector<uint16_t> received;
    std::vector<uint16_t> missing;
  };
  std::vector<uint16_t> last511(511);
  std::iota(last511.begin(), last511.end(), uint16_t{489});
  const Case cases[] = {
      {"across the wrap", {65534, 1}, {65535, 0}},
      {"late packet before the first", {10, 8}, {9}},
      {"duplicate", {4, 4, 6}, {5}},
      {"only the last 512 are tracked", {1, 1000}, last511},
      {"older than the history", {1000, 1, 998}, {999}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReceiveLog log(512);
    for (uint16_t s : c.received) log.add(s);
    EXPECT_EQ(log.missing(), c.missing);
  }
}

class Responder : public OneInterceptor<NackResponder> {
 protected:
  void send(uint16_t from, int count, uint32_t ssrc = kLocal) {
    for (int i = 0; i < count; ++i) chain.on_outgoing_rtp(packet(ssrc, static_cast<uint16_t>(from + i)), t0);
  }
  std::vector<uint16_t> resent(std::vector<uint16_t> lost, uint32_t media = kLocal) {
    InterceptorOutput out;
    chain.on_incoming_rtcp({TransportLayerNack{kRemote, media, TransportLayerNack::pairs_from(lost)}}, t0, out);
    EXPECT_TRUE(out.rtcp.empty());
    std::vector<uint16_t> seqs;
    for (const auto& p : out.rtp) {
      EXPECT_EQ(p, packet(kLocal, p.header.sequence_number));  // an exact copy of what was sent
      seqs.push_back(p.header.sequence_number);
    }
    return seqs;
  }
};

TEST_F(Responder, ResendsTheHeldPacketsANackAsksFor) {
  chain.bind_local_stream(stream(kLocal, true));
  send(0, 10);
  EXPECT_EQ(resent({3, 5, 2000}), (std::vector<uint16_t>{3, 5}));
  EXPECT_TRUE(resent({3}, kLocal + 1).empty());  // a stream it does not know
  EXPECT_EQ(chain.next_deadline(), std::nullopt);
}

TEST_F(Responder, KeepsTheLast1024PacketsAcrossTheWrap) {
  chain.bind_local_stream(stream(kLocal, true));
  send(65000, 1100);  // the newest is 563, past the wrap
  const auto newest = static_cast<uint16_t>(65000 + 1099);
  EXPECT_EQ(resent({static_cast<uint16_t>(newest - 1023)}).size(), 1u);
  EXPECT_TRUE(resent({static_cast<uint16_t>(newest - 1024)}).empty());
  EXPECT_EQ(resent({65535, 0, 1}), (std::vector<uint16_t>{65535, 0, 1}));
}

TEST_F(Responder, DoesNothingForStreamsWithoutNack) {
  chain.bind_local_stream(stream(kLocal, false));
  send(0, 10);
  EXPECT_TRUE(resent({3}).empty());
  chain.bind_local_stream(stream(kLocal, true));
  chain.unbind_local_stream(kLocal);
  send(0, 10);
  EXPECT_TRUE(resent({3}).empty());
}

}  // namespace
}  // namespace rtc
