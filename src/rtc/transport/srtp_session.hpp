#pragma once
// One SRTP session for one direction. Each peer gets an outbound and an inbound session, so
// both may send with the same SSRC without the replay state of one seeing the other's packets.
#include "rtc/base/error.hpp"
#include "rtc/transport/srtp_profile.hpp"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace rtc {

// The senders whose replay state an inbound session keeps. A peer sends from a source or two
// (its media and its reports); one that sends from ever new SSRCs is refused past this many.
inline constexpr std::size_t kMaxReceivedStreams = 32;

class SrtpSession {
 public:
  enum class Direction { Outbound, Inbound };

  static Result<SrtpSession> create(SrtpProfile profile, std::span<const uint8_t> key_salt, Direction direction);

  // Fetches the OpenSSL algorithms once, so that the first create() between the DTLS handshake
  // and the first packet does not have to. Harmless to call again.
  static Status prepare();

  SrtpSession(SrtpSession&&) noexcept;
  SrtpSession& operator=(SrtpSession&&) noexcept;
  ~SrtpSession();

  SrtpProfile profile() const { return profile_; }
  Direction direction() const { return direction_; }

  // protect_* grow the packet by the authentication tag (and SRTCP index); unprotect_* check it,
  // decrypt in place and shrink the packet. A refused packet keeps its bytes and the error names
  // why: SrtpMalformed, SrtpPacketTooShort, SrtpAuthFailed, SrtpReplayed or SrtpTooOld, or
  // SrtpStreamLimit for a new source past kMaxReceivedStreams. A stream
  // whose next index would pass 2^48 - 1 (SRTP) or 2^31 - 1 (SRTCP) is refused with
  // SrtpIndexExhausted: its keystream would repeat.
  Status protect_rtp(std::vector<uint8_t>& packet);
  Status unprotect_rtp(std::vector<uint8_t>& packet);
  Status protect_rtcp(std::vector<uint8_t>& packet);
  Status unprotect_rtcp(std::vector<uint8_t>& packet);

 private:
  struct State;
  SrtpSession(std::unique_ptr<State> state, SrtpProfile profile, Direction direction);

  std::unique_ptr<State> state_;
  SrtpProfile profile_;
  Direction direction_;
};

}  // namespace rtc
