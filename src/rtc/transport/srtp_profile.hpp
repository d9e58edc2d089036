#pragma once
// The SRTP protection profiles this stack offers in DTLS use_srtp, and the keys DTLS hands over.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace rtc {

enum class SrtpProfile { Aes128CmSha1_80, AeadAes128Gcm };

struct SrtpKeyLengths {
  std::size_t key;
  std::size_t salt;
  std::size_t total() const { return key + salt; }
};

// RFC 5764 and RFC 7714: a 128-bit master key; a 112-bit salt for AES-CM, 96-bit for GCM.
constexpr SrtpKeyLengths key_lengths(SrtpProfile profile) {
  return profile == SrtpProfile::AeadAes128Gcm ? SrtpKeyLengths{16, 12} : SrtpKeyLengths{16, 14};
}

std::string_view to_string(SrtpProfile profile);

struct SrtpKeyMaterial {
  SrtpProfile profile = SrtpProfile::Aes128CmSha1_80;
  std::vector<uint8_t> local_key_salt;   // master key then salt, for what this side sends
  std::vector<uint8_t> remote_key_salt;  // master key then salt, for what the peer sends
};

}  // namespace rtc
