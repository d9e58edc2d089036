#include "rtc/ice/types.hpp"

#include <openssl/rand.h>

#include <array>
#include <cstdint>
#include <random>

namespace rtc {
namespace {

std::string random_ice_chars(std::size_t length) {
  static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+/";
  std::string out;
  std::array<uint8_t, 64> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    std::random_device device;
    for (auto& b : bytes) b = static_cast<uint8_t>(device());
  }
  for (std::size_t i = 0; i < length; ++i) out += alphabet[bytes[i % bytes.size()] % 64];
  return out;
}

}  // namespace

std::string_view to_string(IceState state) {
  switch (state) {
    case IceState::New:
      return "new";
    case IceState::Checking:
      return "checking";
    case IceState::Connected:
      return "connected";
    case IceState::Completed:
      return "completed";
    case IceState::Failed:
      return "failed";
    case IceState::Disconnected:
      return "disconnected";
    case IceState::Closed:
      return "closed";
  }
  return "unknown";
}

IceCredentials random_credentials() { return {random_ice_chars(8), random_ice_chars(24)}; }

}  // namespace rtc
