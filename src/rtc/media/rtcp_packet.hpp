#pragma once
// RTCP packets: RFC 3550 reports, SDES and BYE, RFC 4585 generic NACK and PLI, and transport-wide
// congestion control feedback (draft-holmer-rmcat-transport-wide-cc-extensions-01). Anything else
// is carried through unchanged as RawRtcp.
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "rtc/base/error.hpp"

namespace rtc {

namespace rtcp_type {
inline constexpr uint8_t kSenderReport = 200;
inline constexpr uint8_t kReceiverReport = 201;
inline constexpr uint8_t kSourceDescription = 202;
inline constexpr uint8_t kGoodbye = 203;
inline constexpr uint8_t kTransportFeedback = 205;  // RTPFB
inline constexpr uint8_t kPayloadFeedback = 206;    // PSFB
}  // namespace rtcp_type

// Up to 31 of any counted list (reports, chunks, sources) fit one packet; serialisation writes
// the first 31 and drops the rest.
inline constexpr std::size_t kMaxRtcpCount = 31;

struct ReceptionReport {
  uint32_t ssrc = 0;
  uint8_t fraction_lost = 0;    // lost share since the last report, in 1/256
  int32_t cumulative_lost = 0;  // 24-bit signed on the wire
  uint32_t extended_highest_sequence = 0;
  uint32_t jitter = 0;                          // in timestamp units
  uint32_t last_sender_report = 0;              // middle 32 bits of the last SR's NTP time
  uint32_t delay_since_last_sender_report = 0;  // in 1/65536 s
  bool operator==(const ReceptionReport&) const = default;
};

struct SenderReport {
  uint32_t ssrc = 0;
  uint64_t ntp_time = 0;  // seconds since 1900 in the high word, fraction in the low word
  uint32_t rtp_time = 0;
  uint32_t packet_count = 0;
  uint32_t octet_count = 0;
  std::vector<ReceptionReport> reports;
  std::vector<uint8_t> profile_extensions;
  bool operator==(const SenderReport&) const = default;
};

struct ReceiverReport {
  uint32_t ssrc = 0;
  std::vector<ReceptionReport> reports;
  std::vector<uint8_t> profile_extensions;
  bool operator==(const ReceiverReport&) const = default;
};

struct SdesItem {
  static constexpr uint8_t kCname = 1;
  uint8_t type = kCname;
  std::string text;  // at most 255 bytes are written
  bool operator==(const SdesItem&) const = default;
};

struct SdesChunk {
  uint32_t source = 0;
  std::vector<SdesItem> items;
  bool operator==(const SdesChunk&) const = default;
};

struct SourceDescription {
  std::vector<SdesChunk> chunks;
  bool operator==(const SourceDescription&) const = default;
};

struct Goodbye {
  std::vector<uint32_t> sources;
  std::string reason;  // at most 255 bytes are written
  bool operator==(const Goodbye&) const = default;
};

// One PID/BLP pair: packet_id is lost, and bit i of lost_bitmask marks packet_id + i + 1 lost.
struct NackPair {
  uint16_t packet_id = 0;
  uint16_t lost_bitmask = 0;
  std::vector<uint16_t> lost() const;
  bool operator==(const NackPair&) const = default;
};

struct TransportLayerNack {
  uint32_t sender_ssrc = 0;
  uint32_t media_ssrc = 0;
  std::vector<NackPair> nacks;

  // Packs lost sequence numbers, given in sending order (wrap allowed), into as few pairs as a
  // single pass allows.
  static std::vector<NackPair> pairs_from(std::span<const uint16_t> lost);
  std::vector<uint16_t> lost_sequence_numbers() const;
  bool operator==(const TransportLayerNack&) const = default;
};

struct PictureLossIndication {
  uint32_t sender_ssrc = 0;
  uint32_t media_ssrc = 0;
  bool operator==(const PictureLossIndication&) const = default;
};

enum class TccStatus : uint8_t { NotReceived = 0, SmallDelta = 1, LargeDelta = 2, Reserved = 3 };

struct RunLengthChunk {
  static constexpr uint16_t kMaxRun = 0x1FFF;
  TccStatus status = TccStatus::NotReceived;
  uint16_t run_length = 0;  // 13 bits
  bool operator==(const RunLengthChunk&) const = default;
};

// 14 one-bit symbols (not received / small delta) or 7 two-bit symbols; missing symbols are
// written as "not received".
struct StatusVectorChunk {
  bool two_bit = false;
  std::vector<TccStatus> symbols;
  std::size_t capacity() const { return two_bit ? 7 : 14; }
  bool operator==(const StatusVectorChunk&) const = default;
};

using PacketStatusChunk = std::variant<RunLengthChunk, StatusVectorChunk>;

struct TransportLayerCc {
  static constexpr uint8_t kFormat = 15;
  static constexpr std::chrono::microseconds kDeltaUnit{250};
  static constexpr std::chrono::milliseconds kReferenceTimeUnit{64};

  uint32_t sender_ssrc = 0;
  uint32_t media_ssrc = 0;
  uint16_t base_sequence_number = 0;
  uint16_t packet_status_count = 0;
  int32_t reference_time = 0;  // 24-bit signed, in kReferenceTimeUnit
  uint8_t feedback_packet_count = 0;
  std::vector<PacketStatusChunk> chunks;
  // One per received packet in sequence order, in kDeltaUnit: 0..255 for a small delta,
  // -32768..32767 for a large one.
  std::vector<int32_t> recv_deltas;

  // The statuses of the packet_status_count packets the chunks describe.
  std::vector<TccStatus> statuses() const;
  bool operator==(const TransportLayerCc&) const = default;
};

// Chooses compact chunks for a run of statuses: run lengths for long runs, one-bit vectors where
// only small deltas and losses occur, two-bit vectors otherwise. Vectors are filled to capacity
// with "not received", as parse_rtcp reads them back.
std::vector<PacketStatusChunk> encode_status_chunks(std::span<const TccStatus> statuses);

struct RawRtcp {
  uint8_t count = 0;  // the five bits after P: a count, or the feedback format
  uint8_t packet_type = 0;
  std::vector<uint8_t> body;  // everything after the four-byte header, padding removed
  bool operator==(const RawRtcp&) const = default;
};

using RtcpPacket = std::variant<SenderReport, ReceiverReport, SourceDescription, Goodbye, TransportLayerNack,
                                PictureLossIndication, TransportLayerCc, RawRtcp>;

// Every packet of a compound packet; any malformed one fails the whole.
rtc::Result<std::vector<RtcpPacket>> parse_rtcp(std::span<const uint8_t> compound);
// Appends the packets to `out` as one compound packet.
void serialize_rtcp(const std::vector<RtcpPacket>& packets, std::vector<uint8_t>& out);
void serialize_rtcp(const RtcpPacket& packet, std::vector<uint8_t>& out);

}  // namespace rtc
