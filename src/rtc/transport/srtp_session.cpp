#include "rtc/transport/srtp_session.hpp"

#include "rtc/base/byte_io.hpp"
#include "rtc/transport/srtp_crypto.hpp"
#include "rtc/transport/srtp_replay.hpp"
#include "rtc/transport/srtp_transform.hpp"

#include <cstdio>
#include <string>
#include <unordered_map>

namespace rtc {
namespace {

using srtp::ReplayVerdict;

constexpr std::size_t kRtpHeader = 12;
constexpr std::size_t kRtcpHeader = 8;  // header and sender SSRC
constexpr uint32_t kMaxSrtcpIndex = 0x7fffffff;

std::string hex32(uint32_t value) {
  char text[11];
  std::snprintf(text, sizeof text, "0x%08x", value);
  return text;
}

Error too_short(std::string_view call, std::size_t bytes) {
  return Error::named(ErrorCode::SrtpPacketTooShort, {{"call", quote(call)}, {"bytes", std::to_string(bytes)}});
}

Error malformed(std::string_view call, std::string_view reason) {
  return Error::named(ErrorCode::SrtpMalformed, {{"call", quote(call)}, {"reason", quote(reason)}});
}

// The length of the RTP header with its CSRCs and extension; `trailer` bytes at the end are not
// part of the packet proper (the tag of a protected packet).
Result<std::size_t> rtp_header_size(std::span<const uint8_t> packet, std::size_t trailer, std::string_view call) {
  if (packet.size() < kRtpHeader + trailer) return fail(too_short(call, packet.size()));
  const std::size_t end = packet.size() - trailer;
  if (packet[0] >> 6 != 2) return fail(malformed(call, "RTP version is not 2"));
  std::size_t size = kRtpHeader + 4 * std::size_t{packet[0] & 0x0fu};
  if (size > end) return fail(malformed(call, "CSRC list runs past the end"));
  if (packet[0] & 0x10) {
    if (size + 4 > end) return fail(malformed(call, "header extension runs past the end"));
    size += 4 + 4 * std::size_t{bytes::get_u16(packet.data() + size + 2)};
    if (size > end) return fail(malformed(call, "header extension runs past the end"));
  }
  return size;
}

Status check_rtcp(std::span<const uint8_t> packet, std::size_t trailer, std::string_view call) {
  if (packet.size() < kRtcpHeader + trailer) return fail(too_short(call, packet.size()));
  if (packet[0] >> 6 != 2) return fail(malformed(call, "RTCP version is not 2"));
  return {};
}

Error refused(ErrorCode code, std::string_view call, uint32_t ssrc, std::string_view index_name, uint64_t index) {
  return Error::named(code,
                      {{"call", quote(call)}, {"ssrc", hex32(ssrc)}, {std::string(index_name), std::to_string(index)}});
}

Error exhausted(std::string_view call, uint32_t ssrc) {
  return Error::named(ErrorCode::SrtpIndexExhausted, {{"call", quote(call)}, {"ssrc", hex32(ssrc)}});
}

Error stream_limit(std::string_view call, uint32_t ssrc) {
  return Error::named(ErrorCode::SrtpStreamLimit,
                      {{"call", quote(call)}, {"ssrc", hex32(ssrc)}, {"limit", std::to_string(kMaxReceivedStreams)}});
}

Error not_fresh(ReplayVerdict verdict, std::string_view call, uint32_t ssrc, std::string_view index_name,
                uint64_t index) {
  if (verdict == ReplayVerdict::Exhausted) return exhausted(call, ssrc);
  const auto code = verdict == ReplayVerdict::TooOld ? ErrorCode::SrtpTooOld : ErrorCode::SrtpReplayed;
  return refused(code, call, ssrc, index_name, index);
}

// A transform's failure with where it happened; an OpenSSL failure already says which call.
Error placed(Error error, std::string_view call, uint32_t ssrc, std::string_view index_name, uint64_t index) {
  if (error.code() != ErrorCode::SrtpAuthFailed) return error;
  return refused(ErrorCode::SrtpAuthFailed, call, ssrc, index_name, index);
}

}  // namespace

// Replay state per SSRC, as each sender numbers its packets on its own.
struct Stream {
  srtp::RtpIndex rtp;
  srtp::RtcpIndex rtcp_received;
  uint32_t rtcp_sent = 0;
};

struct SrtpSession::State {
  std::unique_ptr<srtp::Transform> transform;
  std::unordered_map<uint32_t, Stream> streams;
};

namespace {

// The stream an incoming packet names. A stream starts to exist only once one of its packets has
// passed the checks: an unknown SSRC gets a scratch stream that keep() stores.
class ReceivedStream {
 public:
  ReceivedStream(std::unordered_map<uint32_t, Stream>& streams, uint32_t ssrc)
      : streams_(streams), ssrc_(ssrc), found_(streams.find(ssrc)) {}

