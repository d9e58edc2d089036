// The SDP parser on any text. What it reads must write back and read again the same; the answer
// built to it must do the same, and what the answer settles must be computable.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.hpp"
#include "rtc/negotiation.hpp"
#include "rtc/sdp/sdp.hpp"

namespace {

// The program's table: Opus as 111 with transport-cc feedback, and the transport-cc extension.
const rtc::MediaEngine& engine() {
  static const rtc::MediaEngine e = [] {
    rtc::MediaEngine m;
    FUZZ_CHECK(m.register_codec({{"audio/opus", 48000, 2, "", {}}, 111, ""}, rtc::CodecKind::Audio).has_value());
    FUZZ_CHECK(m.register_header_extension(std::string(rtc::kTransportCcUri), rtc::CodecKind::Audio).has_value());
    m.register_feedback({"transport-cc", ""}, rtc::CodecKind::Audio);
    return m;
  }();
  return e;
}

rtc::LocalTrack track() {
  rtc::RtpEncoding encoding;
  encoding.ssrc = 324478056;
  encoding.codec = {"audio/opus", 48000, 2, "", {}};
  return {0, rtc::MediaStreamTrackInfo{"stream", "track", "audio", rtc::MediaKind::Audio, {encoding}}};
}

void check_round_trip(const rtc::sdp::SessionDescription& d) {
  const auto again = rtc::sdp::parse(rtc::sdp::write(d));
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == d);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const auto offer = rtc::sdp::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!offer) return 0;
  check_round_trip(*offer);

  std::vector<rtc::LocalTransceiver> transceivers{
      {"", rtc::MediaKind::Audio, rtc::RtpTransceiverDirection::Sendrecv, track()}};
  const rtc::LocalTransport transport{"ufrag",
                                      "0123456789abcdefghijkl",
                                      "AA:BB",
                                      rtc::DtlsSetup::Active,
                                      {*rtc::Candidate::parse("1 1 udp 2130706431 192.0.2.1 50000 typ host")},
                                      true};
  const auto answer = rtc::build_answer(engine(), {1, 1, "cname"}, *offer, transceivers, transport);
  check_round_trip(answer);
  for (const auto& t : transceivers) (void)rtc::negotiate(engine(), t.mid, answer, *offer, false);
  return 0;
}
