#include "rtc/media/rtcp_packet.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>
#include "../support/hex.hpp"

namespace rtc {
namespace {

using testing_support::hex;

std::vector<uint8_t> serialized(const std::vector<RtcpPacket>& packets) {
  std::vector<uint8_t> out;
  serialize_rtcp(packets, out);
  return out;
}

constexpr auto S = TccStatus::SmallDelta;
constexpr auto N = TccStatus::NotReceived;
constexpr auto L = TccStatus::LargeDelta;

ReceptionReport sample_report() {
  return ReceptionReport{.ssrc = 0x9abcdef0,
                         .fraction_lost = 16,
                         .cumulative_lost = -2,
                         .extended_highest_sequence = 65541,
                         .jitter = 32,
                         .last_sender_report = 0xe8008000,
                         .delay_since_last_sender_report = 0x18000};
}

SenderReport sample_sender_report() {
  SenderReport sr;
  sr.ssrc = 0x12345678;
  sr.ntp_time = 0xe800000080000000;
  sr.rtp_time = 960;
  sr.packet_count = 100;
  sr.octet_count = 8000;
  return sr;
}

struct WireCase {
  const char* name;
  std::string bytes;
  RtcpPacket packet;
};

std::vector<WireCase> wire_cases() {
  std::vector<WireCase> cases;
  cases.push_back(
      {"sender report", "80c80006 12345678 e800000080000000 000003c0 00000064 00001f40", sample_sender_report()});
  SenderReport with_report = sample_sender_report();
  with_report.reports = {sample_report()};
  cases.push_back({"sender report with a reception report",
                   "81c8000c 12345678 e800000080000000 000003c0 00000064 00001f40 "
                   "9abcdef0 10 fffffe 00010005 00000020 e8008000 00018000",
                   with_report});
  cases.push_back({"receiver report", "81c90007 12345678 9abcdef0 10 fffffe 00010005 00000020 e8008000 00018000",
                   ReceiverReport{0x12345678, {sample_report()}, {}}});
  cases.push_back({"receiver report with profile extension", "80c90002 12345678 01020304",
                   ReceiverReport{0x12345678, {}, hex("01020304")}});
  cases.push_back({"unaligned profile extension is padded", "a0c90002 12345678 0102 0002",
                   ReceiverReport{0x12345678, {}, hex("0102")}});
  cases.push_back({"cname", "81ca0003 12345678 0104 6e6f7276 0000",
                   SourceDescription{{SdesChunk{0x12345678, {SdesItem{SdesItem::kCname, "norv"}}}}}});
  cases.push_back({"cname of odd length", "81ca0003 12345678 0103 616263 000000",
                   SourceDescription{{SdesChunk{0x12345678, {SdesItem{SdesItem::kCname, "abc"}}}}}});
  cases.push_back({"two chunks, one without items", "82ca0005 12345678 0104 6e6f7276 0000 9abcdef0 00000000",
                   SourceDescription{{SdesChunk{0x12345678, {SdesItem{1, "norv"}}}, SdesChunk{0x9abcdef0, {}}}}});
  cases.push_back({"goodbye", "81cb0001 12345678", Goodbye{{0x12345678}, ""}});
  cases.push_back({"goodbye without sources", "80cb0000", Goodbye{}});
  cases.push_back({"goodbye with aligned reason", "81cb0002 12345678 03627965", Goodbye{{0x12345678}, "bye"}});
  cases.push_back({"goodbye with padded reason", "81cb0003 12345678 04646f6e65 000000", Goodbye{{0x12345678}, "done"}});
  cases.push_back({"generic nack", "81cd0003 11111111 22222222 000a0005",
                   TransportLayerNack{0x11111111, 0x22222222, {NackPair{10, 0x0005}}}});
  cases.push_back({"picture loss", "81ce0002 11111111 22222222", PictureLossIndication{0x11111111, 0x22222222}});

  TransportLayerCc two_bit;
  two_bit.sender_ssrc = 0x11111111;
  two_bit.media_ssrc = 0x22222222;
  two_bit.base_sequence_number = 5;
  two_bit.packet_status_count = 4;
  two_bit.reference_time = -1;
  two_bit.feedback_packet_count = 7;
  two_bit.chunks = {StatusVectorChunk{true, {S, N, L, S, N, N, N}}};
  two_bit.recv_deltas = {16, -4, 255};
  cases.push_back(
      {"transport cc, two-bit vector", "afcd0006 11111111 22222222 0005 0004 ffffff 07 d240 10 fffc ff 0002", two_bit});

  TransportLayerCc one_bit = two_bit;
  one_bit.base_sequence_number = 0xffff;
  one_bit.packet_status_count = 14;
  one_bit.reference_time = 64;
  one_bit.feedback_packet_count = 0;
  one_bit.chunks = {StatusVectorChunk{false, {S, N, S, N, N, N, N, N, N, N, N, N, N, S}}};
  one_bit.recv_deltas = {1, 2, 3};
  cases.push_back(
      {"transport cc, one-bit vector", "afcd0006 11111111 22222222 ffff 000e 000040 00 a801 010203 000003", one_bit});

  TransportLayerCc run = two_bit;
  run.base_sequence_number = 0;
  run.packet_status_count = 2;
  run.reference_time = 0x7fffff;
  run.feedback_packet_count = 1;
  run.chunks = {RunLengthChunk{L, 2}};
  run.recv_deltas = {256, -256};
  cases.push_back({"transport cc, run length with large deltas",
                   "afcd0006 11111111 22222222 0000 0002 7fffff 01 4002 0100 ff00 0002", run});

  cases.push_back(
      {"application packet kept raw", "80cc0002 12345678 6e616d65", RawRtcp{0, 204, hex("12345678 6e616d65")}});
  cases.push_back(
      {"unknown transport feedback kept raw", "83cd0002 11111111 22222222", RawRtcp{3, 205, hex("11111111 22222222")}});
  cases.push_back({"unknown payload feedback kept raw", "8fce0003 11111111 00000000 52454d42",
                   RawRtcp{15, 206, hex("11111111 00000000 52454d42")}});
  return cases;
}

TEST(RtcpWire, ParsesEachPacketIntoItsFields) {
  for (const auto& c : wire_cases()) {
    SCOPED_TRACE(c.name);
    auto parsed = parse_rtcp(hex(c.bytes));
    ASSERT_TRUE(parsed) << parsed.error().debug();
    ASSERT_EQ(parsed->size(), 1u);
    EXPECT_EQ(parsed->front(), c.packet);
  }
}

TEST(RtcpWire, SerializesEachPacketByteForByte) {
  for (const auto& c : wire_cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(serialized({c.packet}), hex(c.bytes));
  }
}

TEST(RtcpWire, CompoundPacketsKeepTheirOrder) {
  const auto all = wire_cases();
  std::vector<RtcpPacket> packets;
  std::string bytes;
  for (const auto& c : all) {
    packets.push_back(c.packet);
    bytes += c.bytes;
  }
  auto parsed = parse_rtcp(hex(bytes));
  ASSERT_TRUE(parsed) << parsed.error().debug();
  EXPECT_EQ(*parsed, packets);
  EXPECT_EQ(serialized(packets), hex(bytes));
}

TEST(RtcpWire, CountedListsStopAtThirtyOne) {
  ReceiverReport rr{1, std::vector<ReceptionReport>(40, sample_report()), {}};
  rr.reports[0].cumulative_lost = 0x7fffffff;  // clamped to 24 bits, not wrapped
  auto parsed = parse_rtcp(serialized({rr}));
  ASSERT_TRUE(parsed) << parsed.error().debug();
  const auto& back = std::get<ReceiverReport>(parsed->front());
  EXPECT_EQ(back.reports.size(), kMaxRtcpCount);
  EXPECT_EQ(back.reports[0].cumulative_lost, 0x7fffff);
}

TEST(RtcpMalformed, IsRefusedWithTheNamedFault) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* error;
  };
  const Case cases[] = {
      {"empty", "", "RtcpTooShort"},
      {"three bytes", "80c800", "RtcpTooShort"},
      {"version 1", "40c80000", "RtcpBadVersion"},
      {"length past the end", "80c80001 1234", "RtcpBadLength"},
      {"second packet cut", "80cb0000 80c90001", "RtcpBadLength"},
      {"trailing bytes after a packet", "80cb0000 80", "RtcpTooShort"},
      {"padding count zero", "a0c90001 12345600", "RtcpBadPadding"},
      {"padding past the body", "a0c90001 12345609", "RtcpBadPadding"},
      {"sender info cut", "80c80005 12345678 e800000080000000 000003c0 00000064", "RtcpTooShort"},
      {"reception report missing", "81c90001 12345678", "RtcpTooShort"},
      {"sdes list not terminated", "81ca0002 12345678 01026162", "RtcpTooShort"},
      {"sdes text overruns", "81ca0002 12345678 01056162", "RtcpTooShort"},
      {"sdes chunk missing", "82ca0002 12345678 00000000", "RtcpTooShort"},
      {"bye source missing", "82cb0001 12345678", "RtcpTooShort"},
      {"bye reason overruns", "81cb0002 12345678 05616263", "RtcpTooShort"},
      {"nack without media ssrc", "81cd0001 11111111", "RtcpTooShort"},
      {"nack with a partial pair", "a1cd0003 11111111 22222222 000a0002", "RtcpMalformed"},
      {"pli with extra data", "81ce0003 11111111 22222222 00000000", "RtcpMalformed"},
      {"transport cc header cut", "8fcd0002 11111111 22222222", "RtcpTooShort"},
      {"transport cc chunk missing", "8fcd0004 11111111 22222222 0000 0002 000000 00", "RtcpTooShort"},
      {"transport cc delta missing", "8fcd0005 11111111 22222222 0000 0002 000000 00 4002 0000", "RtcpTooShort"},
      {"transport cc reserved status", "8fcd0005 11111111 22222222 0000 0001 000000 00 6001 0000", "RtcpMalformed"},
      {"transport cc trailing data", "8fcd0006 11111111 22222222 0000 0001 000000 00 2001 01 00 00000000",
       "RtcpMalformed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parse_rtcp(hex(c.bytes));
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().name(), c.error) << parsed.error().debug();
  }
}

