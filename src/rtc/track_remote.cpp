#include "rtc/track_remote.hpp"

#include <asio/experimental/as_tuple.hpp>

namespace rtc {

namespace {
// Far more than a run ever queues (100 packets and their reports) while still bounding memory
// if nobody reads.
constexpr std::size_t kEventCapacity = 1 << 16;
}  // namespace

TrackRemote::TrackRemote(Strand strand, std::string id, std::string stream_id, std::optional<uint32_t> ssrc)
    : strand_(std::move(strand)),
      id_(std::move(id)),
      stream_id_(std::move(stream_id)),
      ssrc_(ssrc),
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
  auto wait = asio::co_spawn(strand_, next_on_strand(Clock::time_point::max()), asio::use_awaitable);
  auto next = co_await std::move(wait);
  co_return std::move(*next);  // no deadline, so never timed out
}

asio::awaitable<std::expected<std::optional<TrackEvent>, TrackRemote::TimedOut>> TrackRemote::next_event_until(
    Clock::time_point deadline) {
  auto wait = asio::co_spawn(strand_, next_on_strand(deadline), asio::use_awaitable);
  co_return co_await std::move(wait);
}

asio::awaitable<std::expected<std::optional<TrackEvent>, TrackRemote::TimedOut>> TrackRemote::next_on_strand(
    Clock::time_point deadline) {
  // Taken only here, after the wait: a cancelled or timed-out wait leaves the queue as it was.
  while (events_.empty() && !closed_) {
    if (Clock::now() >= deadline) co_return std::unexpected(TimedOut{});
    wake_.expires_at(deadline);
    auto [ec] = co_await wake_.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    // The timer ends early by a push or close (plain cancel), or because the reader's own wait
    // was cancelled, which must end this wait too. Otherwise it reached the deadline, which the
    // loop's test sees unless an event arrived in the meantime.
    auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none) throw asio::system_error(asio::error::operation_aborted);
    (void)ec;
  }
  if (events_.empty()) co_return std::optional<TrackEvent>{};
  auto event = std::move(events_.front());
  events_.pop_front();
  co_return std::optional<TrackEvent>{std::move(event)};
}

}  // namespace rtc
