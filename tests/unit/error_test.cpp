#include "rtc/base/error.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "rtc/media/rtcp_packet.hpp"

namespace rtc {
namespace {

struct Case {
  const char* name;
  Error error;
  ErrorCode code;
  std::string debug;
};

// Test lists show the case's name, not its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ErrorForms : public testing::TestWithParam<Case> {};

// The code is what callers branch on; the debug form is what a report shows, and must not change.
TEST_P(ErrorForms, CarryTheirCodeBesideAnUnchangedDebugForm) {
  EXPECT_EQ(GetParam().error.code(), GetParam().code);
  EXPECT_EQ(GetParam().error.debug(), GetParam().debug);
}

INSTANTIATE_TEST_SUITE_P(
    EveryFactory, ErrorForms,
    testing::Values(Case{"other", Error::other("a \"b\"\n"), ErrorCode::Other, R"(Other("a \"b\"\n"))"},
                    Case{"wrapped", Error::wrapped(ErrorCode::InvalidState, "peer connection is closed"),
                         ErrorCode::InvalidState, R"(InvalidState("peer connection is closed"))"},
                    Case{"named_fields", Error::named(ErrorCode::SdpParse, {{"line", "3"}, {"reason", quote("no =")}}),
                         ErrorCode::SdpParse, R"(SdpParse { line: 3, reason: "no =" })"},
                    Case{"named_bare", Error::named(ErrorCode::DtlsTimeout, {}), ErrorCode::DtlsTimeout, "DtlsTimeout"},
                    Case{"from_a_parser", parse_rtcp(std::vector<uint8_t>{}).error(), ErrorCode::RtcpTooShort,
                         R"(RtcpTooShort { packet: "compound", part: "header", length: 0, needed: 4 })"}),
    [](const auto& test) { return std::string(test.param.name); });

// Every code is written with the name it is spelled with, so a report names the code exactly.
TEST(ErrorCodes, EachIsWrittenWithItsOwnName) {
#define RTC_ERROR_CODE_CASE(name) std::pair{ErrorCode::name, std::string_view(#name)},
  const std::pair<ErrorCode, std::string_view> codes[] = {RTC_ERROR_CODES(RTC_ERROR_CODE_CASE)};
#undef RTC_ERROR_CODE_CASE
  for (const auto& [code, name] : codes) {
    EXPECT_EQ(to_string(code), name);
    const Error e = Error::named(code, {{"x", "1"}});
    EXPECT_EQ(e.code(), code) << name;
    EXPECT_EQ(e.debug(), std::string(name) + " { x: 1 }");
  }
}

}  // namespace
}  // namespace rtc
