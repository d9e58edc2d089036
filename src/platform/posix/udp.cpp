#include "platform/udp.hpp"

namespace platform {

std::error_code prepare_udp_socket(asio::ip::udp::socket&) { return {}; }

}  // namespace platform
