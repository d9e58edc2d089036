// AES-128-GCM with 16-byte tags (RFC 7714): the header is authenticated as associated data.
#include "rtc/base/byte_io.hpp"
#include "rtc/transport/openssl_owners.hpp"
#include "rtc/transport/srtp_transform.hpp"

#include <algorithm>

namespace rtc::srtp {
namespace {

constexpr std::size_t kTag = 16;
constexpr std::size_t kIv = 12;

struct Keyed {
  ossl::CipherCtxPtr encrypt;
  ossl::CipherCtxPtr decrypt;
  SecretBytes salt;
};

Result<Keyed> key(const Algorithms& algorithms, const SessionKeys& keys) {
  Keyed out{ossl::CipherCtxPtr(EVP_CIPHER_CTX_new()), ossl::CipherCtxPtr(EVP_CIPHER_CTX_new()), keys.salt};
  if (!out.encrypt || !out.decrypt || keys.salt.size() != kIv ||
      EVP_EncryptInit_ex2(out.encrypt.get(), algorithms.aes_gcm, keys.cipher.data(), nullptr, nullptr) != 1 ||
      EVP_DecryptInit_ex2(out.decrypt.get(), algorithms.aes_gcm, keys.cipher.data(), nullptr, nullptr) != 1) {
    return fail(crypto_error("make_aes_gcm"));
  }
  return out;
}

// The 12-byte IV: 00 00 | SSRC | 32 high bits | 16 low bits, XORed with the session salt.
// For SRTP the high bits are the ROC and the low bits the sequence number; for SRTCP the whole
// 31-bit index sits in the last four bytes.
void make_iv(const Keyed& keyed, uint32_t ssrc, uint64_t counter, uint8_t* iv) {
  iv[0] = iv[1] = 0;
  bytes::store_u32(iv + 2, ssrc);
  bytes::store_u32(iv + 6, static_cast<uint32_t>(counter >> 16));
  iv[10] = static_cast<uint8_t>(counter >> 8);
  iv[11] = static_cast<uint8_t>(counter);
  for (std::size_t i = 0; i < kIv; ++i) iv[i] ^= keyed.salt.data()[i];
}

class AesGcm final : public Transform {
 public:
  AesGcm(Keyed rtp, Keyed rtcp) : rtp_(std::move(rtp)), rtcp_(std::move(rtcp)) {}

  std::size_t rtp_overhead() const override { return kTag; }
  std::size_t rtcp_index_at(std::size_t size) const override { return size - 4; }

  Status protect_rtp(std::vector<uint8_t>& packet, std::size_t header, uint32_t ssrc, uint64_t index) override {
    uint8_t iv[kIv];
    make_iv(rtp_, ssrc, index, iv);
    if (!seal(rtp_, iv, {packet.data(), header}, {}, packet, header)) return fail(crypto_error("protect_rtp"));
    return {};
  }

  Status unprotect_rtp(std::vector<uint8_t>& packet, std::size_t header, uint32_t ssrc, uint64_t index) override {
    uint8_t iv[kIv];
    make_iv(rtp_, ssrc, index, iv);
    return open(rtp_, iv, {packet.data(), header}, {}, packet, header, packet.size() - kTag);
  }

  Status protect_rtcp(std::vector<uint8_t>& packet, uint32_t ssrc, uint32_t index) override {
    uint8_t iv[kIv];
    make_iv(rtcp_, ssrc, index, iv);
    uint8_t word[4];
    bytes::store_u32(word, kSrtcpEncrypted | index);
    if (!seal(rtcp_, iv, {packet.data(), 8}, word, packet, 8)) return fail(crypto_error("protect_rtcp"));
    packet.insert(packet.end(), word, word + 4);
    return {};
  }

  Status unprotect_rtcp(std::vector<uint8_t>& packet, uint32_t ssrc, uint32_t index) override {
    uint8_t iv[kIv];
    make_iv(rtcp_, ssrc, index, iv);
    uint8_t word[4];
    std::copy(packet.end() - 4, packet.end(), word);
    const std::size_t end = packet.size() - 4 - kTag;
    auto status = open(rtcp_, iv, {packet.data(), 8}, word, packet, 8, end);
    if (status) packet.resize(end);
    return status;
  }

