#include "rtc/transport/certificate.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "rtc/base/text.hpp"

#include <cctype>

namespace rtc {
namespace {

constexpr long kValidBefore = 24L * 3600;      // tolerate a peer whose clock runs behind
constexpr long kValidAfter = 30L * 24 * 3600;  // far beyond any call
constexpr int kSerialBits = 64;

Error openssl_failure(std::string_view call) {
  return Error::named(ErrorCode::CertificateFailed,
                      {{"call", quote(call)}, {"openssl", quote(ossl::take_error_text())}});
}

}  // namespace

Result<Certificate> Certificate::generate() {
  ossl::PkeyPtr key(EVP_EC_gen("P-256"));
  if (!key) return fail(openssl_failure("EVP_EC_gen"));

  ossl::X509Ptr cert(X509_new());
  if (!cert) return fail(openssl_failure("X509_new"));
  X509* x = cert.get();

  ossl::BignumPtr serial(BN_new());
  if (!serial || !BN_rand(serial.get(), kSerialBits, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) ||
      !BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(x))) {
    return fail(openssl_failure("BN_rand"));
  }
  X509_NAME* name = X509_get_subject_name(x);
  if (!X509_set_version(x, 2) || !X509_gmtime_adj(X509_getm_notBefore(x), -kValidBefore) ||
      !X509_gmtime_adj(X509_getm_notAfter(x), kValidAfter) ||
      !X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("WebRTC"), -1, -1,
                                  0) ||
      !X509_set_issuer_name(x, name) || !X509_set_pubkey(x, key.get())) {
    return fail(openssl_failure("X509 fields"));
  }
  if (X509_sign(x, key.get(), EVP_sha256()) <= 0) return fail(openssl_failure("X509_sign"));

  std::string fingerprint = certificate_fingerprint(x, FingerprintHash::Sha256);
  if (fingerprint.empty()) return fail(openssl_failure("X509_digest"));
  return Certificate(std::move(key), std::move(cert), std::move(fingerprint));
}

namespace {

struct HashInfo {
  std::string_view name;
  std::size_t bytes;
  const EVP_MD* (*digest)();
};

// By the enum's value.
constexpr HashInfo kHashes[] = {{"sha-256", 32, EVP_sha256}, {"sha-384", 48, EVP_sha384}, {"sha-512", 64, EVP_sha512}};

const HashInfo& info(FingerprintHash hash) { return kHashes[static_cast<std::size_t>(hash)]; }

}  // namespace

std::string_view to_string(FingerprintHash hash) { return info(hash).name; }

std::optional<FingerprintHash> fingerprint_hash(std::string_view name) {
  for (std::size_t i = 0; i < std::size(kHashes); ++i) {
    if (text::iequals(name, kHashes[i].name)) return static_cast<FingerprintHash>(i);
  }
  return std::nullopt;
}

std::string certificate_fingerprint(const X509* cert, FingerprintHash hash) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!cert || !X509_digest(cert, info(hash).digest(), digest, &length)) return {};
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(std::size_t{length} * 3);
  for (unsigned int i = 0; i < length; ++i) {
    if (i) out += ':';
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0x0f];
  }
  return out;
}

bool same_fingerprint(std::string_view a, std::string_view b) { return text::iequals(a, b); }

bool is_fingerprint(std::string_view text, FingerprintHash hash) {
  if (text.size() != info(hash).bytes * 3 - 1) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool separator = i % 3 == 2;
    if (separator ? text[i] != ':' : !std::isxdigit(static_cast<unsigned char>(text[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace rtc
