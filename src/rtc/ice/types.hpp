#pragma once
// The vocabulary the ICE agent shares with the transport and the peer connection.
#include <string>
#include <string_view>

namespace rtc {

// New, Checking (remote set, no pair selected yet), Connected (a pair is selected; data flows),
// Disconnected (the peer has been silent for a while; it may come back), Failed (no pair worked
// within the checking window, or consent expired: nothing is sent any more), Closed.
enum class IceState { New, Checking, Connected, Completed, Failed, Disconnected, Closed };

std::string_view to_string(IceState state);

struct IceCredentials {
  std::string ufrag;
  std::string pwd;
};

// Aggressive nomination marks every check of the controlling side for use; regular nomination
// checks first and nominates the first pair that works, which costs one more round trip.
enum class IceNomination { Aggressive, Regular };

// RFC 8445 §5.3: 24 bits of ufrag and 128 bits of password at least, in ice-chars; drawn from
// OpenSSL's generator.
IceCredentials random_credentials();

}  // namespace rtc
