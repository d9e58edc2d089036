#include "rtc/ice/stun_message.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>

#include "rtc/base/byte_io.hpp"

namespace rtc::ice {
namespace {

constexpr std::size_t kHeaderSize = 20;
constexpr uint32_t kFingerprintXor = 0x5354554e;
constexpr std::size_t kMaxTextAttribute = 763;  // USERNAME and reason phrases, RFC 8489 limits

// Method and class interleave in the 14-bit type field (RFC 8489 §5).
uint16_t message_type(uint16_t method, StunClass cls) {
  const auto c = static_cast<uint16_t>(cls);
  return static_cast<uint16_t>((method & 0x000F) | ((method & 0x0070) << 1) | ((method & 0x0F80) << 2) |
                               ((c & 1) << 4) | ((c & 2) << 7));
}

std::optional<SocketAddress> read_address(std::span<const uint8_t> v, bool xored, const TransactionId& id) {
  if (v.size() < 4) return std::nullopt;
  const uint8_t family = v[1];
  uint16_t port = bytes::get_u16(v.data() + 2);
  if (xored) port ^= static_cast<uint16_t>(kMagicCookie >> 16);
  if (family == 0x01) {
    if (v.size() != 8) return std::nullopt;
    uint32_t address = bytes::get_u32(v.data() + 4);
    if (xored) address ^= kMagicCookie;
    return SocketAddress::v4(address, port);
  }
  if (family == 0x02) {
    if (v.size() != 20) return std::nullopt;
    SocketAddress::V6Bytes bytes;
    for (std::size_t i = 0; i < 16; ++i) {
      uint8_t mask = 0;
      if (xored) mask = i < 4 ? static_cast<uint8_t>(kMagicCookie >> (24 - 8 * i)) : id[i - 4];
      bytes[i] = v[4 + i] ^ mask;
    }
    return SocketAddress(bytes, port);
  }
  return std::nullopt;
}

rtc::Error too_large(std::string_view what, std::size_t size, std::size_t limit) {
  return rtc::Error::named(
      rtc::ErrorCode::StunMessageTooLarge,
      {{"what", rtc::quote(what)}, {"size", std::to_string(size)}, {"limit", std::to_string(limit)}});
}

void put_attribute(std::vector<uint8_t>& out, uint16_t type, std::span<const uint8_t> value) {
  // serialize() checks every text first and the whole message last, so a value reaching here is
  // far below what the 16-bit length can hold.
  bytes::put_u16(out, type);
  bytes::put_u16(out, static_cast<uint16_t>(value.size()));
  out.insert(out.end(), value.begin(), value.end());
  while (out.size() % 4) out.push_back(0);
}

void put_text(std::vector<uint8_t>& out, uint16_t type, std::string_view text) {
  put_attribute(out, type, {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

// The texts a message carries, against their own limits.
rtc::Status check_texts(const StunMessage& m) {
  if (m.username && m.username->size() > kMaxUsernameSize) {
    return rtc::fail(too_large("USERNAME", m.username->size(), kMaxUsernameSize));
  }
  if (m.software && m.software->size() > kMaxTextAttribute) {
    return rtc::fail(too_large("SOFTWARE", m.software->size(), kMaxTextAttribute));
  }
  if (m.error_reason.size() > kMaxTextAttribute) {
    return rtc::fail(too_large("ERROR-CODE reason", m.error_reason.size(), kMaxTextAttribute));
  }
  return {};
}

void put_xor_address(std::vector<uint8_t>& out, const SocketAddress& e, const TransactionId& id) {
  std::vector<uint8_t> v;
  v.push_back(0);
  const auto port = static_cast<uint16_t>(e.port() ^ (kMagicCookie >> 16));
  if (e.is_v4()) {
    v.push_back(0x01);
    bytes::put_u16(v, port);
    bytes::put_u32(v, bytes::get_u32(e.bytes().data()) ^ kMagicCookie);
  } else {
    v.push_back(0x02);
    bytes::put_u16(v, port);
    const auto& bytes = e.v6_bytes();
    for (std::size_t i = 0; i < 16; ++i) {
      const uint8_t mask = i < 4 ? static_cast<uint8_t>(kMagicCookie >> (24 - 8 * i)) : id[i - 4];
      v.push_back(bytes[i] ^ mask);
    }
  }
  put_attribute(out, attr::kXorMappedAddress, v);
}

std::array<uint8_t, 20> hmac_sha1(std::string_view key, std::span<const uint8_t> data) {
  std::array<uint8_t, 20> out{};
  unsigned int length = 0;
  HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), out.data(), &length);
  return out;
}

bool known_attribute(uint16_t type) {
  switch (type) {
    case attr::kMappedAddress:
    case attr::kUsername:
    case attr::kMessageIntegrity:
    case attr::kErrorCode:
    case attr::kUnknownAttributes:
    case attr::kXorMappedAddress:
    case attr::kPriority:
    case attr::kUseCandidate:
      return true;
    default:
      return false;
  }
}

}  // namespace

uint32_t crc32(std::span<const uint8_t> bytes) {
  static const auto table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  uint32_t crc = 0xFFFFFFFFu;
  for (uint8_t b : bytes) crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

bool looks_like_stun(std::span<const uint8_t> d) {
  return d.size() >= kHeaderSize && (d[0] & 0xC0) == 0 && bytes::get_u32(d.data() + 4) == kMagicCookie;
}

std::optional<StunMessage> StunMessage::parse(std::span<const uint8_t> d) {
  if (!looks_like_stun(d)) return std::nullopt;
  const std::size_t length = bytes::get_u16(d.data() + 2);
  if (length % 4 != 0 || kHeaderSize + length != d.size()) return std::nullopt;

  StunMessage m;
  const uint16_t type = bytes::get_u16(d.data());
  m.method = static_cast<uint16_t>((type & 0x000F) | ((type & 0x00E0) >> 1) | ((type & 0x3E00) >> 2));
  m.cls = static_cast<StunClass>(((type >> 4) & 1) | ((type >> 7) & 2));
  std::copy(d.begin() + 8, d.begin() + 20, m.transaction.begin());

  std::optional<SocketAddress> plain_mapped;
  std::size_t at = kHeaderSize;
  while (at < d.size()) {
    if (d.size() - at < 4) return std::nullopt;
    const uint16_t t = bytes::get_u16(d.data() + at);
    const std::size_t n = bytes::get_u16(d.data() + at + 2);
    const std::size_t padded = (n + 3) & ~std::size_t{3};
    if (d.size() - at - 4 < padded) return std::nullopt;
    const auto v = d.subspan(at + 4, n);

    if (m.has_fingerprint) return std::nullopt;  // nothing may follow FINGERPRINT
    if (t == attr::kFingerprint) {
      if (n != 4) return std::nullopt;
      if ((crc32(d.first(at)) ^ kFingerprintXor) != bytes::get_u32(v.data())) return std::nullopt;
      m.has_fingerprint = true;
    } else if (m.integrity_offset) {
      // Attributes after MESSAGE-INTEGRITY are not covered by it: ignored.
    } else {
      switch (t) {
        case attr::kMappedAddress:
          plain_mapped = read_address(v, false, m.transaction);
          if (!plain_mapped) return std::nullopt;
          break;
        case attr::kXorMappedAddress:
          m.mapped = read_address(v, true, m.transaction);
          if (!m.mapped) return std::nullopt;
          break;
        case attr::kUsername:
          if (n > kMaxTextAttribute) return std::nullopt;
          m.username.emplace(v.begin(), v.end());
          break;
        case attr::kSoftware:
          if (n > kMaxTextAttribute) return std::nullopt;
          m.software.emplace(v.begin(), v.end());
          break;
        case attr::kMessageIntegrity:
          if (n != 20) return std::nullopt;
          m.integrity_offset = at;
          std::copy(v.begin(), v.end(), m.integrity.begin());
          break;
        case attr::kPriority:
          if (n != 4) return std::nullopt;
          m.priority = bytes::get_u32(v.data());
          break;
        case attr::kUseCandidate:
          if (n != 0) return std::nullopt;
          m.use_candidate = true;
          break;
        case attr::kIceControlling:
          if (n != 8) return std::nullopt;
          m.ice_controlling = bytes::get_u64(v.data());
          break;
        case attr::kIceControlled:
          if (n != 8) return std::nullopt;
          m.ice_controlled = bytes::get_u64(v.data());
          break;
        case attr::kErrorCode: {
          if (n < 4 || n > 4 + kMaxTextAttribute) return std::nullopt;
          const int code = (v[2] & 0x07) * 100 + v[3];
          if (code < 300 || code > 699 || v[3] > 99) return std::nullopt;
          m.error_code = static_cast<uint16_t>(code);
          m.error_reason.assign(v.begin() + 4, v.end());
          break;
        }
        case attr::kUnknownAttributes:
          if (n % 2) return std::nullopt;
          break;  // what the peer did not understand; nothing to act on
        default:
          if (t < 0x8000 && !known_attribute(t)) m.unknown_attributes.push_back(t);
          break;
      }
    }
    at += 4 + padded;
  }
  if (!m.mapped) m.mapped = plain_mapped;
  if (m.cls == StunClass::Error && !m.error_code) return std::nullopt;
  return m;
}

bool StunMessage::integrity_matches(std::span<const uint8_t> datagram, std::string_view key) const {
  if (!integrity_offset || *integrity_offset + 24 > datagram.size()) return false;
  // The length field is rewritten as if MESSAGE-INTEGRITY were the last attribute.
  std::vector<uint8_t> covered(datagram.begin(), datagram.begin() + static_cast<std::ptrdiff_t>(*integrity_offset));
  bytes::set_u16(covered, 2, static_cast<uint16_t>(*integrity_offset + 24 - kHeaderSize));
  const auto expected = hmac_sha1(key, covered);
  return CRYPTO_memcmp(expected.data(), integrity.data(), expected.size()) == 0;
}

rtc::Result<std::vector<uint8_t>> StunMessage::serialize(std::string_view integrity_key) const {
  if (auto texts = check_texts(*this); !texts) return rtc::fail(std::move(texts.error()));
  std::vector<uint8_t> out;
  out.reserve(128);
  bytes::put_u16(out, message_type(method, cls));
  bytes::put_u16(out, 0);
  bytes::put_u32(out, kMagicCookie);
  out.insert(out.end(), transaction.begin(), transaction.end());

  if (software) put_text(out, attr::kSoftware, *software);
  if (mapped) put_xor_address(out, *mapped, transaction);
  if (username) put_text(out, attr::kUsername, *username);
  if (priority) {
    std::vector<uint8_t> v;
    bytes::put_u32(v, *priority);
    put_attribute(out, attr::kPriority, v);
  }
  if (use_candidate) put_attribute(out, attr::kUseCandidate, {});
  if (ice_controlling) {
    std::vector<uint8_t> v;
    bytes::put_u64(v, *ice_controlling);
    put_attribute(out, attr::kIceControlling, v);
  }
  if (ice_controlled) {
    std::vector<uint8_t> v;
    bytes::put_u64(v, *ice_controlled);
    put_attribute(out, attr::kIceControlled, v);
  }
  if (error_code) {
    std::vector<uint8_t> v{0, 0, static_cast<uint8_t>(*error_code / 100), static_cast<uint8_t>(*error_code % 100)};
    v.insert(v.end(), error_reason.begin(), error_reason.end());
    put_attribute(out, attr::kErrorCode, v);
  }
  if (!unknown_attributes.empty()) {
    std::vector<uint8_t> v;
    for (uint16_t t : unknown_attributes) bytes::put_u16(v, t);
    put_attribute(out, attr::kUnknownAttributes, v);
  }
  // What MESSAGE-INTEGRITY (24 bytes) and FINGERPRINT (8) will add.
  const std::size_t total = out.size() + (integrity_key.empty() ? 0 : 24) + 8;
  if (total > kMaxStunMessageSize) return rtc::fail(too_large("message", total, kMaxStunMessageSize));
  if (!integrity_key.empty()) {
    bytes::set_u16(out, 2, static_cast<uint16_t>(out.size() + 24 - kHeaderSize));
    const auto mac = hmac_sha1(integrity_key, out);
    put_attribute(out, attr::kMessageIntegrity, mac);
  }
  bytes::set_u16(out, 2, static_cast<uint16_t>(out.size() + 8 - kHeaderSize));
  std::vector<uint8_t> fp;
  bytes::put_u32(fp, crc32(out) ^ kFingerprintXor);
  put_attribute(out, attr::kFingerprint, fp);
  return out;
}

}  // namespace rtc::ice
