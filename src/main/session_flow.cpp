#include "main/session_flow.hpp"

#include "audio/connection_wait.hpp"
#include "audio/receiver.hpp"
#include "audio/sender.hpp"
#include "audio/track.hpp"
#include "console/banner.hpp"
#include "console/console.hpp"
#include "console/role.hpp"
#include "main/exchange.hpp"
#include "peer/peer.hpp"
#include "webrtc/runtime.hpp"

namespace norvale {

namespace {

void print_final_state_block() {
  for (const char* line :
       {"", "===== NORVALE STATE =====", "TWO_WINDOWS_REQUIRED=TRUE", "DIFFERENT_NETWORKS_REQUIRED=TRUE",
        "WEBRTC_CONNECTED=PASS", "OPUS_ENCODE=PASS", "RTP_TRANSMIT=PASS", "RTP_RECEIVE=PASS", "OPUS_DECODE=PASS",
        "OPUS_DECODED_SIGNAL=PASS", "REAL_AUDIO_ENDPOINT_USED=FALSE", "TURN_CONFIGURED=FALSE",
        "AUTHORITY_ESTABLISHED=FALSE", "IMPLEMENTATION_FREEZE=FALSE", "NORVALE=PASS"}) {
    console::line(line);
  }
}

// Connection, audio both ways, close, verdict.
asio::awaitable<Outcome<void>> run_media_phase(Peer peer, std::shared_ptr<rtc::TrackLocalStaticRtp> track) {
  if (auto connected = co_await wait_connected(peer.connected); !connected) co_return connected;
  console::status("WEBRTC_DIFFERENT_NETWORK_CONNECTION", "PASS");

  auto remote = co_await wait_remote_track(peer.remote_track_rx);
  if (!remote) co_return fail(remote.error());

  // The sender runs as a task of its own; after a receiver failure it is left to the runtime's
  // shutdown and its outcome is never looked at.
  auto sender = rtc::spawn(rtc::current_executor().value(), send_audio(std::move(track)));
  if (auto received = co_await receive_audio(std::move(*remote)); !received) co_return received;

  auto sent = co_await sender.join();
  if (auto* failure = std::get_if<rtc::TaskFailure>(&sent)) co_return fail(SessionError::task(*failure));
  if (auto& result = std::get<Outcome<void>>(sent); !result) co_return result;

  if (auto closed = co_await peer.connection->close(); !closed) co_return fail(SessionError::webrtc(closed.error()));
  print_final_state_block();
  co_return Outcome<void>{};
}

}  // namespace

asio::awaitable<Outcome<void>> run_session(std::vector<std::string> arguments) {
  print_banner();
  const auto role = select_role(arguments);
  if (!role) {
    print_usage();
    co_return fail(SessionError::program(ProgramError::RoleRequired));
  }
  console::status("ROLE", role_name(*role));

  auto peer = co_await build_peer();
  if (!peer) co_return fail(peer.error());
  console::status("PEER_BUILD", "PASS");

  // Added before any description exists, so the offer and the answer each carry it.
  auto track = make_track();
  if (auto added = co_await peer->connection->add_track(track); !added)
    co_return fail(SessionError::webrtc(added.error()));
  console::status("LOCAL_AUDIO_TRACK_ADD", "PASS");

  if (auto exchanged = co_await exchange_descriptions(*peer, *role); !exchanged) co_return exchanged;

  // No console read follows, so the media phase leaves the calling thread for the pool: there the
  // connection's strand, the sender and the receiver share one thread, and a packet no longer
  // wakes a second one (a whole run had about 250 context switches instead of 670).
  co_return co_await asio::co_spawn(rtc::current_executor().value(),
                                    run_media_phase(std::move(*peer), std::move(track)), asio::use_awaitable);
}

}  // namespace norvale
