#include "rtc/transport_chain.hpp"

#include <gtest/gtest.h>

#include <string>

namespace rtc {
namespace {

using C = ChainPhase;
using I = IceConnectionState;
using D = DtlsPhase;
using P = PeerConnectionState;

struct Case {
  C chain;
  I ice;
  D dtls;
  P want;
};

// Which state wins when ICE and DTLS disagree: closed over failed over disconnected, and
// connected only once both are.
const Case kCases[] = {
    {C::Idle, I::New, D::Idle, P::New},
    {C::Checking, I::New, D::AwaitingIce, P::Connecting},
    {C::Checking, I::Checking, D::Handshaking, P::Connecting},
    {C::Checking, I::Connected, D::AwaitingIce, P::Connecting},
    {C::Checking, I::Connected, D::Handshaking, P::Connecting},
    {C::Checking, I::Checking, D::Connected, P::Connecting},
    {C::Checking, I::Connected, D::Connected, P::Connected},
    {C::Checking, I::Completed, D::Connected, P::Connected},
    {C::Checking, I::Disconnected, D::Connected, P::Disconnected},
    {C::Checking, I::Failed, D::Connected, P::Failed},
    {C::Checking, I::Connected, D::Failed, P::Failed},
    {C::Checking, I::Disconnected, D::Failed, P::Failed},
    {C::Idle, I::New, D::Failed, P::Failed},
    {C::Closed, I::Connected, D::Connected, P::Closed},
    {C::Closed, I::Failed, D::Failed, P::Closed},
};

TEST(TransportChainState, AddsIceAndDtlsUp) {
  for (const auto& c : kCases) {
    EXPECT_EQ(connection_state_of(c.chain, c.ice, c.dtls), c.want)
        << "ice " << to_string(c.ice) << ", dtls phase " << static_cast<int>(c.dtls) << ", chain phase "
        << static_cast<int>(c.chain);
  }
}

}  // namespace
}  // namespace rtc
