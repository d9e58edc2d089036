#pragma once
// STUN messages (RFC 8489) as ICE uses them: Binding requests, responses and their attributes.
// A datagram becomes a StunMessage only when its framing is sound and its FINGERPRINT, when
// present, matches; MESSAGE-INTEGRITY is checked separately because the key depends on who sent it.
#include "rtc/base/error.hpp"
#include "rtc/base/socket_address.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace rtc::ice {

enum class StunClass : uint8_t { Request, Indication, Success, Error };

constexpr uint16_t kBindingMethod = 0x001;
constexpr uint32_t kMagicCookie = 0x2112A442;

namespace attr {
constexpr uint16_t kMappedAddress = 0x0001;
constexpr uint16_t kUsername = 0x0006;
constexpr uint16_t kMessageIntegrity = 0x0008;
constexpr uint16_t kErrorCode = 0x0009;
constexpr uint16_t kUnknownAttributes = 0x000A;
constexpr uint16_t kXorMappedAddress = 0x0020;
constexpr uint16_t kPriority = 0x0024;
constexpr uint16_t kUseCandidate = 0x0025;
constexpr uint16_t kSoftware = 0x8022;
constexpr uint16_t kFingerprint = 0x8028;
constexpr uint16_t kIceControlled = 0x8029;
constexpr uint16_t kIceControlling = 0x802A;
}  // namespace attr

// What we send fits one datagram on any path: the IPv6 minimum MTU, less room for the headers.
constexpr std::size_t kMaxStunMessageSize = 1280;
// ICE's USERNAME is two fragments of at most 256 characters and a colon.
constexpr std::size_t kMaxUsernameSize = 513;

using TransactionId = std::array<uint8_t, 12>;

struct StunMessage {
  uint16_t method = kBindingMethod;
  StunClass cls = StunClass::Request;
  TransactionId transaction{};

  std::optional<SocketAddress> mapped;  // XOR-MAPPED-ADDRESS, else MAPPED-ADDRESS
  std::optional<std::string> username;
  std::optional<std::string> software;
  std::optional<uint32_t> priority;
  bool use_candidate = false;
  std::optional<uint64_t> ice_controlling;
  std::optional<uint64_t> ice_controlled;
  std::optional<uint16_t> error_code;  // 300..699
  std::string error_reason;
  // Parsing: comprehension-required attributes this codec does not know (answered with 420).
  // Serializing: written as UNKNOWN-ATTRIBUTES.
  std::vector<uint16_t> unknown_attributes;

  // Set by parse: where MESSAGE-INTEGRITY starts and the HMAC it carries.
  std::optional<std::size_t> integrity_offset;
  std::array<uint8_t, 20> integrity{};
  bool has_fingerprint = false;

  // Never throws, never reads outside `datagram`; nullopt for anything that is not a well-formed
  // STUN message or whose fingerprint does not match.
  static std::optional<StunMessage> parse(std::span<const uint8_t> datagram);

  // The wire form. With a key, MESSAGE-INTEGRITY (HMAC-SHA1 over the short-term password) is
  // added; FINGERPRINT always comes last. Refused with StunMessageTooLarge when USERNAME is over
  // kMaxUsernameSize, a text over the 763 bytes a reader must take, or the whole message over
  // kMaxStunMessageSize: a length field is never cut short, and nothing we send is fragmented.
  rtc::Result<std::vector<uint8_t>> serialize(std::string_view integrity_key = {}) const;

  // True when the message carried MESSAGE-INTEGRITY and it matches `key`. `datagram` is the
  // buffer the message was parsed from.
  bool integrity_matches(std::span<const uint8_t> datagram, std::string_view key) const;
};

// A quick look at the first bytes (RFC 7983 range and magic cookie), for demultiplexing.
bool looks_like_stun(std::span<const uint8_t> datagram);

// CRC-32 (ISO-HDLC) as FINGERPRINT uses it, before the xor.
uint32_t crc32(std::span<const uint8_t> bytes);

}  // namespace rtc::ice
