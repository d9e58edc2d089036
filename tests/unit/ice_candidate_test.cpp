#include "rtc/ice/candidate.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace rtc::ice {
namespace {

struct ScreenCase {
  const char* name;
  const char* value;
  std::optional<CandidateVerdict> verdict;  // empty: the value is malformed
  const char* value_read = "";              // for CandidateVerdict::Use: as written back
};

void PrintTo(const ScreenCase& c, std::ostream* os) { *os << c.name; }

class CandidateScreening : public testing::TestWithParam<ScreenCase> {};

TEST_P(CandidateScreening, SortsRemoteCandidates) {
  const auto& c = GetParam();
  const auto screened = screen_remote_candidate(c.value);
  if (!c.verdict) {
    ASSERT_FALSE(screened.has_value());
    EXPECT_EQ(screened.error().name(), "IceCandidateMalformed");
    return;
  }
  ASSERT_TRUE(screened.has_value()) << screened.error().debug();
  EXPECT_EQ(static_cast<int>(screened->verdict), static_cast<int>(*c.verdict));
  if (*c.verdict == CandidateVerdict::Use) {
    EXPECT_EQ(screened->candidate.to_value(), c.value_read);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Values, CandidateScreening,
    testing::Values(
        ScreenCase{"host_bare", "1 1 udp 2122260223 192.0.2.1 5000 typ host", CandidateVerdict::Use,
                   "1 1 UDP 2122260223 192.0.2.1 5000 typ host"},
        ScreenCase{"candidate_prefix", "candidate:1 1 UDP 2122260223 192.0.2.1 5000 typ host", CandidateVerdict::Use,
                   "1 1 UDP 2122260223 192.0.2.1 5000 typ host"},
        ScreenCase{"attribute_prefix_and_crlf", "a=candidate:1 1 UDP 2122260223 192.0.2.1 5000 typ host\r\n",
                   CandidateVerdict::Use, "1 1 UDP 2122260223 192.0.2.1 5000 typ host"},
        ScreenCase{"blanks_collapsed",
                   "  2 1  udp 1686052607 198.51.100.7 6000 typ srflx raddr "
                   "192.0.2.1 rport 5000 ",
                   CandidateVerdict::Use, "2 1 UDP 1686052607 198.51.100.7 6000 typ srflx"},
        ScreenCase{"browser_extensions_kept",
                   "3 1 udp 2122260223 192.0.2.1 5000 typ host generation 0 ufrag abcd network-id 1",
                   CandidateVerdict::Use, "3 1 UDP 2122260223 192.0.2.1 5000 typ host"},
        ScreenCase{"tcp_active", "4 1 tcp 1518280447 192.0.2.1 9 typ host tcptype active", CandidateVerdict::SkipTcp},
        ScreenCase{"tcp_upper_case", "4 1 TCP 1518280447 192.0.2.1 9 typ host tcptype passive",
                   CandidateVerdict::SkipTcp},
        ScreenCase{"mdns_name",
                   "5 1 udp 2122260223 0f3c1a2b-77aa-4c1e-9d1e-1234567890ab.local "
                   "5000 typ host",
                   CandidateVerdict::SkipMdns},
        ScreenCase{"mdns_upper_case", "5 1 udp 2122260223 abc.LOCAL 5000 typ host", CandidateVerdict::SkipMdns},
        ScreenCase{"rtcp_component", "6 2 udp 2122260222 192.0.2.1 5001 typ host",
                   CandidateVerdict::SkipOtherComponent},
        ScreenCase{"ipv6_address", "7 1 udp 2122260223 2001:db8::1 5000 typ host", CandidateVerdict::SkipAddress},
        ScreenCase{"host_name", "7 1 udp 2122260223 peer.example 5000 typ host", CandidateVerdict::SkipAddress},
        ScreenCase{"port_zero", "7 1 udp 2122260223 192.0.2.1 0 typ host", CandidateVerdict::SkipAddress},
        ScreenCase{"port_too_large", "1 1 udp 2122260223 192.0.2.1 70000 typ host", std::nullopt},
        ScreenCase{"priority_too_large", "1 1 udp 4294967296 192.0.2.1 5000 typ host", std::nullopt},
        ScreenCase{"too_few_fields", "1 1 udp 2122260223 192.0.2.1 5000 typ", std::nullopt},
        ScreenCase{"no_typ_keyword", "1 1 udp 2122260223 192.0.2.1 5000 type host", std::nullopt},
        ScreenCase{"port_not_number", "1 1 udp 2122260223 192.0.2.1 50x0 typ host", std::nullopt},
        ScreenCase{"priority_not_number", "1 1 udp high 192.0.2.1 5000 typ host", std::nullopt},
        ScreenCase{"unknown_transport", "1 1 sctp 2122260223 192.0.2.1 5000 typ host", std::nullopt},
        ScreenCase{"empty", "", std::nullopt}),
    [](const auto& test) { return std::string(test.param.name); });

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