  Stream& get() { return found_ == streams_.end() ? fresh_ : found_->second; }
  // A new source when the session already keeps the most it will.
  bool over_limit() const { return found_ == streams_.end() && streams_.size() >= kMaxReceivedStreams; }
  void keep() {
    if (found_ == streams_.end()) streams_.emplace(ssrc_, fresh_);
  }

 private:
  std::unordered_map<uint32_t, Stream>& streams_;
  uint32_t ssrc_;
  std::unordered_map<uint32_t, Stream>::iterator found_;
  Stream fresh_;
};

}  // namespace

std::string_view to_string(SrtpProfile profile) {
  return profile == SrtpProfile::AeadAes128Gcm ? "SRTP_AEAD_AES_128_GCM" : "SRTP_AES128_CM_SHA1_80";
}

SrtpSession::SrtpSession(std::unique_ptr<State> state, SrtpProfile profile, Direction direction)
    : state_(std::move(state)), profile_(profile), direction_(direction) {}
SrtpSession::SrtpSession(SrtpSession&&) noexcept = default;
SrtpSession& SrtpSession::operator=(SrtpSession&&) noexcept = default;
SrtpSession::~SrtpSession() = default;

Status SrtpSession::prepare() {
  if (auto fetched = srtp::algorithms(); !fetched) return fail(fetched.error());
  return {};
}

Result<SrtpSession> SrtpSession::create(SrtpProfile profile, std::span<const uint8_t> key_salt, Direction direction) {
  if (key_salt.size() != key_lengths(profile).total()) {
    return fail(
        Error::named(ErrorCode::SrtpKeyLengthInvalid, {{"profile", quote(to_string(profile))},
                                                       {"expected", std::to_string(key_lengths(profile).total())},
                                                       {"actual", std::to_string(key_salt.size())}}));
  }
  const auto algorithms = srtp::algorithms();
  if (!algorithms) return fail(algorithms.error());
  auto rtp = srtp::derive_session_keys(**algorithms, profile, key_salt, srtp::KeySet::Rtp);
  if (!rtp) return fail(rtp.error());
  auto rtcp = srtp::derive_session_keys(**algorithms, profile, key_salt, srtp::KeySet::Rtcp);
  if (!rtcp) return fail(rtcp.error());
  auto transform = profile == SrtpProfile::AeadAes128Gcm ? srtp::make_aes_gcm(**algorithms, *rtp, *rtcp)
                                                         : srtp::make_aes_cm_hmac(**algorithms, *rtp, *rtcp);
  if (!transform) return fail(transform.error());
  auto state = std::make_unique<State>();
  state->transform = std::move(*transform);
  return SrtpSession(std::move(state), profile, direction);
}

Status SrtpSession::protect_rtp(std::vector<uint8_t>& packet) {
  constexpr std::string_view kCall = "protect_rtp";
  if (!state_) return fail(Error::wrapped(ErrorCode::SrtpSessionMovedFrom, std::string(kCall)));
  const auto header = rtp_header_size(packet, 0, kCall);
  if (!header) return fail(header.error());
  const uint32_t ssrc = bytes::get_u32(packet.data() + 8);
  const uint16_t sequence = bytes::get_u16(packet.data() + 2);
  Stream& stream = state_->streams[ssrc];
  // Protecting an index twice would reuse its keystream: the sender refuses as a receiver would.
  // Past index 2^48 - 1 the keystream would repeat too: the stream is exhausted.
  const auto estimate = stream.rtp.estimate(sequence);
  if (const auto verdict = stream.rtp.check(estimate); verdict != ReplayVerdict::Fresh) {
    return fail(not_fresh(verdict, kCall, ssrc, "sequence", sequence));
  }
  if (auto status = state_->transform->protect_rtp(packet, *header, ssrc, estimate.index); !status) return status;
  stream.rtp.accept(estimate);
  return {};
}

Status SrtpSession::unprotect_rtp(std::vector<uint8_t>& packet) {
  constexpr std::string_view kCall = "unprotect_rtp";
  if (!state_) return fail(Error::wrapped(ErrorCode::SrtpSessionMovedFrom, std::string(kCall)));
  const auto header = rtp_header_size(packet, state_->transform->rtp_overhead(), kCall);
  if (!header) return fail(header.error());
  const uint32_t ssrc = bytes::get_u32(packet.data() + 8);
  const uint16_t sequence = bytes::get_u16(packet.data() + 2);
  ReceivedStream received(state_->streams, ssrc);
  if (received.over_limit()) return fail(stream_limit(kCall, ssrc));
  Stream& stream = received.get();
  const auto estimate = stream.rtp.estimate(sequence);
  if (const auto verdict = stream.rtp.check(estimate); verdict != ReplayVerdict::Fresh) {
    return fail(not_fresh(verdict, kCall, ssrc, "sequence", sequence));
  }
  if (auto status = state_->transform->unprotect_rtp(packet, *header, ssrc, estimate.index); !status) {
    return fail(placed(std::move(status.error()), kCall, ssrc, "sequence", sequence));
  }
  stream.rtp.accept(estimate);
  received.keep();
  return {};
}

Status SrtpSession::protect_rtcp(std::vector<uint8_t>& packet) {
  constexpr std::string_view kCall = "protect_rtcp";
  if (!state_) return fail(Error::wrapped(ErrorCode::SrtpSessionMovedFrom, std::string(kCall)));
  if (auto status = check_rtcp(packet, 0, kCall); !status) return status;
  const uint32_t ssrc = bytes::get_u32(packet.data() + 4);
  Stream& stream = state_->streams[ssrc];
  if (stream.rtcp_sent >= kMaxSrtcpIndex) {
    return fail(exhausted(kCall, ssrc));
  }
  // The first SRTCP index is 1.
  const uint32_t index = stream.rtcp_sent + 1;
  if (auto status = state_->transform->protect_rtcp(packet, ssrc, index); !status) return status;
  stream.rtcp_sent = index;
  return {};
}

Status SrtpSession::unprotect_rtcp(std::vector<uint8_t>& packet) {
  constexpr std::string_view kCall = "unprotect_rtcp";
  if (!state_) return fail(Error::wrapped(ErrorCode::SrtpSessionMovedFrom, std::string(kCall)));
  if (auto status = check_rtcp(packet, state_->transform->rtcp_overhead(), kCall); !status) return status;
  const uint32_t ssrc = bytes::get_u32(packet.data() + 4);
  const uint32_t word = bytes::get_u32(packet.data() + state_->transform->rtcp_index_at(packet.size()));
  // Every packet this stack agrees to carries the E flag: SRTCP is always encrypted.
  if (!(word & srtp::kSrtcpEncrypted)) return fail(malformed(kCall, "SRTCP packet is not encrypted"));
  const uint32_t index = word & kMaxSrtcpIndex;
  ReceivedStream received(state_->streams, ssrc);
  if (received.over_limit()) return fail(stream_limit(kCall, ssrc));
  Stream& stream = received.get();
  if (const auto verdict = stream.rtcp_received.check(index); verdict != ReplayVerdict::Fresh) {
    return fail(not_fresh(verdict, kCall, ssrc, "index", index));
  }
  if (auto status = state_->transform->unprotect_rtcp(packet, ssrc, index); !status) {
    return fail(placed(std::move(status.error()), kCall, ssrc, "index", index));
  }
  stream.rtcp_received.accept(index);
  received.keep();
  return {};
}

}  // namespace rtc
