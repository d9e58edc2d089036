#include "rtc/sdp/description.hpp"

namespace rtc::sdp {

Direction MediaSection::effective_direction() const { return direction.value_or(Direction::SendRecv); }

}  // namespace rtc::sdp
