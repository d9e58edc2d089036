#pragma once
// A UDP transport address: IPv4 or IPv6 bytes and a port. The protocol layers use it instead of
// the socket library's endpoint type, so that they never depend on how datagrams are carried;
// the driver converts at the socket.
#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

namespace rtc {

class SocketAddress {
 public:
  using V4Bytes = std::array<uint8_t, 4>;
  using V6Bytes = std::array<uint8_t, 16>;

  // 0.0.0.0, port 0.
  SocketAddress() = default;
  SocketAddress(const V4Bytes& address, uint16_t port);
  SocketAddress(const V6Bytes& address, uint16_t port);
  // An IPv4 address as a number in host order: 0x7f000001 is 127.0.0.1.
  static SocketAddress v4(uint32_t address, uint16_t port) {
    return {V4Bytes{static_cast<uint8_t>(address >> 24), static_cast<uint8_t>(address >> 16),
                    static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address)},
            port};
  }

  // A dotted quad and nothing else: four decimal parts of 0..255, no leading zero (so no octal
  // reading), no blanks, no shorthand such as "127.1".
  static std::optional<SocketAddress> parse_v4(std::string_view text, uint16_t port = 0);

  bool is_v4() const { return !v6_; }
  bool is_unspecified() const;
  bool is_loopback() const;  // 127/8, ::1

  uint16_t port() const { return port_; }
  // 4 bytes for IPv4, 16 for IPv6, in network order.
  std::span<const uint8_t> bytes() const { return {bytes_.data(), v6_ ? 16u : 4u}; }
  V4Bytes v4_bytes() const { return {bytes_[0], bytes_[1], bytes_[2], bytes_[3]}; }
  const V6Bytes& v6_bytes() const { return bytes_; }  // only meaningful for IPv6

  // The address alone, as candidate lines and messages show it: dotted quad, or RFC 5952's
  // shortest form for IPv6 (lower case, the longest run of two or more zero groups as "::",
  // ::ffff:a.b.c.d for a mapped IPv4 address).
  std::string address_text() const;
  // "a.b.c.d:port", "[v6]:port".
  std::string to_string() const;

  // IPv4 before IPv6, then the bytes, then the port.
  friend std::strong_ordering operator<=>(const SocketAddress& a, const SocketAddress& b);
  friend bool operator==(const SocketAddress&, const SocketAddress&) = default;

 private:
  bool v6_ = false;
  V6Bytes bytes_{};  // IPv4 uses the first four; the rest stay zero so comparison holds
  uint16_t port_ = 0;
};

// For the tests' messages. Inline on purpose: a definition in the library's object file would
// link the iostreams and their locales into the program (650 KB of code, 0.2 MB of RSS).
inline std::ostream& operator<<(std::ostream& out, const SocketAddress& address) { return out << address.to_string(); }

}  // namespace rtc
