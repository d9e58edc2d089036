#pragma once
// The DTLS identity of one peer connection: a fresh ECDSA P-256 key and a self-signed
// certificate, known to the peer only through the SHA-256 fingerprint carried in the SDP.
#include "rtc/base/error.hpp"
#include "rtc/transport/openssl_owners.hpp"

#include <string>

namespace rtc {

class Certificate {
 public:
  static Result<Certificate> generate();

  // "AB:CD:..." upper-case hex, colon-separated (the SDP a=fingerprint value after "sha-256 ").
  const std::string& fingerprint_sha256() const { return fingerprint_; }

  EVP_PKEY* key() const { return key_.get(); }
  X509* x509() const { return cert_.get(); }

 private:
  Certificate(ossl::PkeyPtr key, ossl::X509Ptr cert, std::string fingerprint)
      : key_(std::move(key)), cert_(std::move(cert)), fingerprint_(std::move(fingerprint)) {}

  ossl::PkeyPtr key_;
  ossl::X509Ptr cert_;
  std::string fingerprint_;
};

// The SHA-256 fingerprint of any certificate, in the form above; "" if it cannot be computed.
std::string sha256_fingerprint(const X509* cert);

// Case-insensitive comparison of two fingerprints in the form above.
bool same_fingerprint(std::string_view a, std::string_view b);

// True for 32 colon-separated hex bytes.
bool is_sha256_fingerprint(std::string_view text);

}  // namespace rtc
