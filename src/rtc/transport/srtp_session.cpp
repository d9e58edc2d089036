#include "rtc/transport/srtp_session.hpp"

#include <nss.h>
#include <srtp2/srtp.h>

#include <mutex>
#include <string>

namespace rtc {
namespace {

constexpr unsigned long kReplayWindow = 1024;
// SRTCP adds its 4-byte index (with the E flag) to the tag.
constexpr std::size_t kSrtcpTrailer = SRTP_MAX_TRAILER_LEN + 4;
// The smallest packets libsrtp is asked to handle: a fixed RTP header, an RTCP header with SSRC.
constexpr std::size_t kMinRtp = 12;
constexpr std::size_t kMinRtcp = 8;

std::string_view status_name(srtp_err_status_t status) {
  switch (status) {
    case srtp_err_status_ok: return "ok";
    case srtp_err_status_fail: return "fail";
    case srtp_err_status_bad_param: return "bad_param";
    case srtp_err_status_alloc_fail: return "alloc_fail";
    case srtp_err_status_dealloc_fail: return "dealloc_fail";
    case srtp_err_status_init_fail: return "init_fail";
    case srtp_err_status_terminus: return "terminus";
    case srtp_err_status_auth_fail: return "auth_fail";
    case srtp_err_status_cipher_fail: return "cipher_fail";
    case srtp_err_status_replay_fail: return "replay_fail";
    case srtp_err_status_replay_old: return "replay_old";
    case srtp_err_status_algo_fail: return "algo_fail";
    case srtp_err_status_no_such_op: return "no_such_op";
    case srtp_err_status_no_ctx: return "no_ctx";
    case srtp_err_status_cant_check: return "cant_check";
    case srtp_err_status_key_expired: return "key_expired";
    case srtp_err_status_socket_err: return "socket_err";
    case srtp_err_status_signal_err: return "signal_err";
    case srtp_err_status_nonce_bad: return "nonce_bad";
    case srtp_err_status_read_fail: return "read_fail";
    case srtp_err_status_write_fail: return "write_fail";
    case srtp_err_status_parse_err: return "parse_err";
    case srtp_err_status_encode_err: return "encode_err";
    case srtp_err_status_semaphore_err: return "semaphore_err";
    case srtp_err_status_pfkey_err: return "pfkey_err";
    case srtp_err_status_bad_mki: return "bad_mki";
    case srtp_err_status_pkt_idx_old: return "pkt_idx_old";
    case srtp_err_status_pkt_idx_adv: return "pkt_idx_adv";
  }
  return "unknown";
}

Error srtp_error(std::string_view call, srtp_err_status_t status) {
  return Error::named(ErrorCode::SrtpFailed, {{"call", quote(call)},
                                              {"status", std::string(status_name(status)) + " (" +
                                                             std::to_string(static_cast<int>(status)) + ")"}});
}

// Debian's libsrtp2 does its crypto through NSS, and every cipher it allocates opens an NSS
// context of its own and closes it again. Whenever the last context closes, NSS shuts down
// completely, so srtp_init's self-tests and each session set-up would load and unload NSS's
// soft token over and over: about 40 ms of CPU per process on this machine instead of about 10.
// One context, opened with libsrtp's own flags and held for the life of the process, keeps NSS
// up in between.
class NssContext {
 public:
  NssContext()
      : context_(NSS_InitContext("", "", "", "", nullptr,
                                 NSS_INIT_READONLY | NSS_INIT_NOCERTDB | NSS_INIT_NOMODDB |
                                     NSS_INIT_FORCEOPEN | NSS_INIT_OPTIMIZESPACE)) {}
  ~NssContext() {
    if (context_) NSS_ShutdownContext(context_);
  }
  NssContext(const NssContext&) = delete;
  NssContext& operator=(const NssContext&) = delete;

