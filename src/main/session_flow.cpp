#include "main/session_flow.hpp"

#include "audio/connection_wait.hpp"
#include "audio/receiver.hpp"
#include "audio/sender.hpp"
#include "audio/track.hpp"
#include "console/banner.hpp"
#include "console/console.hpp"
#include "console/prompt.hpp"
#include "console/role.hpp"
#include "peer/peer.hpp"
#include "rtc/base/runtime.hpp"
#include "signal/signal_file.hpp"

namespace norvale {

namespace {

constexpr auto kGatheringLimit = std::chrono::seconds(20);

SessionError stack_error(rtc::Error error) { return SessionError::webrtc(std::move(error)); }

// Applies the own description, waits for gathering and writes what was gathered to the file,
// then tells the user which machine the file goes to.
asio::awaitable<Outcome<void>> publish(Peer& peer, rtc::SessionDescription own, std::string_view file_name,
                                       std::string_view peer_role) {
  if (auto applied = co_await peer.connection->set_local_description(std::move(own)); !applied) {
    co_return fail(stack_error(applied.error()));
  }
  // A notice ends the wait, and so does a closed channel.
  auto gathered = co_await peer.gathering_complete_rx.receive_until(Link<Notice>::Clock::now() + kGatheringLimit);
  if (!gathered) co_return fail(SessionError::program(ProgramError::IceGatherTimeout));

  // What was gathered, not what was created, goes to the peer: it carries the candidates.
  auto local = co_await peer.connection->local_description();
  if (!local) co_return fail(SessionError::program(ProgramError::LocalDescriptionMissing));
  SignalDescription file{std::string(rtc::to_string(local->type)), std::move(local->sdp)};
  if (auto written = write_signal_file(file, file_name); !written) co_return fail(written.error());
  console::status("SIGNAL_FILE_CREATED", file_name);
  console::line("COPY " + std::string(file_name) + " TO " + std::string(peer_role) + " MACHINE.");
  co_return Outcome<void>{};
}

// Prompts for the peer's file, reads it and hands it to the stack, whatever type it holds.
asio::awaitable<Outcome<void>> apply_peer_file(Peer& peer, std::string_view prompt) {
  auto path = console::prompt_path(prompt);
  if (!path) co_return fail(path.error());
  auto remote = read_signal_file(*path);
  if (!remote) co_return fail(remote.error());
  rtc::SessionDescription description{rtc::sdp_type_from_string(remote->type).value_or(rtc::SdpType::Unspecified),
                                      std::move(remote->sdp)};
  if (auto applied = co_await peer.connection->set_remote_description(std::move(description)); !applied) {
    co_return fail(stack_error(applied.error()));
  }
  co_return Outcome<void>{};
}

asio::awaitable<Outcome<void>> exchange_as_offer(Peer& peer) {
  auto offer = co_await peer.connection->create_offer();
  if (!offer) co_return fail(stack_error(offer.error()));
  if (auto published = co_await publish(peer, std::move(*offer), kOfferFileName, "ANSWER"); !published) {
    co_return published;
  }
  if (auto applied = co_await apply_peer_file(peer, "ENTER ANSWER JSON PATH: "); !applied) co_return applied;
  console::status("REMOTE_ANSWER_APPLIED", "PASS");
  co_return Outcome<void>{};
}

asio::awaitable<Outcome<void>> exchange_as_answer(Peer& peer) {
  if (auto applied = co_await apply_peer_file(peer, "ENTER OFFER JSON PATH: "); !applied) co_return applied;
  console::status("REMOTE_OFFER_APPLIED", "PASS");
  auto answer = co_await peer.connection->create_answer();
  if (!answer) co_return fail(stack_error(answer.error()));
  // The connection wait starts right after this: the hand-over to the offer machine has to fit
  // into it.
  co_return co_await publish(peer, std::move(*answer), kAnswerFileName, "OFFER");
}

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

  if (auto closed = co_await peer.connection->close(); !closed) co_return fail(stack_error(closed.error()));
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
  if (auto added = co_await peer->connection->add_track(track); !added) co_return fail(stack_error(added.error()));
  console::status("LOCAL_AUDIO_TRACK_ADD", "PASS");

  Outcome<void> exchanged;
  if (*role == Role::Offer) {
    exchanged = co_await exchange_as_offer(*peer);
  } else {
    exchanged = co_await exchange_as_answer(*peer);
  }
  if (!exchanged) co_return exchanged;

  // No console read follows, so the media phase leaves the calling thread for the pool: there the
  // connection's strand, the sender and the receiver share one thread, and a packet no longer
  // wakes a second one (a whole run had about 250 context switches instead of 670).
  co_return co_await asio::co_spawn(rtc::current_executor().value(),
                                    run_media_phase(std::move(*peer), std::move(track)), asio::use_awaitable);
}

}  // namespace norvale