TEST(RtcpMalformed, EveryCutOfAValidCompoundFails) {
  const auto full =
      hex("81c90007 12345678 9abcdef0 10 fffffe 00010005 00000020 e8008000 00018000 "
          "afcd0006 11111111 22222222 0005 0004 ffffff 07 d240 10 fffc ff 0002");
  for (std::size_t n = 0; n < full.size(); ++n) {
    if (n == 32) continue;  // the first packet on its own is whole
    EXPECT_FALSE(parse_rtcp(std::span(full).first(n))) << "cut at " << n;
  }
}

TEST(RtcpNack, LostSequenceNumbersPackIntoPairs) {
  struct Case {
    const char* name;
    std::vector<uint16_t> lost;
    std::vector<NackPair> pairs;
  };
  const Case cases[] = {
      {"none", {}, {}},
      {"one", {10}, {{10, 0}}},
      {"bitmask", {10, 11, 13}, {{10, 0x0005}}},
      {"sixteen after", {10, 26}, {{10, 0x8000}}},
      {"seventeen after", {10, 27}, {{10, 0}, {27, 0}}},
      {"across the wrap", {65535, 0, 1}, {{65535, 0x0003}}},
      {"repeated", {5, 5, 6}, {{5, 0x0001}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TransportLayerNack::pairs_from(c.lost), c.pairs);
  }
}

TEST(RtcpNack, PairsExpandBackToTheLostList) {
  const std::vector<uint16_t> lost = {65530, 65531, 65533, 2, 3, 40, 41, 56, 57, 100};
  TransportLayerNack nack{1, 2, TransportLayerNack::pairs_from(lost)};
  EXPECT_EQ(nack.lost_sequence_numbers(), lost);
  EXPECT_EQ(NackPair({7, 0x8001}).lost(), (std::vector<uint16_t>{7, 8, 23}));
}

TEST(RtcpTransportCc, StatusChunksAreChosenCompactly) {
  struct Case {
    const char* name;
    std::vector<TccStatus> statuses;
    std::vector<PacketStatusChunk> chunks;
  };
  std::vector<TccStatus> mixed16 = {S, N, S, S, N, S, S, S, N, S, S, S, S, N, S, N, L};
  const Case cases[] = {
      {"nothing", {}, {}},
      {"long run", std::vector<TccStatus>(20, S), {RunLengthChunk{S, 20}}},
      {"short run to the end", {S, S, S}, {RunLengthChunk{S, 3}}},
      {"fourteen small or lost",
       {S, N, S, N, N, N, N, N, N, N, N, N, N, S},
       {StatusVectorChunk{false, {S, N, S, N, N, N, N, N, N, N, N, N, N, S}}}},
      {"small and lost to the end", {S, N, S}, {StatusVectorChunk{false, {S, N, S, N, N, N, N, N, N, N, N, N, N, N}}}},
      {"large delta needs two bits", {S, N, L, S}, {StatusVectorChunk{true, {S, N, L, S, N, N, N}}}},
      {"run of eight large",
       {L, L, L, L, L, L, L, L, S, N},
       {RunLengthChunk{L, 8}, StatusVectorChunk{false, {S, N, N, N, N, N, N, N, N, N, N, N, N, N}}}},
      {"one-bit then two-bit",
       mixed16,
       {StatusVectorChunk{false, {S, N, S, S, N, S, S, S, N, S, S, S, S, N}},
        StatusVectorChunk{true, {S, N, L, N, N, N, N}}}},
      {"run longer than a chunk holds",
       std::vector<TccStatus>(9000, N),
       {RunLengthChunk{N, 8191}, RunLengthChunk{N, 809}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(encode_status_chunks(c.statuses), c.chunks);
  }
}

TEST(RtcpTransportCc, ChunksDescribeExactlyTheStatusesTheyWereMadeFrom) {
  std::mt19937 random(7);
  for (int round = 0; round < 200; ++round) {
    std::vector<TccStatus> statuses(random() % 120);
    // Long runs and mixed stretches both, so every chunk kind is exercised.
    for (auto& s : statuses) s = static_cast<TccStatus>(random() % (round % 2 ? 3 : 2));
    if (round % 3 == 0) std::fill(statuses.begin(), statuses.begin() + statuses.size() / 2, S);
    TransportLayerCc cc;
    cc.packet_status_count = static_cast<uint16_t>(statuses.size());
    cc.chunks = encode_status_chunks(statuses);
    for (auto s : statuses) {
      if (s == S) cc.recv_deltas.push_back(static_cast<int32_t>(random() % 256));
      if (s == L) cc.recv_deltas.push_back(-static_cast<int32_t>(random() % 32768));
    }
    ASSERT_EQ(cc.statuses(), statuses) << "round " << round;
    auto parsed = parse_rtcp(serialized({cc}));
    ASSERT_TRUE(parsed) << parsed.error().debug();
    EXPECT_EQ(std::get<TransportLayerCc>(parsed->front()), cc);
  }
}

}  // namespace
}  // namespace rtc