 private:
  NSSInitContext* context_;
};

srtp_err_status_t init_library() {
  // Without the context libsrtp still works, only more slowly: its own ciphers open NSS anyway.
  static const NssContext nss;
  static std::once_flag once;
  static srtp_err_status_t status = srtp_err_status_ok;
  std::call_once(once, [] { status = srtp_init(); });
  return status;
}

// Runs one libsrtp packet call on `packet`, first making room for `room` more bytes.
template <class Call>
Status transform(std::string_view name, srtp_t session, std::vector<uint8_t>& packet,
                 std::size_t minimum, std::size_t room, Call call) {
  if (session == nullptr) return fail(Error::wrapped(ErrorCode::SrtpSessionMovedFrom, std::string(name)));
  if (packet.size() < minimum) {
    return fail(
        Error::named(ErrorCode::SrtpPacketTooShort, {{"call", quote(name)}, {"bytes", std::to_string(packet.size())}}));
  }
  const std::size_t original = packet.size();
  int length = static_cast<int>(original);
  packet.resize(original + room);
  const srtp_err_status_t status = call(session, packet.data(), &length);
  if (status != srtp_err_status_ok) {
    packet.resize(original);
    return fail(srtp_error(name, status));
  }
  packet.resize(static_cast<std::size_t>(length));
  return {};
}

}  // namespace

std::string_view to_string(SrtpProfile profile) {
  return profile == SrtpProfile::AeadAes128Gcm ? "SRTP_AEAD_AES_128_GCM" : "SRTP_AES128_CM_SHA1_80";
}

void SrtpSession::Dealloc::operator()(srtp_ctx_t_* session) const { srtp_dealloc(session); }

Status SrtpSession::prepare() {
  if (const auto status = init_library(); status != srtp_err_status_ok) {
    return fail(srtp_error("srtp_init", status));
  }
  return {};
}

Result<SrtpSession> SrtpSession::create(SrtpProfile profile, std::span<const uint8_t> key_salt,
                                        Direction direction) {
  if (const auto status = init_library(); status != srtp_err_status_ok) {
    return fail(srtp_error("srtp_init", status));
  }
  if (key_salt.size() != key_lengths(profile).total()) {
    return fail(
        Error::named(ErrorCode::SrtpKeyLengthInvalid, {{"profile", quote(to_string(profile))},
                                                       {"expected", std::to_string(key_lengths(profile).total())},
                                                       {"actual", std::to_string(key_salt.size())}}));
  }

  srtp_policy_t policy{};
  if (profile == SrtpProfile::AeadAes128Gcm) {
    srtp_crypto_policy_set_aes_gcm_128_16_auth(&policy.rtp);
    srtp_crypto_policy_set_aes_gcm_128_16_auth(&policy.rtcp);
  } else {
    srtp_crypto_policy_set_rtp_default(&policy.rtp);
    srtp_crypto_policy_set_rtcp_default(&policy.rtcp);
  }
  policy.ssrc.type = direction == Direction::Outbound ? ssrc_any_outbound : ssrc_any_inbound;
  // libsrtp copies the key while deriving the session keys; it never writes to it. The copy
  // here is wiped when it goes.
  SecretBytes key(key_salt);
  policy.key = key.data();
  policy.window_size = kReplayWindow;
  policy.allow_repeat_tx = 0;
  policy.next = nullptr;

  srtp_t raw = nullptr;
  if (const auto status = srtp_create(&raw, &policy); status != srtp_err_status_ok) {
    return fail(srtp_error("srtp_create", status));
  }
  return SrtpSession(std::unique_ptr<srtp_ctx_t_, Dealloc>(raw), profile, direction);
}

Status SrtpSession::protect_rtp(std::vector<uint8_t>& packet) {
  return transform("srtp_protect", session_.get(), packet, kMinRtp, SRTP_MAX_TRAILER_LEN,
                   srtp_protect);
}

Status SrtpSession::unprotect_rtp(std::vector<uint8_t>& packet) {
  return transform("srtp_unprotect", session_.get(), packet, kMinRtp, 0, srtp_unprotect);
}

Status SrtpSession::protect_rtcp(std::vector<uint8_t>& packet) {
  return transform("srtp_protect_rtcp", session_.get(), packet, kMinRtcp, kSrtcpTrailer,
                   srtp_protect_rtcp);
}

Status SrtpSession::unprotect_rtcp(std::vector<uint8_t>& packet) {
  return transform("srtp_unprotect_rtcp", session_.get(), packet, kMinRtcp, 0,
                   srtp_unprotect_rtcp);
}

}  // namespace rtc
