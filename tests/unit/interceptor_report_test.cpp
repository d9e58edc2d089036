#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../support/hex.hpp"
#include "../support/interceptor_fixture.hpp"
#include "rtc/media/interceptor.hpp"
#include "rtc/media/media_time.hpp"
#include "rtc/media/receiver_report.hpp"
#include "rtc/media/sender_report.hpp"

namespace rtc {
namespace {

using namespace std::chrono_literals;

using testing_support::hex;
using testing_support::kLocal;
using testing_support::kRemote;
using testing_support::OneInterceptor;
using testing_support::opus_stream;
using testing_support::wire;

RtpPacket packet(uint32_t ssrc, uint16_t seq, uint32_t timestamp, std::size_t payload = 2) {
  RtpPacket p;
  p.header.payload_type = 111;
  p.header.ssrc = ssrc;
  p.header.sequence_number = seq;
  p.header.timestamp = timestamp;
  p.payload.assign(payload, 0x55);
  return p;
}

// A fixed wall clock: 1,700,000,000.25 s after 1970, so NTP seconds 0xe8fe6f80, fraction 0x40000000.
Instant start() {
  Instant t{};
  t.wall = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000) + 250ms);
  return t;
}

class ReceiverReports : public OneInterceptor<ReceiverReportGenerator> {
 protected:
  void SetUp() override {
    OneInterceptor::SetUp();
    t0 = start();
    chain.bind_remote_stream(opus_stream(kRemote));
  }
  ReceptionReport only_report(Instant at) {
    const auto out = poll(at);
    EXPECT_EQ(out.rtcp.size(), 1u);
    if (out.rtcp.empty()) return {};
    const auto& rr = std::get<ReceiverReport>(out.rtcp[0]);
    EXPECT_EQ(rr.reports.size(), 1u);
    return rr.reports.empty() ? ReceptionReport{} : rr.reports[0];
  }
};

TEST_F(ReceiverReports, ReportLossOncePerSecondAfterTheFirstPacket) {
  for (uint16_t seq = 0; seq < 10; ++seq) {
    if (seq != 3) chain.on_incoming_rtp(packet(kRemote, seq, seq * 960u), t0 + seq * 20ms);
  }
  EXPECT_EQ(chain.next_deadline(), t0.mono + 1s);
  EXPECT_TRUE(poll(t0 + 999ms).rtcp.empty());
  // One lost of ten expected: fraction 25/256, cumulative 1, highest 9, no jitter, no SR yet.
  EXPECT_EQ(wire(poll(t0 + 1s).rtcp), hex("81c90007 aabbccdd 11223344 19 000001 00000009 00000000 00000000 00000000"));
  EXPECT_EQ(chain.next_deadline(), t0.mono + 2s);
  EXPECT_TRUE(poll(t0 + 1500ms).rtcp.empty());

  const auto quiet = only_report(t0 + 2s);  // nothing new: no fresh loss, the total stays
  EXPECT_EQ(quiet.fraction_lost, 0);
  EXPECT_EQ(quiet.cumulative_lost, 1);
}

TEST_F(ReceiverReports, FirstReportCountsFromTheFirstPacketNotTheBinding) {
  EXPECT_EQ(chain.next_deadline(), std::nullopt);
  EXPECT_TRUE(poll(t0 + 5s).rtcp.empty());
  chain.on_incoming_rtp(packet(kRemote, 0, 0), t0 + 300ms);
  EXPECT_EQ(chain.next_deadline(), t0.mono + 1300ms);
}

