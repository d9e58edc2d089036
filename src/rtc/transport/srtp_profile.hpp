#pragma once
// The SRTP protection profiles this stack offers in DTLS use_srtp, and the keys DTLS hands over.
#include <openssl/crypto.h>

#include <cstddef>
#include <cstdint>
#include <span>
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

// Key bytes that are wiped before their memory goes back to the heap, so that no master key
// lingers in freed memory. Sized once: growing would free an unwiped buffer.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::span<const uint8_t> bytes) : bytes_(bytes.begin(), bytes.end()) {}
  SecretBytes(const SecretBytes&) = default;
  SecretBytes(SecretBytes&& other) noexcept = default;  // the moved-from vector keeps no buffer
  SecretBytes& operator=(const SecretBytes& other) {
    if (this != &other) {
      wipe();
      bytes_ = other.bytes_;
    }
    return *this;
  }
  SecretBytes& operator=(SecretBytes&& other) noexcept {
    if (this != &other) {
      wipe();
      bytes_ = std::move(other.bytes_);
    }
    return *this;
  }
  ~SecretBytes() { wipe(); }

  std::size_t size() const { return bytes_.size(); }
  const uint8_t* data() const { return bytes_.data(); }
  uint8_t* data() { return bytes_.data(); }
  operator std::span<const uint8_t>() const { return bytes_; }
  bool operator==(const SecretBytes&) const = default;

 private:
  void wipe() {
    if (!bytes_.empty()) OPENSSL_cleanse(bytes_.data(), bytes_.size());
  }
  std::vector<uint8_t> bytes_;
};

struct SrtpKeyMaterial {
  SrtpProfile profile = SrtpProfile::Aes128CmSha1_80;
  SecretBytes local_key_salt;   // master key then salt, for what this side sends
  SecretBytes remote_key_salt;  // master key then salt, for what the peer sends
};

}  // namespace rtc
