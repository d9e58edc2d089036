/*
 * Carries each public operation onto the core's strand and awaits its result there, and turns the
 * builder's settings into a running core. build() checks the STUN URLs and bind addresses before
 * it creates anything, then awaits the core's initialization on the strand, and only a core that
 * started is wrapped in a PeerConnection. Operations already spawned through on_strand hold the
 * core themselves, while the destructor posts a last drop() behind whatever the strand has queued.
 */
#include "webrtc/peer_connection.hpp"

#include <asio/experimental/as_tuple.hpp>

#include <algorithm>
#include <charconv>
#include <utility>

#include "platform/interfaces.hpp"
#include "platform/resolve.hpp"
#include "webrtc/connection_driver.hpp"
#include "webrtc/runtime.hpp"

namespace rtc {

namespace {

// Completes with a tuple holding the exception pointer, so build() can turn a failed spawn into an
// error result where plain use_awaitable would throw.
constexpr auto use_tuple = asio::experimental::as_tuple(asio::use_awaitable);

}  // namespace

// --- PeerConnection ---------------------------------------------------------------------------

PeerConnection::PeerConnection(std::shared_ptr<detail::Core> core) : core_(std::move(core)) {}

// Posts because the last reference may go on any thread, while drop() touches state that belongs
// to the strand. The posted lambda holds its own reference, so the core outlives this object until
// drop() has run. After a completed close(), drop() finds the connection closed and does nothing.
PeerConnection::~PeerConnection() {
  if (!core_) return;
  asio::post(core_->strand(), [core = core_] { core->drop(); });
}

namespace {
// Runs one operation of the core on its strand. The operation is made before the co_await (GCC 12
// mishandles temporaries that live across a suspension inside the awaited expression).
template <class F>
auto on_strand(const std::shared_ptr<detail::Core>& core, F f) {
  // The spawned lambda keeps both the core and `f` alive until the operation finishes, since the
  // coroutine `f` returns works on a plain reference to the core.
  return asio::co_spawn(
      core->strand(), [core, f = std::move(f)]() { return f(*core); }, asio::use_awaitable);
}
}  // namespace

asio::awaitable<Result<std::shared_ptr<RtpSender>>> PeerConnection::add_track(
    std::shared_ptr<TrackLocalStaticRtp> track) {
  auto op = on_strand(core_, [track](detail::Core& c) { return c.add_track(track); });
  co_return co_await std::move(op);
}
asio::awaitable<Result<SessionDescription>> PeerConnection::create_offer() {
  auto op = on_strand(core_, [](detail::Core& c) { return c.create_offer(); });
  co_return co_await std::move(op);
}
asio::awaitable<Result<SessionDescription>> PeerConnection::create_answer() {
  auto op = on_strand(core_, [](detail::Core& c) { return c.create_answer(); });
  co_return co_await std::move(op);
}
asio::awaitable<Status> PeerConnection::set_local_description(SessionDescription d) {
  // The lambda is not mutable, so `d` is const inside it and is copied into the core's parameter;
  // a std::move here would still copy.
  auto op = on_strand(core_, [d](detail::Core& c) { return c.set_local_description(d); });
  co_return co_await std::move(op);
}
asio::awaitable<Status> PeerConnection::set_remote_description(SessionDescription d) {
  auto op = on_strand(core_, [d](detail::Core& c) { return c.set_remote_description(d); });
  co_return co_await std::move(op);
}
asio::awaitable<std::optional<SessionDescription>> PeerConnection::local_description() {
  auto op = on_strand(core_, [](detail::Core& c) { return c.local_description(); });
  co_return co_await std::move(op);
}
asio::awaitable<Status> PeerConnection::close() {
  auto op = on_strand(core_, [](detail::Core& c) { return c.close(); });
  co_return co_await std::move(op);
}
asio::awaitable<SignalingState> PeerConnection::signaling_state() {
  // The getter itself is synchronous; wrapping it in a coroutine gives co_spawn something to run,
  // so the state is read on the strand and not in the middle of another operation.
  auto op = on_strand(core_, [](detail::Core& c) -> asio::awaitable<SignalingState> { co_return c.signaling_state(); });
  co_return co_await std::move(op);
}
asio::awaitable<PeerConnectionState> PeerConnection::connection_state() {
  auto op =
      on_strand(core_, [](detail::Core& c) -> asio::awaitable<PeerConnectionState> { co_return c.connection_state(); });
  co_return co_await std::move(op);
}
asio::awaitable<ConnectionStats> PeerConnection::stats() {
  auto op = on_strand(core_, [](detail::Core& c) -> asio::awaitable<ConnectionStats> { co_return c.stats(); });
  co_return co_await std::move(op);
}
asio::awaitable<Status> PeerConnection::write_rtcp(std::vector<RtcpPacket> packets) {
  // Calling write_rtcp here only creates a suspended coroutine, whose body starts on the strand.
  // The packets can therefore be moved straight into its frame.
  auto op = asio::co_spawn(core_->strand(), core_->write_rtcp(std::move(packets)), asio::use_awaitable);
  co_return co_await std::move(op);
}
asio::awaitable<void> PeerConnection::inject_datagram(std::vector<uint8_t> datagram) {
  auto op = asio::co_spawn(core_->strand(), core_->inject_datagram(std::move(datagram)), asio::use_awaitable);
  co_await std::move(op);
}

// --- builder ----------------------------------------------------------------------------------

PeerConnectionBuilder& PeerConnectionBuilder::with_configuration(Configuration c) {
  configuration_ = std::move(c);
  return *this;
}
PeerConnectionBuilder& PeerConnectionBuilder::with_media_engine(MediaEngine e) {
  engine_ = std::move(e);
  return *this;
}
PeerConnectionBuilder& PeerConnectionBuilder::with_interceptor_registry(InterceptorRegistry r) {
  registry_ = std::move(r);
  return *this;
}
PeerConnectionBuilder& PeerConnectionBuilder::with_handler(std::shared_ptr<PeerConnectionEventHandler> h) {
  handler_ = std::move(h);
  return *this;
}
PeerConnectionBuilder& PeerConnectionBuilder::with_udp_addrs(std::vector<std::string> a) {
  udp_addrs_ = std::move(a);
  return *this;
}

namespace {

struct StunUrl {
  std::string host;
  uint16_t port;
};

// Accepts "stun:host" and "stun:host:port". The prefix test is case-sensitive, and another scheme
// gives UnsupportedIceServerUrl, while a bad host or port gives InvalidIceServerUrl.
Result<StunUrl> parse_stun_url(const std::string& url) {
  constexpr std::string_view scheme = "stun:";
  if (url.rfind(scheme, 0) != 0) {
    return fail(Error::named(ErrorCode::UnsupportedIceServerUrl, {{"url", quote(url)}}));
  }
  std::string rest = url.substr(scheme.size());
  // 3478 is the standard STUN port and stays when no colon follows the scheme: "stun:host" gives
  // host and 3478, "stun:host:5000" gives host and 5000.
  StunUrl out{rest, 3478};
  if (auto colon = rest.rfind(':'); colon != std::string::npos) {
    out.host = rest.substr(0, colon);
    const std::string port_text = rest.substr(colon + 1);
    unsigned port = 0;
    auto [p, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    // Parsing into an unsigned lets 70000 be seen and refused before the cast could wrap it to
    // 4464. The end-pointer test refuses trailing text such as "80x", and an empty port fails in
    // from_chars.
    if (ec != std::errc{} || p != port_text.data() + port_text.size() || port == 0 || port > 65535) {
      return fail(Error::named(ErrorCode::InvalidIceServerUrl, {{"url", quote(url)}}));
    }
    out.port = static_cast<uint16_t>(port);
  }
  // Catches both "stun:" and "stun::5000".
  if (out.host.empty()) return fail(Error::named(ErrorCode::InvalidIceServerUrl, {{"url", quote(url)}}));
  return out;
}

}  // namespace

// Keeps the order of the input; the first bad entry fails the whole list, and an empty list gives
// an empty result.
Result<std::vector<asio::ip::udp::endpoint>> expand_bind_addresses(const std::vector<std::string>& addresses) {
  std::vector<asio::ip::udp::endpoint> out;
  for (const auto& text : addresses) {
    auto colon = text.rfind(':');
    if (colon == std::string::npos)
      return fail(Error::named(ErrorCode::InvalidBindAddress, {{"address", quote(text)}}));
    asio::error_code ec;
    auto address = asio::ip::make_address_v4(text.substr(0, colon), ec);
    unsigned port = 0;
    const std::string port_text = text.substr(colon + 1);
    auto [p, pec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    // Port 0 passes here, unlike in a STUN URL, because binding to it lets the system choose a
    // port.
    if (ec || pec != std::errc{} || p != port_text.data() + port_text.size() || port > 65535) {
      return fail(Error::named(ErrorCode::InvalidBindAddress, {{"address", quote(text)}}));
    }
    if (!address.is_unspecified()) {
      out.emplace_back(address, static_cast<uint16_t>(port));
      continue;
    }
    auto usable = platform::usable_ipv4_addresses();
    if (!usable) {
      return fail(Error::named(ErrorCode::InterfaceListUnavailable, {{"errno", std::to_string(usable.error())}}));
    }
    for (const auto& a : *usable) {
      asio::ip::udp::endpoint e(a, static_cast<uint16_t>(port));
      if (std::find(out.begin(), out.end(), e) == out.end()) out.push_back(e);
    }
  }
  return out;
}

asio::awaitable<Result<std::shared_ptr<PeerConnection>>> PeerConnectionBuilder::build() {
  // Read before the first suspension, because current_executor() looks at a thread-local of the
  // calling thread.
  auto executor = current_executor();
  if (!executor) co_return fail_other("no asynchronous runtime on this thread");
  if (!handler_) co_return fail_other("an event handler is required");

  std::optional<asio::ip::udp::endpoint> stun;
  for (const auto& server : configuration_.ice_servers) {
    for (const auto& url : server.urls) {
      auto parsed = parse_stun_url(url);
      if (!parsed) co_return fail(parsed.error());
      // Later URLs are still parsed once a server is found, so a malformed one fails the build
      // wherever it stands; only the first that resolves is used.
      if (stun) continue;
      // A name that does not resolve only costs the server-reflexive candidates. Resolved here,
      // on the caller's thread before the connection's strand exists, so no event of the
      // connection waits behind the lookup, and no resolver thread joins the two the program
      // runs (Asio's asynchronous resolver would start one).
      const auto addresses = platform::resolve_ipv4(parsed->host);
      if (!addresses.empty()) stun = asio::ip::udp::endpoint(addresses.front(), parsed->port);
    }
  }
  auto binds = expand_bind_addresses(udp_addrs_);
  if (!binds) co_return fail(binds.error());

  // Moves the engine, handler and binds out of the builder. A failure above leaves the builder
  // intact, but after this line another build() stops at the handler check until a new handler is
  // set.
  auto core = std::make_shared<detail::Core>(asio::make_strand(*executor), std::move(engine_), registry_.build(),
                                             std::move(handler_), std::move(*binds), stun);
  auto init = asio::co_spawn(core->strand(), core->initialize(), use_tuple);
  auto [failure, status] = co_await std::move(init);
  if (failure) co_return fail_other("peer connection driver stopped before initialization");
  if (!status) co_return fail(status.error());
  // Wrapped only after success, since the destructor's drop() uses the connection that
  // initialization creates.
  co_return std::make_shared<PeerConnection>(std::move(core));
}

}  // namespace rtc
