#include "rtc/signaling.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace rtc {
namespace {

using S = SignalingState;
constexpr std::optional<S> no = std::nullopt;

// The whole machine as a matrix: one row per state, one column per description applied; an empty
// cell is refused. Unspecified descriptions and the Closed state refuse everything.
struct Row {
  S from;
  std::optional<S> cells[8];
};
constexpr SdpType kTypes[] = {SdpType::Offer, SdpType::Pranswer, SdpType::Answer, SdpType::Rollback};

const Row kMatrix[] = {
    //                  local: offer         pranswer              answer      rollback    remote: offer pranswer answer
    //                  rollback
    {S::Stable, {S::HaveLocalOffer, no, no, no, S::HaveRemoteOffer, no, no, no}},
    {S::HaveLocalOffer, {S::HaveLocalOffer, no, no, S::Stable, no, S::HaveRemotePranswer, S::Stable, no}},
    {S::HaveRemoteOffer, {no, S::HaveLocalPranswer, S::Stable, no, S::HaveRemoteOffer, no, no, S::Stable}},
    {S::HaveLocalPranswer, {no, S::HaveLocalPranswer, S::Stable, no, no, no, no, no}},
    {S::HaveRemotePranswer, {no, no, no, no, no, S::HaveRemotePranswer, S::Stable, no}},
    {S::Closed, {no, no, no, no, no, no, no, no}},
};

TEST(SignalingMachine, FollowsTheMatrix) {
  for (const auto& row : kMatrix) {
    for (int source = 0; source < 2; ++source) {
      for (int t = 0; t < 4; ++t) {
        const auto want = row.cells[source * 4 + t];
        const auto src = source == 0 ? DescriptionSource::Local : DescriptionSource::Remote;
        const auto got = next_signaling_state(row.from, src, kTypes[t]);
        const std::string where =
            std::string(to_string(row.from)) + (source ? " remote " : " local ") + std::string(to_string(kTypes[t]));
        if (want) {
          ASSERT_TRUE(got.has_value()) << where;
          EXPECT_EQ(*got, *want) << where;
        } else {
          ASSERT_FALSE(got.has_value()) << where;
          EXPECT_EQ(got.error().name(), "InvalidSignalingTransition") << where;
        }
      }
      EXPECT_FALSE(next_signaling_state(row.from, source ? DescriptionSource::Remote : DescriptionSource::Local,
                                        SdpType::Unspecified)
                       .has_value());
    }
  }
}

TEST(SignalingMachine, RefusalNamesStateOperationAndType) {
  const auto refused = next_signaling_state(S::Stable, DescriptionSource::Remote, SdpType::Answer);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().debug(),
            "InvalidSignalingTransition { from: Stable, operation: SetRemote, description_type: \"answer\" }");
}

}  // namespace
}  // namespace rtc
