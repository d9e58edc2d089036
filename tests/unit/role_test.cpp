#include "console/role.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "../support/printing.hpp"
#include "text/text.hpp"

namespace norvale {
namespace {

struct RoleCase {
  std::string argument;
  std::optional<Role> role;
};

void PrintTo(const RoleCase& c, std::ostream* os) { *os << testing_support::escaped(c.argument); }

class ParseRole : public testing::TestWithParam<RoleCase> {};

TEST_P(ParseRole, AcceptsOnlyTheTwoWordsInAnyCase) {
  EXPECT_EQ(parse_role(GetParam().argument), GetParam().role) << GetParam().argument;
}

INSTANTIATE_TEST_SUITE_P(Table, ParseRole,
                         testing::Values(RoleCase{"offer", Role::Offer}, RoleCase{"answer", Role::Answer},
                                         RoleCase{"OFFER", Role::Offer}, RoleCase{"Answer", Role::Answer},
                                         RoleCase{"aNsWeR", Role::Answer}, RoleCase{"", std::nullopt},
                                         // Abbreviations, blanks and other characters around the word are kept.
                                         RoleCase{"off", std::nullopt}, RoleCase{"ans", std::nullopt},
                                         RoleCase{"offers", std::nullopt}, RoleCase{" offer", std::nullopt},
                                         RoleCase{"offer ", std::nullopt}, RoleCase{"offer\n", std::nullopt},
                                         RoleCase{"\tanswer", std::nullopt}, RoleCase{"offer\xC2\xA0", std::nullopt},
                                         RoleCase{"-offer", std::nullopt},
                                         RoleCase{std::string("offer\0", 6), std::nullopt},
                                         // Non-ASCII letters never lower-case into these words.
                                         RoleCase{"\xC3\x96"
                                                  "FFER",
                                                  std::nullopt},  // ÖFFER
                                         RoleCase{"\xEF\xBC\xAF\xEF\xBC\xA6\xEF\xBC\xA6\xEF\xBC\xA5\xEF\xBC\xB2",
                                                  std::nullopt},                   // full width
                                         RoleCase{"ANSW\xC3\x89R", std::nullopt},  // ANSWÉR
                                         RoleCase{"OFF\xC4\xB0"
                                                  "CE",
                                                  std::nullopt},                   // OFFİCE
                                         RoleCase{"\xCE\x91NSWER", std::nullopt},  // Greek capital alpha
                                         // Not UTF-8: no role.
                                         RoleCase{"offer\xFF", std::nullopt},
                                         RoleCase{"\xC0\xAF"
                                                  "answer",
                                                  std::nullopt},
                                         RoleCase{"\xE6\x66\x66\x65\x72", std::nullopt}));

TEST(SelectRole, TakesOnlyTheFirstArgument) {
  using Args = std::vector<std::string>;
  EXPECT_EQ(select_role(Args{}), std::nullopt);
  EXPECT_EQ(select_role(Args{"OFFER"}), Role::Offer);
  EXPECT_EQ(select_role(Args{"answer", "offer"}), Role::Answer);
  EXPECT_EQ(select_role(Args{"offer", "answer", "x"}), Role::Offer);
  EXPECT_EQ(select_role(Args{"x", "offer"}), std::nullopt);
  EXPECT_EQ(select_role(Args{"", "answer"}), std::nullopt);
}

TEST(RoleName, IsTheLowerCaseWord) {
  EXPECT_EQ(role_name(Role::Offer), "offer");
  EXPECT_EQ(role_name(Role::Answer), "answer");
}

struct LowerCase {
  std::string in;
  std::optional<std::string> out;
};

void PrintTo(const LowerCase& c, std::ostream* os) { *os << testing_support::escaped(c.in); }

class ToLower : public testing::TestWithParam<LowerCase> {};

TEST_P(ToLower, UsesTheFullUnicodeMapping) { EXPECT_EQ(text::to_lower(GetParam().in), GetParam().out); }

INSTANTIATE_TEST_SUITE_P(Table, ToLower,
                         testing::Values(LowerCase{"", ""}, LowerCase{"MiXeD 123 !?", "mixed 123 !?"},
                                         LowerCase{"\xC3\x96\xC3\x84\xC3\x9C", "\xC3\xB6\xC3\xA4\xC3\xBC"},  // ÖÄÜ
                                         LowerCase{"\xC4\xB0", "i\xCC\x87"},                 // İ -> i + U+0307
                                         LowerCase{"\xCE\xA3\xCE\x91", "\xCF\x83\xCE\xB1"},  // ΣΑ
                                         LowerCase{"\xE2\x84\xAA", "k"},                     // Kelvin sign
                                         LowerCase{"\xD0\x96", "\xD0\xB6"},                  // Ж
                                         LowerCase{"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},  // Deseret
                                         LowerCase{"\xC3\x9F", "\xC3\x9F"},                  // ß unchanged
                                         LowerCase{"\xFF", std::nullopt}, LowerCase{"\xC3", std::nullopt},
                                         LowerCase{"\xED\xA0\x80", std::nullopt},      // surrogate
                                         LowerCase{"\xF4\x90\x80\x80", std::nullopt},  // past U+10FFFF
                                         LowerCase{"\xE0\x80\xAF", std::nullopt}));    // overlong

}  // namespace
}  // namespace norvale
