// AES-128 counter mode with HMAC-SHA1-80 (RFC 3711).
#include "rtc/base/byte_io.hpp"
#include "rtc/transport/openssl_owners.hpp"
#include "rtc/transport/srtp_transform.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>

namespace rtc::srtp {
namespace {

constexpr std::size_t kTag = 10;
constexpr std::size_t kSha1 = 20;

// Keys of one of SRTP or SRTCP, held by OpenSSL contexts that are only re-started per packet.
struct Keyed {
  ossl::CipherCtxPtr cipher;
  ossl::MacCtxPtr mac;
  SecretBytes salt;
};

Result<Keyed> key(const Algorithms& algorithms, const SessionKeys& keys) {
  Keyed out{ossl::CipherCtxPtr(EVP_CIPHER_CTX_new()), ossl::MacCtxPtr(EVP_MAC_CTX_new(algorithms.hmac)), keys.salt};
  char sha1[] = "SHA1";
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, sha1, 0),
                               OSSL_PARAM_construct_end()};
  if (!out.cipher || !out.mac ||
      EVP_EncryptInit_ex2(out.cipher.get(), algorithms.aes_ctr, keys.cipher.data(), nullptr, nullptr) != 1 ||
      EVP_MAC_init(out.mac.get(), keys.auth.data(), keys.auth.size(), params) != 1) {
    return fail(crypto_error("make_aes_cm_hmac"));
  }
  return out;
}

class AesCmHmac final : public Transform {
 public:
  AesCmHmac(Keyed rtp, Keyed rtcp) : rtp_(std::move(rtp)), rtcp_(std::move(rtcp)) {}

  std::size_t rtp_overhead() const override { return kTag; }
  std::size_t rtcp_index_at(std::size_t size) const override { return size - kTag - 4; }

  Status protect_rtp(std::vector<uint8_t>& packet, std::size_t header, uint32_t ssrc, uint64_t index) override {
    if (!crypt(rtp_, packet.data() + header, packet.size() - header, ssrc, index))
      return fail(crypto_error("protect_rtp"));
    uint8_t roc[4];
    bytes::store_u32(roc, static_cast<uint32_t>(index >> 16));
    uint8_t tag[kSha1];
    if (!mac(rtp_, packet, roc, tag)) return fail(crypto_error("protect_rtp"));
    packet.insert(packet.end(), tag, tag + kTag);
    return {};
  }

  Status unprotect_rtp(std::vector<uint8_t>& packet, std::size_t header, uint32_t ssrc, uint64_t index) override {
    const std::size_t body = packet.size() - kTag;
    uint8_t roc[4];
    bytes::store_u32(roc, static_cast<uint32_t>(index >> 16));
    uint8_t tag[kSha1];
    if (!mac(rtp_, std::span(packet).first(body), roc, tag)) return fail(crypto_error("unprotect_rtp"));
    if (CRYPTO_memcmp(tag, packet.data() + body, kTag) != 0) return fail(Error::named(ErrorCode::SrtpAuthFailed, {}));
    if (!crypt(rtp_, packet.data() + header, body - header, ssrc, index)) return fail(crypto_error("unprotect_rtp"));
    packet.resize(body);
    return {};
  }

  Status protect_rtcp(std::vector<uint8_t>& packet, uint32_t ssrc, uint32_t index) override {
    if (!crypt(rtcp_, packet.data() + 8, packet.size() - 8, ssrc, index)) return fail(crypto_error("protect_rtcp"));
    uint8_t word[4];
    bytes::store_u32(word, kSrtcpEncrypted | index);
    packet.insert(packet.end(), word, word + 4);
    uint8_t tag[kSha1];
    if (!mac(rtcp_, packet, {}, tag)) return fail(crypto_error("protect_rtcp"));
    packet.insert(packet.end(), tag, tag + kTag);
    return {};
  }

  Status unprotect_rtcp(std::vector<uint8_t>& packet, uint32_t ssrc, uint32_t index) override {
    const std::size_t body = packet.size() - kTag;  // still with the index word
    uint8_t tag[kSha1];
    if (!mac(rtcp_, std::span(packet).first(body), {}, tag)) return fail(crypto_error("unprotect_rtcp"));
    if (CRYPTO_memcmp(tag, packet.data() + body, kTag) != 0) return fail(Error::named(ErrorCode::SrtpAuthFailed, {}));
    if (!crypt(rtcp_, packet.data() + 8, body - 4 - 8, ssrc, index)) return fail(crypto_error("unprotect_rtcp"));
    packet.resize(body - 4);
    return {};
  }

 protected:
  std::size_t rtcp_tag() const override { return kTag; }

 private:
  // XORs the keystream of (SSRC, index) into `data`: IV = salt ^ SSRC << 64 ^ index << 16.
  static bool crypt(Keyed& keyed, uint8_t* data, std::size_t size, uint32_t ssrc, uint64_t index) {
    if (size == 0) return true;
    uint8_t iv[16] = {};
    std::copy(keyed.salt.data(), keyed.salt.data() + keyed.salt.size(), iv);
    for (int i = 0; i < 4; ++i) iv[4 + i] ^= static_cast<uint8_t>(ssrc >> (24 - 8 * i));
    for (int i = 0; i < 6; ++i) iv[8 + i] ^= static_cast<uint8_t>(index >> (40 - 8 * i));
    int written = 0;
    return EVP_EncryptInit_ex2(keyed.cipher.get(), nullptr, nullptr, iv, nullptr) == 1 &&
           EVP_EncryptUpdate(keyed.cipher.get(), data, &written, data, static_cast<int>(size)) == 1;
  }

  // HMAC-SHA1 over `data` and then `suffix` (the ROC for SRTP, nothing for SRTCP).
  static bool mac(Keyed& keyed, std::span<const uint8_t> data, std::span<const uint8_t> suffix, uint8_t* out) {
    std::size_t written = 0;
    return EVP_MAC_init(keyed.mac.get(), nullptr, 0, nullptr) == 1 &&
           EVP_MAC_update(keyed.mac.get(), data.data(), data.size()) == 1 &&
           (suffix.empty() || EVP_MAC_update(keyed.mac.get(), suffix.data(), suffix.size()) == 1) &&
           EVP_MAC_final(keyed.mac.get(), out, &written, kSha1) == 1 && written == kSha1;
  }

  Keyed rtp_;
  Keyed rtcp_;
};

}  // namespace

Result<std::unique_ptr<Transform>> make_aes_cm_hmac(const Algorithms& algorithms, const SessionKeys& rtp,
                                                    const SessionKeys& rtcp) {
  auto rtp_keyed = key(algorithms, rtp);
  if (!rtp_keyed) return fail(rtp_keyed.error());
  auto rtcp_keyed = key(algorithms, rtcp);
  if (!rtcp_keyed) return fail(rtcp_keyed.error());
  return std::make_unique<AesCmHmac>(std::move(*rtp_keyed), std::move(*rtcp_keyed));
}

}  // namespace rtc::srtp
