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
                    Case{"text_listed", Error::wrapped(std::string("IceClosed"), "send"), ErrorCode::IceClosed,
                         R"(IceClosed("send"))"},
                    Case{"text_unlisted", Error::named(std::string("Dtls"), {{"alert", "42"}}), ErrorCode::Unlisted,
                         "Dtls { alert: 42 }"},
                    Case{"from_a_parser", parse_rtcp(std::vector<uint8_t>{}).error(), ErrorCode::RtcpTooShort,
                         R"(RtcpTooShort { packet: "compound", part: "header", length: 0, needed: 4 })"}),
    [](const auto& test) { return std::string(test.param.name); });

// Every code is written with its own name, and that name leads back to the code, so an error made
// from either reads the same.
TEST(ErrorCodes, NameAndCodeLeadToEachOther) {
  for (int i = 0; i < static_cast<int>(ErrorCode::Unlisted); ++i) {
    const auto code = static_cast<ErrorCode>(i);
    const std::string name(to_string(code));
    ASSERT_FALSE(name.empty()) << i;
    EXPECT_EQ(error_code_from_name(name), code) << name;
    const Error by_code = Error::named(code, {{"x", "1"}});
    const Error by_name = Error::named(name, {{"x", "1"}});
    EXPECT_EQ(by_name.code(), code) << name;
    EXPECT_EQ(by_code.debug(), by_name.debug());
    EXPECT_EQ(by_code.debug(), name + " { x: 1 }");
  }
  EXPECT_EQ(to_string(ErrorCode::Unlisted), "Unlisted");
  EXPECT_EQ(error_code_from_name("Unlisted"), std::nullopt);
  EXPECT_EQ(error_code_from_name("sdpparse"), std::nullopt);
}

}  // namespace
}  // namespace rtc
