/*
 * Reads and writes socket addresses as text and orders them. Both families share one 16-byte array
 * and a family flag; bytes() cuts its view to the family, so the zero test and the IPv4 writer
 * need no length of their own. Parsing takes dotted quads alone, while writing covers both
 * families and brackets IPv6 only when a port follows.
 */
#include "rtc/base/socket_address.hpp"

namespace rtc {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void put_v4(std::string& out, std::span<const uint8_t> four) {
  for (std::size_t i = 0; i < 4; ++i) {
    if (i) out += '.';
    out += std::to_string(four[i]);
  }
}

// Drops leading zeros: 0x0db8 gives "db8". The last digit is written whatever it is, so a zero
// group gives "0" and not an empty text.
void put_group(std::string& out, uint16_t group) {
  bool started = false;
  for (int shift = 12; shift >= 0; shift -= 4) {
    const auto digit = static_cast<unsigned>((group >> shift) & 0xF);
    if (digit || started || shift == 0) {
      out += kHex[digit];
      started = true;
    }
  }
}

std::string v6_text(const SocketAddress::V6Bytes& b) {
  std::array<uint16_t, 8> groups{};
  for (std::size_t i = 0; i < 8; ++i) groups[i] = static_cast<uint16_t>(b[2 * i] << 8 | b[2 * i + 1]);
  // The longest run of zero groups, the first of equal ones; a lone zero group stays "0".
  std::size_t best = 8, best_len = 0;
  for (std::size_t i = 0; i < 8;) {
    if (groups[i]) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && !groups[j]) ++j;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  // 8 lies past the last group, so the loop below never meets it and writes no "::".
  if (best_len < 2) best = 8;

  std::string out;
  for (std::size_t i = 0; i < 8; ++i) {
    if (i == best) {
      out += "::";
      // One short of the run, as the loop's ++i adds the rest. In 2001:db8::1 groups 2 to 6 are
      // zero, so i goes from 2 to 6 and then to 7.
      i += best_len - 1;
      continue;
    }
    if (i && i != best + best_len) out += ':';
    // An IPv4-compatible (::a.b.c.d) or mapped (::ffff:a.b.c.d) address ends in a dotted quad.
    if (i == 6 && best == 0 && (best_len == 6 || (best_len == 5 && groups[5] == 0xffff))) {
      // ::1 never gets here: its run of seven groups carries i straight to 7.
      put_v4(out, std::span<const uint8_t>(b).subspan(12));
      break;
    }
    put_group(out, groups[i]);
  }
  return out;
}

}  // namespace

SocketAddress::SocketAddress(const V4Bytes& address, uint16_t port) : port_(port) {
  for (std::size_t i = 0; i < 4; ++i) bytes_[i] = address[i];
}

SocketAddress::SocketAddress(const V6Bytes& address, uint16_t port) : v6_(true), bytes_(address), port_(port) {}

std::optional<SocketAddress> SocketAddress::parse_v4(std::string_view text, uint16_t port) {
  V4Bytes out{};
  std::size_t part = 0, digits = 0;
  unsigned value = 0;
  for (const char c : text) {
    if (c == '.') {
      if (digits == 0 || part == 3) return std::nullopt;
      out[part++] = static_cast<uint8_t>(value);
      digits = 0;
      value = 0;
    } else if (c >= '0' && c <= '9') {
      if (digits == 1 && value == 0) return std::nullopt;  // a leading zero
      value = value * 10 + static_cast<unsigned>(c - '0');
      // Tested at each digit, so a long run of digits stops here before the value can overflow.
      if (value > 255) return std::nullopt;
      ++digits;
    } else {
      return std::nullopt;
    }
  }
  // "1.2.3." ends with no digits and "1.2.3" with only two parts stored; both are refused.
  if (digits == 0 || part != 3) return std::nullopt;
  out[3] = static_cast<uint8_t>(value);
  return SocketAddress(out, port);
}

bool SocketAddress::is_unspecified() const {
  for (const auto b : bytes()) {
    if (b) return false;
  }
  return true;
}

bool SocketAddress::is_loopback() const {
  if (!v6_) return bytes_[0] == 127;
  for (std::size_t i = 0; i < 15; ++i) {
    if (bytes_[i]) return false;
  }
  return bytes_[15] == 1;
}

std::string SocketAddress::address_text() const {
  if (v6_) return v6_text(bytes_);
  std::string out;
  put_v4(out, bytes());
  return out;
}

std::string SocketAddress::to_string() const {
  const std::string port = ":" + std::to_string(port_);
  return v6_ ? "[" + address_text() + "]" + port : address_text() + port;
}

// Spelled out: not every standard library this builds with has <=> on std::array yet.
std::strong_ordering operator<=>(const SocketAddress& a, const SocketAddress& b) {
  if (a.v6_ != b.v6_) return a.v6_ <=> b.v6_;
  for (std::size_t i = 0; i < a.bytes_.size(); ++i) {
    if (a.bytes_[i] != b.bytes_[i]) return a.bytes_[i] <=> b.bytes_[i];
  }
  return a.port_ <=> b.port_;
}

}  // namespace rtc
