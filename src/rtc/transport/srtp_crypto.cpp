#include "rtc/transport/srtp_crypto.hpp"

#include "rtc/transport/openssl_owners.hpp"

#include <mutex>
#include <string>

namespace rtc::srtp {
namespace {

struct Fetched {
  ossl::CipherPtr aes_ctr;
  ossl::CipherPtr aes_gcm;
  ossl::MacPtr hmac;
  Algorithms view{};
};

// The pseudo-random function: AES counter mode over zeros, keyed with the master key, the
// label XORed into the master salt at the place of the 48-bit index (always 0 here).
Result<SecretBytes> derive(const EVP_CIPHER* aes_ctr, std::span<const uint8_t> master_key,
                           std::span<const uint8_t> master_salt, uint8_t label, std::size_t length) {
  SecretBytes out(std::vector<uint8_t>(length, 0));
  if (length == 0) return out;
  uint8_t iv[16] = {};
  std::copy(master_salt.begin(), master_salt.end(), iv);
  iv[7] ^= label;
  const ossl::CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  int written = 0;
  if (!ctx || EVP_EncryptInit_ex2(ctx.get(), aes_ctr, master_key.data(), iv, nullptr) != 1 ||
      EVP_EncryptUpdate(ctx.get(), out.data(), &written, out.data(), static_cast<int>(length)) != 1) {
    return fail(crypto_error("derive_session_keys"));
  }
  return out;
}

}  // namespace

Result<const Algorithms*> algorithms() {
  static Fetched fetched;
  static std::once_flag once;
  std::call_once(once, [] {
    fetched.aes_ctr.reset(EVP_CIPHER_fetch(nullptr, "AES-128-CTR", nullptr));
    fetched.aes_gcm.reset(EVP_CIPHER_fetch(nullptr, "AES-128-GCM", nullptr));
    fetched.hmac.reset(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
    fetched.view = {fetched.aes_ctr.get(), fetched.aes_gcm.get(), fetched.hmac.get()};
  });
  if (!fetched.aes_ctr || !fetched.aes_gcm || !fetched.hmac) return fail(crypto_error("fetch"));
  return &fetched.view;
}

Error crypto_error(std::string_view call) {
  return Error::named(ErrorCode::SrtpFailed, {{"call", quote(call)}, {"openssl", quote(ossl::take_error_text())}});
}

Result<SessionKeys> derive_session_keys(const Algorithms& algorithms, SrtpProfile profile,
                                        std::span<const uint8_t> master, KeySet set) {
  const SrtpKeyLengths lengths = key_lengths(profile);
  const auto master_key = master.first(lengths.key);
  const auto master_salt = master.subspan(lengths.key, lengths.salt);
  // Labels 0, 1, 2 for SRTP's cipher key, auth key and salt; 3, 4, 5 for SRTCP's.
  const uint8_t base = set == KeySet::Rtp ? 0 : 3;
  const bool gcm = profile == SrtpProfile::AeadAes128Gcm;
  auto cipher = derive(algorithms.aes_ctr, master_key, master_salt, base, lengths.key);
  auto auth = derive(algorithms.aes_ctr, master_key, master_salt, static_cast<uint8_t>(base + 1), gcm ? 0 : 20);
  auto salt = derive(algorithms.aes_ctr, master_key, master_salt, static_cast<uint8_t>(base + 2), lengths.salt);
  if (!cipher) return fail(cipher.error());
  if (!auth) return fail(auth.error());
  if (!salt) return fail(salt.error());
  return SessionKeys{std::move(*cipher), std::move(*auth), std::move(*salt)};
}

}  // namespace rtc::srtp
