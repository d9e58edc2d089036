#pragma once
// RTP packets (RFC 3550) with RFC 8285 header extensions, parsed from and written to plain bytes.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "rtc/base/error.hpp"

namespace rtc {

struct RtpExtension {
  uint8_t id = 0;
  std::vector<uint8_t> payload;
  bool operator==(const RtpExtension&) const = default;
};

struct RtpHeader {
  static constexpr uint16_t kOneByteProfile = 0xBEDE;
  static constexpr uint16_t kTwoByteProfile = 0x1000;  // low four bits are application bits

  // Set by parse when the P bit was present; serialisation writes the P bit from
  // RtpPacket::padding_size instead, so the two cannot disagree on the wire.
  bool padding = false;
  bool marker = false;
  uint8_t payload_type = 0;  // 7 bits
  uint16_t sequence_number = 0;
  uint32_t timestamp = 0;
  uint32_t ssrc = 0;
  std::vector<uint32_t> csrcs;  // at most 15 are written
  bool extension = false;
  uint16_t extension_profile = 0;
  // One entry per element for the one-byte and two-byte profiles; for any other profile a
  // single entry (id 0) holding the raw extension data.
  std::vector<RtpExtension> extensions;

  static bool is_one_byte_profile(uint16_t profile) { return profile == kOneByteProfile; }
  static bool is_two_byte_profile(uint16_t profile) { return (profile & 0xFFF0) == kTwoByteProfile; }

  // The payload of element `id`; nullopt when absent or when the profile has no elements.
  std::optional<std::span<const uint8_t>> get_extension(uint8_t id) const;
  // Adds or replaces element `id`, choosing the one-byte profile while everything fits it and
  // moving to the two-byte profile when an element does not (id above 14 or more than 16 bytes).
  rtc::Status set_extension(uint8_t id, std::span<const uint8_t> payload);

  std::size_t marshal_size() const;
  void serialize_into(std::vector<uint8_t>& out) const;
  bool operator==(const RtpHeader&) const = default;
};

struct RtpPacket {
  RtpHeader header;
  std::vector<uint8_t> payload;
  uint8_t padding_size = 0;  // trailing padding octets including the count octet; 0 for none

  static rtc::Result<RtpPacket> parse(std::span<const uint8_t> data);
  std::size_t marshal_size() const;
  // Appends the packet to `out`.
  void serialize_into(std::vector<uint8_t>& out) const;
  std::vector<uint8_t> serialize() const;
  bool operator==(const RtpPacket&) const = default;
};

}  // namespace rtc
