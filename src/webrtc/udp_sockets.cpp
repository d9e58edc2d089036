/*
 * Opens and binds a set of IPv4 UDP sockets, describes them for ICE and sends datagrams through
 * them. The addresses are checked before a socket is opened, and one failure fails the whole set.
 * A socket's position in the list is the index that later calls use.
 */
#include "webrtc/udp_sockets.hpp"

#include "platform/udp.hpp"

namespace rtc {
namespace {

std::string endpoint_text(const asio::ip::udp::endpoint& endpoint) {
  return quote(endpoint.address().to_string() + ":" + std::to_string(endpoint.port()));
}

Status check_addresses(const std::vector<asio::ip::udp::endpoint>& binds,
                       const std::optional<asio::ip::udp::endpoint>& stun) {
  if (binds.empty()) return fail(Error::wrapped(ErrorCode::IceConfigInvalid, "no bind address"));
  for (const auto& bind : binds) {
    // Port 0 passes here, since the system then picks a free port at bind.
    if (bind.address().is_unspecified() || !bind.address().is_v4()) {
      return fail(Error::named(ErrorCode::IceConfigInvalid, {{"bind_address", endpoint_text(bind)},
                                                             {"reason", quote("not a specific IPv4 address")}}));
    }
  }
  if (stun && (stun->address().is_unspecified() || stun->port() == 0)) {
    return fail(Error::named(ErrorCode::IceConfigInvalid,
                             {{"stun_server", endpoint_text(*stun)}, {"reason", quote("no address or port")}}));
  }
  return {};
}

}  // namespace

Result<UdpSockets> UdpSockets::open(const asio::any_io_executor& executor,
                                    const std::vector<asio::ip::udp::endpoint>& binds,
                                    const std::optional<asio::ip::udp::endpoint>& stun) {
  if (auto ok = check_addresses(binds, stun); !ok) return fail(ok.error());
  UdpSockets out;
  out.stun_ = stun;
  for (const auto& bind : binds) {
    auto s = std::make_unique<Socket>(executor);
    asio::error_code ec;
    s->socket.open(asio::ip::udp::v4(), ec);
    if (!ec) s->socket.bind(bind, ec);
    // Makes send_to fail with would_block when the send buffer is full, rather than hold up the
    // calling thread.
    if (!ec) s->socket.non_blocking(true, ec);
    if (!ec) ec = platform::prepare_udp_socket(s->socket);
    asio::ip::udp::endpoint bound;
    // Read back after the bind: for a requested port 0 this holds the port really assigned, which
    // ice_config then reports.
    if (!ec) bound = s->socket.local_endpoint(ec);
    if (ec) {
      // Returning destroys `out`, whose destructor closes the sockets opened so far.
      return fail(Error::named(ErrorCode::IceBindFailed,
                               {{"bind_address", endpoint_text(bind)}, {"reason", quote(ec.message())}}));
    }
    out.bound_.push_back(bound);
    out.sockets_.push_back(std::move(s));
  }
  return out;
}

IceConfig UdpSockets::ice_config() const {
  IceConfig config;
  // Keeps the order of sockets_, so entry 1 here is the socket that send reaches with index 1.
  for (const auto& bound : bound_) config.sockets.push_back(from_asio(bound));
  if (stun_) config.stun_server = from_asio(*stun_);
  return config;
}

void UdpSockets::send(std::size_t index, const SocketAddress& to, std::span<const uint8_t> bytes) {
  asio::error_code ec;
  sockets_[index]->socket.send_to(asio::buffer(bytes.data(), bytes.size()), to_asio(to), 0, ec);
  if (ec) ++stats_.send_errors[ec.value()];
}

void UdpSockets::close() {
  // The entries stay in place, so indexes and receive buffers remain valid after closing.
  for (auto& s : sockets_) {
    asio::error_code ignored;
    if (s) s->socket.close(ignored);
  }
}

}  // namespace rtc
