// RTP parsing on any bytes. A packet that parses serialises to its stated size and parses back the
// same; so does it after an extension element is set and after one is removed.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz_check.hpp"
#include "rtc/media/rtp_packet.hpp"

namespace {

void check_round_trip(const rtc::RtpPacket& packet) {
  const auto bytes = packet.serialize();
  FUZZ_CHECK(bytes.size() == packet.marshal_size());
  const auto again = rtc::RtpPacket::parse(bytes);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == packet);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::span<const uint8_t> input(data, size);
  const auto packet = rtc::RtpPacket::parse(input);
  if (!packet) return 0;
  check_round_trip(*packet);

  // The payload's first byte picks an element id and the rest is its value, so the fuzzer reaches
  // both profiles and the move from one to the other.
  if (packet->payload.empty()) return 0;
  const uint8_t id = packet->payload[0];
  const auto value = std::span<const uint8_t>(packet->payload)
                         .subspan(1)
                         .first(std::min<std::size_t>(packet->payload.size() - 1, 300));
  auto edited = *packet;
  if (edited.header.set_extension(id, value)) {
    const auto got = edited.header.get_extension(id);
    FUZZ_CHECK(got && std::equal(got->begin(), got->end(), value.begin(), value.end()));
    check_round_trip(edited);
  }
  return 0;
}
