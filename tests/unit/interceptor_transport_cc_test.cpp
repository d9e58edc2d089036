#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../support/hex.hpp"
#include "../support/interceptor_fixture.hpp"
#include "rtc/media/interceptor.hpp"
#include "rtc/media/transport_cc_feedback.hpp"

namespace rtc {
namespace {

using namespace std::chrono_literals;

using testing_support::hex;
using testing_support::kFallback;
using testing_support::kLocal;
using testing_support::kRemote;
using testing_support::OneInterceptor;
using testing_support::wire;
constexpr uint8_t kExtensionId = 5;
constexpr auto S = TccStatus::SmallDelta;
constexpr auto N = TccStatus::NotReceived;
constexpr auto L = TccStatus::LargeDelta;

StreamInfo stream(uint32_t ssrc, std::optional<uint8_t> extension_id) {
  StreamInfo info = testing_support::opus_stream(ssrc);
  info.rtcp_feedback = {{"transport-cc", ""}};
  info.transport_cc_extension_id = extension_id;
  return info;
}

RtpPacket packet(uint32_t ssrc, std::optional<uint16_t> transport_seq, uint8_t id = kExtensionId) {
  RtpPacket p;
  p.header.payload_type = 111;
  p.header.ssrc = ssrc;
  p.payload = {1, 2, 3};
  if (transport_seq) {
    const uint8_t value[] = {static_cast<uint8_t>(*transport_seq >> 8), static_cast<uint8_t>(*transport_seq)};
    EXPECT_TRUE(p.header.set_extension(id, value));
  }
  return p;
}

class TransportCc : public OneInterceptor<TransportCcFeedback> {
 protected:
  void SetUp() override {
    OneInterceptor::SetUp();
    chain.bind_remote_stream(stream(kRemote, kExtensionId));
  }
  void receive(uint16_t transport_seq, std::chrono::milliseconds at) {
    chain.on_incoming_rtp(packet(kRemote, transport_seq), t0 + at);
  }
  InterceptorOutput poll(std::chrono::milliseconds at) { return OneInterceptor::poll(t0 + at); }
};

TEST_F(TransportCc, ReportsArrivalsEveryHundredMilliseconds) {
  receive(0, 0ms);
  receive(1, 1ms);
  receive(3, 5ms);
  EXPECT_EQ(chain.next_deadline(), t0.mono + 100ms);
  EXPECT_TRUE(poll(99ms).rtcp.empty());
  // Base 0, four statuses (received, received, lost, received) in a one-bit vector, reference
  // time 0, feedback count 0, deltas 0, 1 ms and 4 ms in 250 us units.
  EXPECT_EQ(wire(poll(100ms).rtcp), hex("afcd0006 aabbccdd 11223344 0000 0004 000000 00 b400 000410 000003"));

  receive(4, 150ms);
  // Base 4, one status in a run, reference 2 x 64 ms, count 1, delta 22 ms.
  EXPECT_EQ(wire(poll(200ms).rtcp), hex("afcd0005 aabbccdd 11223344 0004 0001 000002 01 2001 58 01"));
  EXPECT_TRUE(poll(300ms).rtcp.empty());  // nothing new, nothing sent
}

TEST_F(TransportCc, NeedsTheNegotiatedExtensionOnThePacket) {
  chain.on_incoming_rtp(packet(kRemote, std::nullopt), t0);  // as norvale's own packets are
  chain.on_incoming_rtp(packet(kRemote, 7, kExtensionId + 1), t0);
  RtpPacket short_value = packet(kRemote, std::nullopt);
  const uint8_t one_byte[] = {7};
  ASSERT_TRUE(short_value.header.set_extension(kExtensionId, one_byte));
  chain.on_incoming_rtp(short_value, t0);
  EXPECT_EQ(chain.next_deadline(), std::nullopt);
  EXPECT_TRUE(poll(1s).rtcp.empty());

  chain.bind_remote_stream(stream(kRemote + 1, std::nullopt));
  chain.on_incoming_rtp(packet(kRemote + 1, 7), t0);
  EXPECT_EQ(chain.next_deadline(), std::nullopt);
}

TEST_F(TransportCc, SendsFromTheFirstLocalStreamAboutTheMediaStream) {
  chain.bind_local_stream(stream(kLocal, std::nullopt));
  receive(9, 0ms);
  const auto out = poll(100ms);
  ASSERT_EQ(out.rtcp.size(), 1u);
  const auto& cc = std::get<TransportLayerCc>(out.rtcp[0]);
  EXPECT_EQ(cc.sender_ssrc, kLocal);
  EXPECT_EQ(cc.media_ssrc, kRemote);
  chain.unbind_remote_stream(kRemote);
  EXPECT_EQ(chain.next_deadline(), std::nullopt);
}

struct Expected {
  uint16_t base;
  std::vector<TccStatus> statuses;
  std::vector<int32_t> deltas;
  int32_t reference_time;
};

void expect_feedback(const std::vector<TransportLayerCc>& got, const std::vector<Expected>& expected,
                     uint8_t first_count = 0) {
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE("packet " + std::to_string(i));
    EXPECT_EQ(got[i].base_sequence_number, expected[i].base);
    EXPECT_EQ(got[i].statuses(), expected[i].statuses);
    EXPECT_EQ(got[i].recv_deltas, expected[i].deltas);
    EXPECT_EQ(got[i].reference_time, expected[i].reference_time);
    EXPECT_EQ(got[i].feedback_packet_count, static_cast<uint8_t>(first_count + i));
    // What is emitted must survive the wire unchanged.
    auto parsed = parse_rtcp(wire({got[i]}));
    ASSERT_TRUE(parsed) << parsed.error().debug();
    EXPECT_EQ(std::get<TransportLayerCc>(parsed->front()), got[i]);
  }
}

TEST(ArrivalRecording, TurnsArrivalPatternsIntoFeedback) {
  struct Arrival {
    uint16_t seq;
    std::chrono::microseconds at;
  };
  struct Case {
    const char* name;
    std::vector<Arrival> arrivals;
    std::vector<Expected> feedback;
  };
  const Case cases[] = {
      {"in order", {{0, 0ms}, {1, 1ms}, {3, 5ms}}, {{0, {S, S, N, S}, {0, 4, 16}, 0}}},
      {"quarter milliseconds are floored", {{0, 0ms}, {1, 1100us}}, {{0, {S, S}, {0, 4}, 0}}},
      // The reference is the lowest sequence number's arrival; the earlier packet goes negative.
      {"reordered", {{1, 10ms}, {0, 12ms}}, {{0, {S, L}, {8, -8}, 0}}},
      {"more than 63.75 ms apart", {{0, 0ms}, {1, 70ms}}, {{0, {S, L}, {0, 280}, 0}}},
      // 9 s does not fit a 16-bit delta: a second packet with its own reference (140 x 64 ms).
      {"more than 8 s apart", {{0, 0ms}, {1, 9000ms}}, {{0, {S}, {0}, 0}, {1, {S}, {160}, 140}}},
      {"across the wrap", {{65535, 0ms}, {0, 1ms}}, {{65535, {S, S}, {0, 4}, 0}}},
      {"duplicate keeps its first arrival", {{0, 0ms}, {0, 5ms}, {1, 6ms}}, {{0, {S, S}, {0, 24}, 0}}},
      {"reference time from the first arrival", {{0, 0ms}, {1, 200ms}, {2, 201ms}}, {{0, {S, L, S}, {0, 800, 4}, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Instant t0{};
    ArrivalRecorder recorder;
    for (const auto& a : c.arrivals) recorder.record(a.seq, (t0 + a.at).mono);
    expect_feedback(recorder.feedback(kFallback, kRemote), c.feedback);
  }
}

TEST(ArrivalRecording, ContinuesFromWhereTheLastFeedbackEnded) {
  const auto t0 = std::chrono::steady_clock::time_point{};
  ArrivalRecorder recorder;
  recorder.record(0, t0);
  recorder.record(1, t0 + 1ms);
  ASSERT_EQ(recorder.feedback(kFallback, kRemote).size(), 1u);
  recorder.record(0, t0 + 2ms);  // already reported: dropped
  EXPECT_FALSE(recorder.has_pending());
  recorder.record(5, t0 + 100ms);
  // 2 to 4 are reported lost; the reference is floor(100 / 64) = 1, the delta 36 ms.
  expect_feedback(recorder.feedback(kFallback, kRemote), {{2, {N, N, N, S}, {144}, 1}}, 1);
  recorder.record(5 + 20000, t0 + 200ms);  // a jump: reported from the new place on
  expect_feedback(recorder.feedback(kFallback, kRemote), {{20005, {S}, {32}, 3}}, 2);
}

TEST(ArrivalRecording, SplitsLargeBurstsIntoSeveralPackets) {
  const auto t0 = std::chrono::steady_clock::time_point{};
  ArrivalRecorder recorder;
  for (uint16_t i = 0; i < 300; ++i) recorder.record(i, t0 + i * 100us);
  const auto packets = recorder.feedback(kFallback, kRemote);
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(packets[0].packet_status_count, ArrivalRecorder::kMaxReceivedPerPacket);
  EXPECT_EQ(packets[1].base_sequence_number, ArrivalRecorder::kMaxReceivedPerPacket);
  EXPECT_EQ(packets[1].packet_status_count, 300 - ArrivalRecorder::kMaxReceivedPerPacket);
  EXPECT_EQ(packets[1].feedback_packet_count, 1);
  std::size_t deltas = 0;
  for (const auto& p : packets) deltas += p.recv_deltas.size();
  EXPECT_EQ(deltas, 300u);
}

}  // namespace
}  // namespace rtc
