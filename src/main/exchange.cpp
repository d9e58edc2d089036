#include "main/exchange.hpp"

#include <chrono>
#include <string>
#include <string_view>

#include "console/console.hpp"
#include "console/prompt.hpp"
#include "signal/signal_file.hpp"

namespace norvale {

namespace {

constexpr auto kGatheringLimit = std::chrono::seconds(20);

// Applies the own description, waits for gathering and writes what was gathered to the file,
// then tells the user which machine the file goes to.
asio::awaitable<Outcome<void>> publish(Peer& peer, rtc::SessionDescription own, std::string_view file_name,
                                       std::string_view peer_role) {
  if (auto applied = co_await peer.connection->set_local_description(std::move(own)); !applied) {
    co_return fail(SessionError::webrtc(applied.error()));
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
    co_return fail(SessionError::webrtc(applied.error()));
  }
  co_return Outcome<void>{};
}

asio::awaitable<Outcome<void>> exchange_as_offer(Peer& peer) {
  auto offer = co_await peer.connection->create_offer();
  if (!offer) co_return fail(SessionError::webrtc(offer.error()));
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
  if (!answer) co_return fail(SessionError::webrtc(answer.error()));
  // The connection wait starts right after this: the hand-over to the offer machine has to fit
  // into it.
  co_return co_await publish(peer, std::move(*answer), kAnswerFileName, "OFFER");
}

}  // namespace

asio::awaitable<Outcome<void>> exchange_descriptions(Peer& peer, Role role) {
  if (role == Role::Offer) co_return co_await exchange_as_offer(peer);
  co_return co_await exchange_as_answer(peer);
}

}  // namespace norvale
