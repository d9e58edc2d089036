#include "rtc/base/random.hpp"

#include <openssl/rand.h>

#include <array>
#include <cstdio>
#include <cstdlib>

namespace rtc::random {

void fill(std::span<uint8_t> out) {
  if (out.empty()) return;
  if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) {
    std::fputs("norvale: OpenSSL's random generator failed\n", stderr);
    std::abort();
  }
}

namespace {

// Big-endian, so the value does not depend on the machine's byte order.
template <typename T>
T draw() {
  std::array<uint8_t, sizeof(T)> b{};
  fill(b);
  T value = 0;
  for (const uint8_t x : b) value = static_cast<T>(value << 8 | x);
  return value;
}

}  // namespace

uint32_t u32() { return draw<uint32_t>(); }

uint64_t u64() { return draw<uint64_t>(); }

std::string token(std::size_t length, std::string_view alphabet) {
  std::string out;
  if (alphabet.empty() || alphabet.size() > 256) return out;
  out.reserve(length);
  // Bytes at or above the largest multiple of the alphabet's size are drawn again, so that no
  // character comes up more often than another.
  const std::size_t limit = 256 - 256 % alphabet.size();
  std::array<uint8_t, 64> bytes{};
  std::size_t used = bytes.size();
  while (out.size() < length) {
    if (used == bytes.size()) {
      fill(bytes);
      used = 0;
    }
    const uint8_t b = bytes[used++];
    if (b < limit) out += alphabet[b % alphabet.size()];
  }
  return out;
}

}  // namespace rtc::random
