#pragma once
// One libsrtp session for one direction. Each peer gets an outbound and an inbound session, so
// both may send with the same SSRC without the replay database of one seeing the other's packets.
#include "rtc/base/error.hpp"
#include "rtc/transport/srtp_profile.hpp"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

struct srtp_ctx_t_;

namespace rtc {

class SrtpSession {
 public:
  enum class Direction { Outbound, Inbound };

  static Result<SrtpSession> create(SrtpProfile profile, std::span<const uint8_t> key_salt,
                                    Direction direction);

  // Loads and self-tests the library once (about 20 ms), so that the first create() does not
  // have to, between the DTLS handshake and the first packet. Harmless to call again.
  static Status prepare();

  SrtpProfile profile() const { return profile_; }
  Direction direction() const { return direction_; }

  // protect_* grow the packet by the authentication tag (and SRTCP index); unprotect_* check it,
  // decrypt in place and shrink the packet. A failed check leaves an error naming libsrtp's code.
  Status protect_rtp(std::vector<uint8_t>& packet);
  Status unprotect_rtp(std::vector<uint8_t>& packet);
  Status protect_rtcp(std::vector<uint8_t>& packet);
  Status unprotect_rtcp(std::vector<uint8_t>& packet);

 private:
  struct Dealloc {
    void operator()(srtp_ctx_t_* session) const;
  };
  SrtpSession(std::unique_ptr<srtp_ctx_t_, Dealloc> session, SrtpProfile profile,
              Direction direction)
      : session_(std::move(session)), profile_(profile), direction_(direction) {}

  std::unique_ptr<srtp_ctx_t_, Dealloc> session_;
  SrtpProfile profile_;
  Direction direction_;
};

}  // namespace rtc