 protected:
  std::size_t rtcp_tag() const override { return kTag; }

 private:
  // Encrypts packet[from..] in place and appends the tag; the associated data is `aad` then
  // `aad_tail` (SRTCP's index word).
  static bool seal(Keyed& keyed, const uint8_t* iv, std::span<const uint8_t> aad, std::span<const uint8_t> aad_tail,
                   std::vector<uint8_t>& packet, std::size_t from) {
    EVP_CIPHER_CTX* ctx = keyed.encrypt.get();
    int written = 0;
    if (EVP_EncryptInit_ex2(ctx, nullptr, nullptr, iv, nullptr) != 1 ||
        EVP_EncryptUpdate(ctx, nullptr, &written, aad.data(), static_cast<int>(aad.size())) != 1 ||
        (!aad_tail.empty() &&
         EVP_EncryptUpdate(ctx, nullptr, &written, aad_tail.data(), static_cast<int>(aad_tail.size())) != 1)) {
      return false;
    }
    const std::size_t body = packet.size() - from;
    if (body > 0 &&
        EVP_EncryptUpdate(ctx, packet.data() + from, &written, packet.data() + from, static_cast<int>(body)) != 1) {
      return false;
    }
    uint8_t tag[kTag];
    if (EVP_EncryptFinal_ex(ctx, tag, &written) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTag), tag) != 1) {
      return false;
    }
    packet.insert(packet.end(), tag, tag + kTag);
    return true;
  }

  // Checks and decrypts packet[from..end) whose tag follows at `end`. The plain text goes to a
  // scratch buffer first, so a packet that fails the check keeps its bytes.
  Status open(Keyed& keyed, const uint8_t* iv, std::span<const uint8_t> aad, std::span<const uint8_t> aad_tail,
              std::vector<uint8_t>& packet, std::size_t from, std::size_t end) {
    EVP_CIPHER_CTX* ctx = keyed.decrypt.get();
    uint8_t tag[kTag];
    std::copy(packet.begin() + static_cast<std::ptrdiff_t>(end),
              packet.begin() + static_cast<std::ptrdiff_t>(end + kTag), tag);
    scratch_.resize(end - from);
    int written = 0;
    if (EVP_DecryptInit_ex2(ctx, nullptr, nullptr, iv, nullptr) != 1 ||
        EVP_DecryptUpdate(ctx, nullptr, &written, aad.data(), static_cast<int>(aad.size())) != 1 ||
        (!aad_tail.empty() &&
         EVP_DecryptUpdate(ctx, nullptr, &written, aad_tail.data(), static_cast<int>(aad_tail.size())) != 1) ||
        (!scratch_.empty() && EVP_DecryptUpdate(ctx, scratch_.data(), &written, packet.data() + from,
                                                static_cast<int>(scratch_.size())) != 1) ||
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTag), tag) != 1) {
      return fail(crypto_error("unprotect"));
    }
    if (EVP_DecryptFinal_ex(ctx, tag, &written) != 1) {
      ossl::take_error_text();  // a wrong tag is no library fault; leave the queue clean
      return fail(Error::named(ErrorCode::SrtpAuthFailed, {}));
    }
    std::copy(scratch_.begin(), scratch_.end(), packet.begin() + static_cast<std::ptrdiff_t>(from));
    packet.resize(end);
    return {};
  }

  Keyed rtp_;
  Keyed rtcp_;
  std::vector<uint8_t> scratch_;
};

}  // namespace

Result<std::unique_ptr<Transform>> make_aes_gcm(const Algorithms& algorithms, const SessionKeys& rtp,
                                                const SessionKeys& rtcp) {
  auto rtp_keyed = key(algorithms, rtp);
  if (!rtp_keyed) return fail(rtp_keyed.error());
  auto rtcp_keyed = key(algorithms, rtcp);
  if (!rtcp_keyed) return fail(rtcp_keyed.error());
  return std::make_unique<AesGcm>(std::move(*rtp_keyed), std::move(*rtcp_keyed));
}

}  // namespace rtc::srtp
