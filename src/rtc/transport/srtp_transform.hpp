#pragma once
// The cryptographic transform of one SRTP profile, on session keys already derived. It knows
// nothing of replay or of where a header ends: the session parses the packet and hands over the
// header length, the SSRC and the packet index.
#include "rtc/base/error.hpp"
#include "rtc/transport/srtp_crypto.hpp"

#include <cstdint>
#include <memory>
#include <vector>

namespace rtc::srtp {

class Transform {
 public:
  virtual ~Transform() = default;

  // What SRTP appends to an RTP packet (the tag) and SRTCP to an RTCP packet (index and tag).
  virtual std::size_t rtp_overhead() const = 0;
  std::size_t rtcp_overhead() const { return rtcp_tag() + 4; }
  // Where a protected SRTCP packet of `size` bytes keeps its E flag and index.
  virtual std::size_t rtcp_index_at(std::size_t size) const = 0;

  // Encrypts the payload after `header` bytes and appends the tag.
  virtual Status protect_rtp(std::vector<uint8_t>& packet, std::size_t header, uint32_t ssrc, uint64_t index) = 0;
  // Checks the tag, decrypts and removes the tag; a packet that fails keeps its bytes.
  virtual Status unprotect_rtp(std::vector<uint8_t>& packet, std::size_t header, uint32_t ssrc, uint64_t index) = 0;
  // Encrypts everything after the first 8 bytes and appends the E flag with `index`, and the tag.
  virtual Status protect_rtcp(std::vector<uint8_t>& packet, uint32_t ssrc, uint32_t index) = 0;
  // `packet` still ends with index and tag; on success both are removed.
  virtual Status unprotect_rtcp(std::vector<uint8_t>& packet, uint32_t ssrc, uint32_t index) = 0;

 protected:
  virtual std::size_t rtcp_tag() const = 0;
};

// RFC 3711: AES-128 counter mode, HMAC-SHA1 tags of 80 bits.
Result<std::unique_ptr<Transform>> make_aes_cm_hmac(const Algorithms& algorithms, const SessionKeys& rtp,
                                                    const SessionKeys& rtcp);
// RFC 7714: AES-128-GCM with 16-byte tags, the header as associated data.
Result<std::unique_ptr<Transform>> make_aes_gcm(const Algorithms& algorithms, const SessionKeys& rtp,
                                                const SessionKeys& rtcp);

// The SRTCP word after the encrypted part: the E flag (encrypted) and the 31-bit index.
constexpr uint32_t kSrtcpEncrypted = 0x80000000u;

}  // namespace rtc::srtp
