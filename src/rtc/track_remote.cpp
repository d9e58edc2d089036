#include "rtc/track_remote.hpp"

namespace rtc {

namespace {
// Far more than a run ever queues (100 packets and their reports) while still bounding memory
// if nobody reads.
constexpr std::size_t kEventCapacity = 1 << 16;
}  // namespace

TrackRemote::TrackRemote(asio::any_io_executor executor, std::string id, std::string stream_id,
                         std::optional<uint32_t> ssrc)
    : id_(std::move(id)), stream_id_(std::move(stream_id)), ssrc_(ssrc),
      events_(std::move(executor), kEventCapacity) {}

void TrackRemote::push(TrackEvent event) {
  if (closed_) return;
  events_.try_send(asio::error_code{}, Item{std::move(event)});
}

void TrackRemote::close() {
  if (closed_) return;
  closed_ = true;
  // A marker, not channel close: events already queued are still delivered in order first.
  if (!events_.try_send(asio::error_code{}, Item{Closed{}})) events_.close();
}

asio::awaitable<std::optional<TrackEvent>> TrackRemote::next_event() {
  if (reader_closed_) co_return std::nullopt;
  auto [ec, item] = co_await events_.async_receive(asio::experimental::as_tuple(asio::use_awaitable));
  // A cancelled wait (a time limit that ran out) is not the end of the stream.
  if (ec == asio::error::operation_aborted || ec == asio::experimental::error::channel_cancelled) {
    throw asio::system_error(ec);
  }
  if (ec || std::holds_alternative<Closed>(item)) {
    reader_closed_ = true;
    co_return std::nullopt;
  }
  co_return std::move(std::get<TrackEvent>(item));
}

}  // namespace rtc