TEST(ReceptionStatistics, FollowRfc3550ForEachArrivalPattern) {
  struct Arrival {
    uint16_t seq;
    uint32_t timestamp;
    std::chrono::milliseconds at;
  };
  struct Case {
    const char* name;
    std::vector<Arrival> arrivals;
    ReceptionReport expected;
  };
  const Case cases[] = {
      {"steady", {{0, 0, 0ms}, {1, 960, 20ms}, {2, 1920, 40ms}}, {.extended_highest_sequence = 2}},
      // Transit 0, 0, 480 timestamp units: |D| = 480 once, so jitter 480/16.
      {"one late packet",
       {{0, 0, 0ms}, {1, 960, 20ms}, {2, 1920, 50ms}},
       {.extended_highest_sequence = 2, .jitter = 30}},
      // Then back on time: J = 30 + (480 - 30)/16 = 58.1.
      {"late then on time",
       {{0, 0, 0ms}, {1, 960, 20ms}, {2, 1920, 50ms}, {3, 2880, 60ms}},
       {.extended_highest_sequence = 3, .jitter = 58}},
      {"across the wrap",
       {{65534, 0, 0ms}, {65535, 960, 20ms}, {0, 1920, 40ms}, {1, 2880, 60ms}},
       {.extended_highest_sequence = 65537}},
      {"loss across the wrap",
       {{65534, 0, 0ms}, {1, 2880, 60ms}},
       {.fraction_lost = 128, .cumulative_lost = 2, .extended_highest_sequence = 65537}},
      // The late packet's transit is 960 units longer: jitter 960/16; the highest stays 2.
      {"reordered", {{0, 0, 0ms}, {2, 1920, 40ms}, {1, 960, 40ms}}, {.extended_highest_sequence = 2, .jitter = 60}},
      {"duplicate makes loss negative",
       {{0, 0, 0ms}, {1, 960, 20ms}, {1, 960, 20ms}},
       {.cumulative_lost = -1, .extended_highest_sequence = 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Instant t0 = start();
    ReceptionStats stats(kRemote, 48000);
    for (const auto& a : c.arrivals) stats.on_packet(a.seq, a.timestamp, (t0 + a.at).mono);
    ReceptionReport expected = c.expected;
    expected.ssrc = kRemote;
    EXPECT_EQ(stats.report(t0.mono + 1s), expected);
  }
}

TEST_F(ReceiverReports, CarryTheLastSenderReportOfTheStream) {
  chain.on_incoming_rtp(packet(kRemote, 0, 0), t0);
  SenderReport sr;
  sr.ssrc = kRemote;
  sr.ntp_time = 0x123456789abcdef0;
  SenderReport other = sr;
  other.ssrc = kRemote + 1;
  other.ntp_time = 0xffffffffffffffff;
  InterceptorOutput ignored;
  chain.on_incoming_rtcp({sr, other}, t0 + 200ms, ignored);
  EXPECT_TRUE(ignored.rtcp.empty());
  const auto report = only_report(t0 + 1s);
  EXPECT_EQ(report.last_sender_report, 0x56789abcu);
  EXPECT_EQ(report.delay_since_last_sender_report, 52428u);  // 0.8 s in 1/65536 s
}

TEST_F(ReceiverReports, CoverEveryStreamWithPacketsFromTheFirstLocalSsrc) {
  chain.bind_remote_stream(opus_stream(kRemote + 1));  // silent: not reported
  chain.bind_remote_stream(opus_stream(kRemote + 2));
  chain.bind_local_stream(opus_stream(kLocal));
  chain.on_incoming_rtp(packet(kRemote + 2, 7, 0), t0);
  chain.on_incoming_rtp(packet(kRemote, 7, 0), t0);
  chain.on_incoming_rtp(packet(kRemote + 9, 7, 0), t0);  // not bound
  const auto out = poll(t0 + 1s);
  ASSERT_EQ(out.rtcp.size(), 1u);
  const auto& rr = std::get<ReceiverReport>(out.rtcp[0]);
  EXPECT_EQ(rr.ssrc, kLocal);
  ASSERT_EQ(rr.reports.size(), 2u);
  EXPECT_EQ(rr.reports[0].ssrc, kRemote);
  EXPECT_EQ(rr.reports[1].ssrc, kRemote + 2);

  chain.unbind_remote_stream(kRemote);
  chain.unbind_remote_stream(kRemote + 1);
  chain.unbind_remote_stream(kRemote + 2);
  EXPECT_EQ(chain.next_deadline(), std::nullopt);
}

class SenderReports : public OneInterceptor<SenderReportGenerator> {
 protected:
  void SetUp() override {
    OneInterceptor::SetUp();
    t0 = start();
    chain.bind_local_stream(opus_stream(kLocal));
  }
};

TEST_F(SenderReports, ExtrapolateTheMediaClockToTheReportTime) {
  chain.on_outgoing_rtp(packet(kLocal, 0, 1000, 100), t0);
  EXPECT_EQ(chain.next_deadline(), t0.mono + 1s);
  EXPECT_TRUE(poll(t0 + 999ms).rtcp.empty());
  // NTP of the wall clock one second on; RTP 1000 + 48000; one packet of 100 payload octets.
  EXPECT_EQ(wire(poll(t0 + 1s).rtcp), hex("80c80006 13572468 e8fe6f81 40000000 0000bf68 00000001 00000064"));
}

TEST_F(SenderReports, CountPacketsAndPayloadEachSecondOfARun) {
  // 100 packets 20 ms apart, polled whenever a report falls due, as the peer connection does.
  struct Expected {
    uint32_t packets, octets, rtp;
  };
  std::vector<Expected> seen;
  const auto collect = [&](Instant at) {
    for (const auto& p : poll(at).rtcp) {
      const auto& sr = std::get<SenderReport>(p);
      EXPECT_EQ(sr.ntp_time, to_ntp(at.wall));
      seen.push_back({sr.packet_count, sr.octet_count, sr.rtp_time});
    }
  };
  for (uint16_t i = 0; i < 100; ++i) {
    const Instant at = t0 + i * 20ms;
    if (auto d = chain.next_deadline(); d && *d <= at.mono) collect(t0 + (*d - t0.mono));
    chain.on_outgoing_rtp(packet(kLocal, i, i * 960u, 100 + i % 2), at);
  }
  collect(t0 + 2s);
  collect(t0 + 3s);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].packets, 50u);
  EXPECT_EQ(seen[0].octets, 50u * 100 + 25);
  EXPECT_EQ(seen[0].rtp, 48000u);
  EXPECT_EQ(seen[1].packets, 100u);
  EXPECT_EQ(seen[1].octets, 100u * 100 + 50);
  EXPECT_EQ(seen[1].rtp, 96000u);
  EXPECT_EQ(seen[2].rtp, 144000u);  // still extrapolated after the last packet
}

