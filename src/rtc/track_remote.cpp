#include "rtc/track_remote.hpp"

#include <asio/experimental/as_tuple.hpp>

namespace rtc {

namespace {
// Far more than a run ever queues (100 packets and their reports) while still bounding memory
// if nobody reads.
constexpr std::size_t kEventCapacity = 1 << 16;
}  // namespace

TrackRemote::TrackRemote(Strand strand, std::string id, std::string stream_id, std::optional<uint32_t> ssrc)
    : strand_(std::move(strand)), id_(std::move(id)), stream_id_(std::move(stream_id)), ssrc_(ssrc),
      wake_(strand_, asio::steady_timer::time_point::max()) {}

void TrackRemote::push(TrackEvent event) {
  if (closed_ || events_.size() >= kEventCapacity) return;
  events_.push_back(std::move(event));
  wake_.cancel();
}

void TrackRemote::close() {
  if (closed_) return;
  closed_ = true;
  wake_.cancel();
}

asio::awaitable<std::optional<TrackEvent>> TrackRemote::next_event() {
  auto wait = asio::co_spawn(strand_, next_on_strand(), asio::use_awaitable);
  co_return co_await std::move(wait);
}

asio::awaitable<std::optional<TrackEvent>> TrackRemote::next_on_strand() {
  // Taken only here, after the wait: a cancelled wait leaves the queue as it was.
  while (events_.empty() && !closed_) {
    wake_.expires_at(asio::steady_timer::time_point::max());
    auto [ec] = co_await wake_.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    // The timer only ends early: by a push or close (plain cancel), or because the reader's
    // own wait was cancelled, which must end this wait too.
    auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none) throw asio::system_error(asio::error::operation_aborted);
    (void)ec;
  }
  if (events_.empty()) co_return std::nullopt;
  auto event = std::move(events_.front());
  events_.pop_front();
  co_return event;
}

}  // namespace rtc
