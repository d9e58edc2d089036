// A peer that misbehaves after it has connected, for the lab tests: it speaks the program's whole
// console protocol and exchange (the same modules build it), then sends its 100 packets in one
// burst and floods large SRTCP compounds for a few seconds while the other side receives, then
// closes. It never reads its remote track. Everything it sends is authenticated, as a peer that
// holds the keys can send it.
//
//   rtcp_flood_peer offer|answer        prints FLOOD_RTCP_COMPOUNDS=<n> once the flood is over
#include <chrono>
#include <string>
#include <vector>

#include "audio/connection_wait.hpp"
#include "audio/receiver.hpp"
#include "audio/sender.hpp"
#include "audio/track.hpp"
#include "console/console.hpp"
#include "console/role.hpp"
#include "main/exchange.hpp"
#include "peer/peer.hpp"
#include "platform/console.hpp"
#include "webrtc/runtime.hpp"

namespace {

using namespace std::chrono_literals;
constexpr auto kFloodFor = 3s;
constexpr int kCompoundsPerMillisecond = 5;
// The other side keeps its connection up until its own sender is done: about 2 s after ours.
constexpr auto kLinger = 3s;

// About 3.8 kB: five receiver reports of 31 blocks, as large as a compound gets.
std::vector<rtc::RtcpPacket> large_compound() {
  std::vector<rtc::RtcpPacket> packets;
  for (uint32_t r = 0; r < 5; ++r) {
    packets.emplace_back(rtc::ReceiverReport{0x13572468, std::vector<rtc::ReceptionReport>(31), {}});
  }
  return packets;
}

asio::awaitable<norvale::Outcome<void>> flood(norvale::Role role) {
  using norvale::fail;
  using norvale::SessionError;
  auto peer = co_await norvale::build_peer();
  if (!peer) co_return fail(peer.error());
  auto track = norvale::make_track();
  if (auto added = co_await peer->connection->add_track(track); !added) {
    co_return fail(SessionError::webrtc(added.error()));
  }
  if (auto exchanged = co_await norvale::exchange_descriptions(*peer, role); !exchanged) co_return exchanged;
  if (auto connected = co_await norvale::wait_connected(peer->connected); !connected) co_return connected;
  auto remote = co_await norvale::wait_remote_track(peer->remote_track_rx);
  if (!remote) co_return fail(remote.error());

  const auto no_pause = [](std::chrono::milliseconds) -> asio::awaitable<void> { co_return; };
  if (auto sent = co_await norvale::send_audio(track, no_pause); !sent) co_return sent;

  const auto compound = large_compound();
  uint64_t count = 0;
  for (const auto end = std::chrono::steady_clock::now() + kFloodFor; std::chrono::steady_clock::now() < end;) {
    for (int i = 0; i < kCompoundsPerMillisecond; ++i) {
      if (auto written = co_await peer->connection->write_rtcp(compound); !written) {
        co_return fail(SessionError::webrtc(written.error()));
      }
      ++count;
    }
    co_await norvale::sleep_for(1ms);
  }
  norvale::console::status("FLOOD_RTCP_COMPOUNDS", std::to_string(count));
  co_await norvale::sleep_for(std::chrono::duration_cast<std::chrono::milliseconds>(kLinger));
  if (auto closed = co_await peer->connection->close(); !closed) co_return fail(SessionError::webrtc(closed.error()));
  co_return norvale::Outcome<void>{};
}

}  // namespace

int main(int argc, char** argv) {
  norvale::console::prepare_streams();
  const auto arguments = platform::command_line_arguments(argc, argv);
  const auto role = norvale::select_role(arguments);
  if (!role) {
    norvale::console::error_line("usage: rtcp_flood_peer offer|answer");
    return 2;
  }
  rtc::Runtime runtime;
  const auto result = runtime.block_on(flood(*role));
  runtime.shutdown();
  if (!result) {
    norvale::console::error_line("Error: " + result.error().debug());
    return 1;
  }
  return 0;
}
