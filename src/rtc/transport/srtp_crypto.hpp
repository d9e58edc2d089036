#pragma once
// The OpenSSL algorithms SRTP runs on, fetched once per process, and the session keys that a
// master key and salt derive (key derivation rate 0: one set of session keys for the session).
#include "rtc/base/error.hpp"
#include "rtc/transport/srtp_profile.hpp"

#include <openssl/evp.h>

#include <cstdint>
#include <span>
#include <string_view>

namespace rtc::srtp {

struct Algorithms {
  EVP_CIPHER* aes_ctr;
  EVP_CIPHER* aes_gcm;
  EVP_MAC* hmac;
};

// Fetches the algorithms on the first call; later calls return the same handles.
Result<const Algorithms*> algorithms();

// An OpenSSL call that failed, with OpenSSL's own reasons.
Error crypto_error(std::string_view call);

// What SRTP or SRTCP of one direction encrypts and authenticates with.
struct SessionKeys {
  SecretBytes cipher;
  SecretBytes auth;  // empty for GCM, which authenticates with the cipher key
  SecretBytes salt;
};

enum class KeySet { Rtp, Rtcp };

// `master` is the master key followed by the master salt, as DTLS exports it.
Result<SessionKeys> derive_session_keys(const Algorithms& algorithms, SrtpProfile profile,
                                        std::span<const uint8_t> master, KeySet set);

}  // namespace rtc::srtp
