#pragma once
// The DTLS identity of one peer connection: a fresh ECDSA P-256 key and a self-signed
// certificate, known to the peer only through the SHA-256 fingerprint carried in the SDP. The
// peer's certificate is checked against the fingerprint it announced, of any hash below.
#include "rtc/base/error.hpp"
#include "rtc/transport/openssl_owners.hpp"

#include <optional>
#include <string>
#include <string_view>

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

// The hashes a fingerprint of the peer's may use, weakest first. SHA-1 and MD5 are not among them:
// a certificate that matches only those is not trusted.
enum class FingerprintHash { Sha256, Sha384, Sha512 };

// "sha-256", "sha-384", "sha-512", the a=fingerprint names (read without regard to case).
std::string_view to_string(FingerprintHash hash);
std::optional<FingerprintHash> fingerprint_hash(std::string_view name);

// The fingerprint the peer announced, and the hash it was made with.
struct PeerFingerprint {
  FingerprintHash hash = FingerprintHash::Sha256;
  std::string value;
};

// A certificate's fingerprint in the form above; "" if it cannot be computed.
std::string certificate_fingerprint(const X509* cert, FingerprintHash hash);

// Case-insensitive comparison of two fingerprints in the form above.
bool same_fingerprint(std::string_view a, std::string_view b);

// True for the digest's length of colon-separated hex bytes.
bool is_fingerprint(std::string_view text, FingerprintHash hash);

}  // namespace rtc
