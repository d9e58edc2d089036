// SRTP and SRTCP on any bytes. A packet the receiver refuses keeps its bytes; a packet the sender
// protects, the receiver restores exactly.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_check.hpp"
#include "rtc/transport/srtp_session.hpp"

namespace {

using rtc::SrtpProfile;
using rtc::SrtpSession;

struct Pair {
  SrtpSession sender;
  SrtpSession receiver;
};

Pair make(SrtpProfile profile) {
  std::vector<uint8_t> key(rtc::key_lengths(profile).total());
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i * 13 + 5);
  auto sender = SrtpSession::create(profile, key, SrtpSession::Direction::Outbound);
  auto receiver = SrtpSession::create(profile, key, SrtpSession::Direction::Inbound);
  FUZZ_CHECK(sender && receiver);
  return {std::move(*sender), std::move(*receiver)};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the profile and RTP or RTCP; fresh sessions each time, so one input
  // does not depend on the ones before it.
  const SrtpProfile profile = data[0] & 1 ? SrtpProfile::AeadAes128Gcm : SrtpProfile::Aes128CmSha1_80;
  const bool rtcp = data[0] & 2;
  Pair pair = make(profile);
  const std::vector<uint8_t> input(data + 1, data + size);

  auto received = input;
  const auto read = rtcp ? pair.receiver.unprotect_rtcp(received) : pair.receiver.unprotect_rtp(received);
  if (!read) FUZZ_CHECK(received == input);

  auto sent = input;
  const auto protect = rtcp ? pair.sender.protect_rtcp(sent) : pair.sender.protect_rtp(sent);
  if (!protect) {
    FUZZ_CHECK(sent == input);
    return 0;
  }
  // The receiver kept no state of the refused input above (forging a tag is out of reach).
  const auto back = rtcp ? pair.receiver.unprotect_rtcp(sent) : pair.receiver.unprotect_rtp(sent);
  FUZZ_CHECK(back.has_value());
  FUZZ_CHECK(sent == input);
  return 0;
}
