#pragma once
// The hand-carried exchange of descriptions, in either role: write the own signal file, prompt
// for the peer's and apply it, with the status lines that go with each step.
#include <asio/awaitable.hpp>

#include "console/role.hpp"
#include "peer/peer.hpp"
#include "session/session_error.hpp"

namespace norvale {

// Offer: create, apply and publish the offer, then read and apply the answer. Answer: read and
// apply the offer, then create, apply and publish the answer.
asio::awaitable<Outcome<void>> exchange_descriptions(Peer& peer, Role role);

}  // namespace norvale