TEST_F(SenderReports, OnlyForBoundStreamsThatHaveSent) {
  chain.bind_local_stream(opus_stream(kLocal + 1));     // never sends
  chain.on_outgoing_rtp(packet(kLocal + 9, 0, 0), t0);  // not bound
  EXPECT_EQ(chain.next_deadline(), std::nullopt);
  chain.on_outgoing_rtp(packet(kLocal, 0, 0xffffff00), t0);
  const auto out = poll(t0 + 1s);
  ASSERT_EQ(out.rtcp.size(), 1u);
  EXPECT_EQ(std::get<SenderReport>(out.rtcp[0]).ssrc, kLocal);
  EXPECT_EQ(std::get<SenderReport>(out.rtcp[0]).rtp_time, 0xffffff00u + 48000u);  // wraps
  chain.unbind_local_stream(kLocal);
  chain.unbind_local_stream(kLocal + 1);
  EXPECT_EQ(chain.next_deadline(), std::nullopt);
}

TEST(NtpTime, CountsFrom1900WithBinaryFractions) {
  using std::chrono::system_clock;
  struct Case {
    const char* name;
    system_clock::time_point wall;
    uint64_t ntp;
  };
  const system_clock::time_point epoch{};
  const Case cases[] = {
      {"unix epoch", epoch, uint64_t{2208988800} << 32},
      {"half a second", epoch + 500ms, (uint64_t{2208988800} << 32) | 0x80000000},
      {"before the unix epoch", epoch - 250ms, (uint64_t{2208988799} << 32) | 0xc0000000},
      {"one microsecond", epoch + 1us, (uint64_t{2208988800} << 32) | 4294},
      {"a recent date", start().wall, 0xe8fe6f8040000000},
  };
  for (const auto& c : cases) EXPECT_EQ(to_ntp(c.wall), c.ntp) << c.name;
  EXPECT_EQ(ntp_middle(0x123456789abcdef0), 0x56789abcu);
}

}  // namespace
}  // namespace rtc
