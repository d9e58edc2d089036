#include "rtc/transport/demux.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace rtc {
namespace {

struct DemuxCase {
  const char* name;
  std::vector<uint8_t> datagram;
  PacketKind expected;
};

void PrintTo(const DemuxCase& c, std::ostream* os) { *os << c.name; }

class Demux : public testing::TestWithParam<DemuxCase> {};

TEST_P(Demux, ClassifiesByLeadingBytes) {
  const auto& c = GetParam();
  EXPECT_EQ(to_string(classify(c.datagram)), to_string(c.expected));
}

INSTANTIATE_TEST_SUITE_P(Rfc7983Ranges, Demux,
                         testing::Values(DemuxCase{"empty", {}, PacketKind::Unknown},
                                         DemuxCase{"stun_binding_request", {0x00, 0x01, 0x00, 0x00}, PacketKind::Stun},
                                         DemuxCase{"stun_top_of_range", {0x03, 0x00}, PacketKind::Stun},
                                         DemuxCase{"zrtp_is_not_ours", {0x10, 0x00}, PacketKind::Unknown},
                                         DemuxCase{"below_dtls", {0x13, 0x00}, PacketKind::Unknown},
                                         DemuxCase{"dtls_change_cipher_spec", {0x14, 0xfe, 0xfd}, PacketKind::Dtls},
                                         DemuxCase{"dtls_handshake", {0x16, 0xfe, 0xfd}, PacketKind::Dtls},
                                         DemuxCase{"dtls_top_of_range", {0x3f}, PacketKind::Dtls},
                                         DemuxCase{"turn_channel", {0x40, 0x00}, PacketKind::Unknown},
                                         DemuxCase{"below_rtp", {0x7f, 0x00}, PacketKind::Unknown},
                                         DemuxCase{"rtp_opus", {0x80, 0x6f}, PacketKind::Rtp},
                                         DemuxCase{"rtp_marker_pt0", {0x80, 0x80}, PacketKind::Rtp},
                                         DemuxCase{"rtp_marker_pt63", {0x80, 0xbf}, PacketKind::Rtp},
                                         DemuxCase{"rtcp_sender_report", {0x80, 0xc8}, PacketKind::Rtcp},
                                         DemuxCase{"rtcp_receiver_report", {0x81, 0xc9}, PacketKind::Rtcp},
                                         DemuxCase{"rtcp_lowest_type", {0x80, 0xc0}, PacketKind::Rtcp},
                                         DemuxCase{"rtcp_transport_feedback", {0x8f, 0xcd}, PacketKind::Rtcp},
                                         DemuxCase{"rtcp_highest_type", {0x80, 0xdf}, PacketKind::Rtcp},
                                         DemuxCase{"rtp_marker_pt96", {0x80, 0xe0}, PacketKind::Rtp},
                                         DemuxCase{"rtp_top_of_range", {0xbf, 0x00}, PacketKind::Rtp},
                                         DemuxCase{"rtp_range_but_one_byte", {0x80}, PacketKind::Unknown},
                                         DemuxCase{"above_rtp", {0xc0, 0xc8}, PacketKind::Unknown},
                                         DemuxCase{"all_ones", {0xff, 0xff}, PacketKind::Unknown}),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace rtc
