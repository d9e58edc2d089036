#include "rtc/ice/candidate.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace rtc::ice {
namespace {

struct ScreenCase {
  const char* name;
  const char* value;  // as the description carries it; read once, by the SDP grammar
  CandidateVerdict verdict;
  const char* address = "";  // for CandidateVerdict::Use
};

void PrintTo(const ScreenCase& c, std::ostream* os) { *os << c.name; }

class CandidateScreening : public testing::TestWithParam<ScreenCase> {};

TEST_P(CandidateScreening, SortsRemoteCandidates) {
  const auto& c = GetParam();
  const auto parsed = Candidate::parse(c.value);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().debug();
  const auto screened = screen_remote_candidate(*parsed);
  EXPECT_EQ(static_cast<int>(screened.verdict), static_cast<int>(c.verdict));
  if (c.verdict == CandidateVerdict::Use || c.verdict == CandidateVerdict::SkipLoopback) {
    std::ostringstream address;
    address << screened.address;
    EXPECT_EQ(address.str(), c.address);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Values, CandidateScreening,
    testing::Values(
        ScreenCase{"host", "1 1 udp 2122260223 192.0.2.1 5000 typ host", CandidateVerdict::Use, "192.0.2.1:5000"},
        ScreenCase{"upper_case_transport_and_type", "1 1 UDP 2122260223 192.0.2.1 5000 typ HOST", CandidateVerdict::Use,
                   "192.0.2.1:5000"},
        ScreenCase{"srflx_with_base", "2 1 udp 1686052607 198.51.100.7 6000 typ srflx raddr 192.0.2.1 rport 5000",
                   CandidateVerdict::Use, "198.51.100.7:6000"},
        ScreenCase{"browser_extensions",
                   "3 1 udp 2122260223 192.0.2.1 5000 typ host generation 0 ufrag abcd network-id 1",
                   CandidateVerdict::Use, "192.0.2.1:5000"},
        ScreenCase{"tcp_active", "4 1 tcp 1518280447 192.0.2.1 9 typ host tcptype active", CandidateVerdict::SkipTcp},
        ScreenCase{"tcp_upper_case", "4 1 TCP 1518280447 192.0.2.1 9 typ host tcptype passive",
                   CandidateVerdict::SkipTcp},
        ScreenCase{"other_transport", "4 1 sctp 2122260223 192.0.2.1 5000 typ host", CandidateVerdict::SkipTransport},
        ScreenCase{"mdns_name",
                   "5 1 udp 2122260223 0f3c1a2b-77aa-4c1e-9d1e-1234567890ab.local "
                   "5000 typ host",
                   CandidateVerdict::SkipMdns},
        ScreenCase{"mdns_upper_case", "5 1 udp 2122260223 abc.LOCAL 5000 typ host", CandidateVerdict::SkipMdns},
        ScreenCase{"rtcp_component", "6 2 udp 2122260222 192.0.2.1 5001 typ host",
                   CandidateVerdict::SkipOtherComponent},
        ScreenCase{"unknown_type", "7 1 udp 2122260223 192.0.2.1 5000 typ nat", CandidateVerdict::SkipType},
        ScreenCase{"ipv6_address", "7 1 udp 2122260223 2001:db8::1 5000 typ host", CandidateVerdict::SkipAddress},
        ScreenCase{"host_name", "7 1 udp 2122260223 peer.example 5000 typ host", CandidateVerdict::SkipAddress},
        // Only a strict dotted quad: no octal-looking part, no shorthand, nothing out of range.
        ScreenCase{"leading_zero", "7 1 udp 2122260223 010.0.0.1 5000 typ host", CandidateVerdict::SkipAddress},
        ScreenCase{"part_over_255", "7 1 udp 2122260223 10.0.0.256 5000 typ host", CandidateVerdict::SkipAddress},
        ScreenCase{"three_parts", "7 1 udp 2122260223 10.0.1 5000 typ host", CandidateVerdict::SkipAddress},
        ScreenCase{"port_zero", "7 1 udp 2122260223 192.0.2.1 0 typ host", CandidateVerdict::SkipAddress},
        ScreenCase{"unspecified", "7 1 udp 2122260223 0.0.0.0 5000 typ host", CandidateVerdict::SkipAddress},
        ScreenCase{"multicast", "7 1 udp 2122260223 239.1.2.3 5000 typ host", CandidateVerdict::SkipAddress},
        ScreenCase{"multicast_lowest", "7 1 udp 2122260223 224.0.0.1 5000 typ host", CandidateVerdict::SkipAddress},
        ScreenCase{"this_network", "7 1 udp 2122260223 0.1.2.3 5000 typ host", CandidateVerdict::SkipAddress},
        ScreenCase{"reserved", "7 1 udp 2122260223 240.0.0.1 5000 typ host", CandidateVerdict::SkipAddress},
        ScreenCase{"limited_broadcast", "7 1 udp 2122260223 255.255.255.255 5000 typ host",
                   CandidateVerdict::SkipAddress},
        ScreenCase{"loopback", "7 1 udp 2122260223 127.0.0.1 5000 typ host", CandidateVerdict::SkipLoopback,
                   "127.0.0.1:5000"},
        ScreenCase{"loopback_other", "7 1 udp 2122260223 127.255.0.9 5000 typ srflx raddr 0.0.0.0 rport 0",
                   CandidateVerdict::SkipLoopback, "127.255.0.9:5000"},
        // What real peers live on stays usable, up to the edges of the blocks skipped above.
        ScreenCase{"private", "8 1 udp 2122260223 10.1.0.2 5000 typ host", CandidateVerdict::Use, "10.1.0.2:5000"},
        ScreenCase{"shared", "8 1 udp 2122260223 100.64.0.2 5000 typ host", CandidateVerdict::Use, "100.64.0.2:5000"},
        ScreenCase{"link_local", "8 1 udp 2122260223 169.254.7.1 5000 typ host", CandidateVerdict::Use,
                   "169.254.7.1:5000"},
        ScreenCase{"first_public", "8 1 udp 2122260223 1.0.0.0 5000 typ host", CandidateVerdict::Use, "1.0.0.0:5000"},
        ScreenCase{"below_loopback", "8 1 udp 2122260223 126.255.255.255 5000 typ host", CandidateVerdict::Use,
                   "126.255.255.255:5000"},
        ScreenCase{"above_loopback", "8 1 udp 2122260223 128.0.0.0 5000 typ host", CandidateVerdict::Use,
                   "128.0.0.0:5000"},
        ScreenCase{"below_multicast", "8 1 udp 2122260223 223.255.255.255 5000 typ host", CandidateVerdict::Use,
                   "223.255.255.255:5000"}),
    [](const auto& test) { return std::string(test.param.name); });

// A signal file can carry a NUL inside the description (JSON's \u0000): the address is the whole
// token, so one with a NUL anywhere in it is no address, never the part before the NUL.
TEST(RemoteCandidate, AnAddressWithANulIsNoAddress) {
  auto c = Candidate::parse("1 1 udp 2122260223 192.0.2.1 5000 typ host").value();
  for (const auto& text :
       {std::string("192.0.2.1\0junk", 14), std::string("192.0.2.1\0", 10), std::string(1, '\0') + "192.0.2.1"}) {
    c.address = text;
    const auto screened = screen_remote_candidate(c);
    EXPECT_EQ(static_cast<int>(screened.verdict), static_cast<int>(CandidateVerdict::SkipAddress));
    EXPECT_EQ(screened.address, SocketAddress{});
  }
}

// What the agent gathers is written as the grammar reads it back, field for field.
TEST(UdpCandidate, ReadsBackAsWritten) {
  const auto base = SocketAddress::v4(0xC0000201, 5000);    // 192.0.2.1
  const auto mapped = SocketAddress::v4(0xC6336407, 6000);  // 198.51.100.7
  const auto host = udp_candidate("1", 2130706431, base, CandidateType::Host);
  const auto srflx = udp_candidate("2", 1694498815, mapped, CandidateType::ServerReflexive, base);
  EXPECT_EQ(host.to_value(), "1 1 UDP 2130706431 192.0.2.1 5000 typ host");
  EXPECT_EQ(srflx.to_value(), "2 1 UDP 1694498815 198.51.100.7 6000 typ srflx raddr 192.0.2.1 rport 5000");
  for (const auto& c : {host, srflx}) {
    const auto again = Candidate::parse(c.to_value());
    ASSERT_TRUE(again.has_value()) << again.error().debug();
    EXPECT_EQ(*again, c);
  }
  EXPECT_EQ(srflx.known_type(), CandidateType::ServerReflexive);
}

// RFC 8445 §5.1.2: type preference 126 for host, 100 for server-reflexive; the pair formula of
// §6.1.2.3 with its tie on the controlling side.
TEST(CandidatePriority, FollowsTheFormulas) {
  EXPECT_EQ(candidate_priority(CandidateType::Host, 65535), 2130706431u);
  EXPECT_EQ(candidate_priority(CandidateType::ServerReflexive, 65535), 1694498815u);
  EXPECT_EQ(candidate_priority(CandidateType::PeerReflexive, 65534), 1862270719u);
  EXPECT_EQ(pair_priority(10, 20), (uint64_t{10} << 32) + 40);
  EXPECT_EQ(pair_priority(20, 10), (uint64_t{10} << 32) + 41);
}

}  // namespace
}  // namespace rtc::ice
