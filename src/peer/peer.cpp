#include "peer/peer.hpp"

#include "peer/codecs.hpp"
#include "session/stun_server.hpp"
#include "webrtc/runtime.hpp"

namespace norvale {

rtc::Configuration peer_configuration() {
  rtc::Configuration configuration;
  configuration.ice_servers.push_back(rtc::IceServer{{stun_url()}, "", ""});
  return configuration;
}

rtc::Result<MediaStack> build_media_stack() {
  auto engine = build_codec_table();
  if (!engine) return std::unexpected(engine.error());
  auto registry = rtc::register_default_interceptors(rtc::InterceptorRegistry{}, *engine);
  if (!registry) return std::unexpected(registry.error());
  return MediaStack{std::move(*engine), std::move(*registry)};
}

asio::awaitable<Outcome<Peer>> build_peer() {
  // The links live on the runtime's pool: the handler outlives the flow's own thread.
  auto executor = rtc::current_executor().value_or(co_await asio::this_coro::executor);
  // The links exist before anything that could report through them.
  auto [gathering_complete_tx, gathering_complete_rx] = Link<Notice>::make(executor);
  auto [remote_track_tx, remote_track_rx] = Link<RemoteTrack>::make(executor);
  auto connected = std::make_shared<std::atomic<bool>>(false);
  auto handler = std::make_shared<Handler>(std::move(gathering_complete_tx), std::move(remote_track_tx), connected);

  auto stack = build_media_stack();
  if (!stack) co_return fail(SessionError::webrtc(stack.error()));

  rtc::PeerConnectionBuilder builder;
  builder.with_configuration(peer_configuration())
      .with_media_engine(std::move(stack->engine))
      .with_interceptor_registry(std::move(stack->registry))
      .with_handler(std::move(handler))
      .with_udp_addrs({"0.0.0.0:0"});
  auto connection = co_await builder.build();
  if (!connection) co_return fail(SessionError::webrtc(connection.error()));
  co_return Peer{std::move(*connection), std::move(gathering_complete_rx), std::move(remote_track_rx),
                 std::move(connected)};
}

}  // namespace norvale
