// STUN parsing on any bytes, as every datagram reaching a socket is parsed before anything is
// believed. A message that parses is written again with integrity under a key of its own: that
// parses back as the same message, its integrity matches that key and not another, and the
// integrity check of the original bytes never reads outside them. One too large to send is refused.
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz_check.hpp"
#include "rtc/ice/stun_message.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::span<const uint8_t> input(data, size);
  (void)rtc::ice::looks_like_stun(input);
  const auto message = rtc::ice::StunMessage::parse(input);
  if (!message) return 0;
  (void)message->integrity_matches(input, "key");

  // A message we may read can be larger than one we send: then writing it is refused, never cut.
  const auto serialized = message->serialize("key");
  if (!serialized) {
    FUZZ_CHECK(serialized.error().code() == rtc::ErrorCode::StunMessageTooLarge);
    return 0;
  }
  const auto& written = *serialized;
  FUZZ_CHECK(written.size() <= rtc::ice::kMaxStunMessageSize);
  const auto again = rtc::ice::StunMessage::parse(written);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(again->method == message->method && again->cls == message->cls);
  FUZZ_CHECK(again->transaction == message->transaction);
  FUZZ_CHECK(again->mapped == message->mapped);
  FUZZ_CHECK(again->username == message->username);
  FUZZ_CHECK(again->priority == message->priority && again->use_candidate == message->use_candidate);
  FUZZ_CHECK(again->ice_controlling == message->ice_controlling && again->ice_controlled == message->ice_controlled);
  FUZZ_CHECK(again->error_code == message->error_code);
  FUZZ_CHECK(again->integrity_matches(written, "key"));
  FUZZ_CHECK(!again->integrity_matches(written, "other key"));
  return 0;
}
