#include "rtc/ice/types.hpp"

#include "rtc/base/ice_credential.hpp"
#include "rtc/base/random.hpp"

namespace rtc {

std::string_view to_string(IceState state) {
  switch (state) {
    case IceState::New:
      return "new";
    case IceState::Checking:
      return "checking";
    case IceState::Connected:
      return "connected";
    case IceState::Completed:
      return "completed";
    case IceState::Failed:
      return "failed";
    case IceState::Disconnected:
      return "disconnected";
    case IceState::Closed:
      return "closed";
  }
  return "unknown";
}

IceCredentials random_credentials() { return {random::token(8, kIceChars), random::token(24, kIceChars)}; }

}  // namespace rtc
