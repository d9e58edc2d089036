#include "rtc/signaling.hpp"

namespace rtc {
namespace {

using S = SignalingState;
using D = DescriptionSource;

struct Transition {
  D source;
  SdpType type;
  S from;
  S to;
};

// Every allowed transition; anything else is refused.
constexpr Transition kTransitions[] = {
    {D::Local, SdpType::Offer, S::Stable, S::HaveLocalOffer},
    {D::Local, SdpType::Offer, S::HaveLocalOffer, S::HaveLocalOffer},
    {D::Local, SdpType::Answer, S::HaveRemoteOffer, S::Stable},
    {D::Local, SdpType::Answer, S::HaveLocalPranswer, S::Stable},
    {D::Local, SdpType::Pranswer, S::HaveRemoteOffer, S::HaveLocalPranswer},
    {D::Local, SdpType::Pranswer, S::HaveLocalPranswer, S::HaveLocalPranswer},
    {D::Local, SdpType::Rollback, S::HaveLocalOffer, S::Stable},
    {D::Remote, SdpType::Offer, S::Stable, S::HaveRemoteOffer},
    {D::Remote, SdpType::Offer, S::HaveRemoteOffer, S::HaveRemoteOffer},
    {D::Remote, SdpType::Answer, S::HaveLocalOffer, S::Stable},
    {D::Remote, SdpType::Answer, S::HaveRemotePranswer, S::Stable},
    {D::Remote, SdpType::Pranswer, S::HaveLocalOffer, S::HaveRemotePranswer},
    {D::Remote, SdpType::Pranswer, S::HaveRemotePranswer, S::HaveRemotePranswer},
    {D::Remote, SdpType::Rollback, S::HaveRemoteOffer, S::Stable},
};

}  // namespace

Result<SignalingState> next_signaling_state(SignalingState from, DescriptionSource source, SdpType type) {
  for (const auto& t : kTransitions) {
    if (t.source == source && t.type == type && t.from == from) return t.to;
  }
  return fail(
      Error::named(ErrorCode::InvalidSignalingTransition, {{"from", std::string(to_string(from))},
                                                           {"operation", source == D::Local ? "SetLocal" : "SetRemote"},
                                                           {"description_type", quote(to_string(type))}}));
}

}  // namespace rtc
