#include "rtc/media/interceptor.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rtc/media/ticker.hpp"

namespace rtc {
namespace {

using namespace std::chrono_literals;
using TimePoint = std::chrono::steady_clock::time_point;

// Writes every call it gets into a shared log, tagged with its name, and answers poll and
// on_incoming_rtcp with one Goodbye naming itself, so the order of outputs shows.
class Recorder final : public Interceptor {
 public:
  Recorder(std::string name, std::vector<std::string>& log, std::optional<TimePoint> deadline = std::nullopt,
           uint32_t ssrc = 0)
      : name_(std::move(name)), log_(log), deadline_(deadline), ssrc_(ssrc) {}

  void attach(const ChainContext& c) override { note("attach " + std::to_string(c.fallback_sender_ssrc)); }
  void bind_local_stream(const StreamInfo& i) override { note("bind_local " + std::to_string(i.ssrc)); }
  void unbind_local_stream(uint32_t ssrc) override { note("unbind_local " + std::to_string(ssrc)); }
  void bind_remote_stream(const StreamInfo& i) override { note("bind_remote " + std::to_string(i.ssrc)); }
  void unbind_remote_stream(uint32_t ssrc) override { note("unbind_remote " + std::to_string(ssrc)); }
  void on_outgoing_rtp(const RtpPacket& p, Instant) override {
    note("outgoing " + std::to_string(p.header.sequence_number));
  }
  void on_incoming_rtp(const RtpPacket& p, Instant) override {
    note("incoming " + std::to_string(p.header.sequence_number));
  }
  void on_incoming_rtcp(const std::vector<RtcpPacket>& packets, Instant, InterceptorOutput& out) override {
    note("rtcp " + std::to_string(packets.size()));
    out.rtcp.emplace_back(Goodbye{{ssrc_}, name_});
  }
  void poll(Instant, InterceptorOutput& out) override {
    note("poll");
    out.rtcp.emplace_back(Goodbye{{ssrc_}, name_});
  }
  std::optional<TimePoint> next_deadline() const override { return deadline_; }

 private:
  void note(const std::string& what) { log_.push_back(name_ + " " + what); }
  std::string name_;
  std::vector<std::string>& log_;
  std::optional<TimePoint> deadline_;
  uint32_t ssrc_;
};

std::vector<std::string> reasons(const InterceptorOutput& out) {
  std::vector<std::string> names;
  for (const auto& p : out.rtcp) names.push_back(std::get<Goodbye>(p).reason);
  return names;
}

class Chain : public ::testing::Test {
 protected:
  std::vector<std::string> log;
  InterceptorChain chain{ChainContext{42}};
  Instant now{};

  void add(const std::string& name, std::optional<TimePoint> deadline = std::nullopt) {
    chain.add(std::make_unique<Recorder>(name, log, deadline));
  }
};

TEST_F(Chain, ForwardsEveryCallToEachProcessorInOrder) {
  add("a");
  add("b");
  ASSERT_EQ(chain.size(), 2u);
  log.clear();
  StreamInfo info;
  info.ssrc = 5;
  RtpPacket packet;
  packet.header.sequence_number = 9;
  InterceptorOutput out;
  chain.bind_local_stream(info);
  chain.bind_remote_stream(info);
  chain.on_outgoing_rtp(packet, now);
  chain.on_incoming_rtp(packet, now);
  chain.on_incoming_rtcp({PictureLossIndication{}}, now, out);
  chain.poll(now, out);
  chain.unbind_local_stream(5);
  chain.unbind_remote_stream(5);
  EXPECT_EQ(log, (std::vector<std::string>{"a bind_local 5", "b bind_local 5", "a bind_remote 5", "b bind_remote 5",
                                           "a outgoing 9", "b outgoing 9", "a incoming 9", "b incoming 9", "a rtcp 1",
                                           "b rtcp 1", "a poll", "b poll", "a unbind_local 5", "b unbind_local 5",
                                           "a unbind_remote 5", "b unbind_remote 5"}));
  EXPECT_EQ(reasons(out), (std::vector<std::string>{"a", "b", "a", "b"}));
}

TEST_F(Chain, EachProcessorLearnsTheChainContextWhenAdded) {
  add("a");
  EXPECT_EQ(log, (std::vector<std::string>{"a attach 42"}));
  chain.add(nullptr);  // ignored
  EXPECT_EQ(chain.size(), 1u);

  // A chain inside a chain hands the outer context down.
  auto inner = std::make_unique<InterceptorChain>(ChainContext{7});
  inner->add(std::make_unique<Recorder>("inner", log));
  InterceptorChain outer{ChainContext{99}};
  outer.add(std::move(inner));
  EXPECT_EQ(log.back(), "inner attach 99");
}

TEST_F(Chain, NextDeadlineIsTheEarliestOfAll) {
  const TimePoint t0{};
  EXPECT_EQ(chain.next_deadline(), std::nullopt);
  add("idle");
  EXPECT_EQ(chain.next_deadline(), std::nullopt);
  add("late", t0 + 1s);
  add("early", t0 + 100ms);
  add("idle too");
  EXPECT_EQ(chain.next_deadline(), t0 + 100ms);
}

TEST(ChainFallbackSsrc, IsRandomNonzeroAndFixedPerChain) {
  InterceptorChain a;
  InterceptorChain b;
  EXPECT_NE(a.context().fallback_sender_ssrc, 0u);
  // Two independent draws agreeing would be a 1 in 2^32 event; three in a row means no randomness.
  InterceptorChain c;
  EXPECT_FALSE(a.context().fallback_sender_ssrc == b.context().fallback_sender_ssrc &&
               b.context().fallback_sender_ssrc == c.context().fallback_sender_ssrc);
}

TEST(Registry, BuildsAFreshChainFromTheFactoriesEachTime) {
  std::vector<std::string> log;
  int made = 0;
  InterceptorRegistry registry;
  registry.add([&] { return std::make_unique<Recorder>("first" + std::to_string(made++), log); });
  registry.add([&] { return std::make_unique<Recorder>("second", log); });
  registry.add([]() -> std::unique_ptr<Interceptor> { return nullptr; });
  EXPECT_EQ(registry.size(), 3u);

  InterceptorChain one = registry.build();
  InterceptorChain two = registry.build();
  EXPECT_EQ(one.size(), 2u);
  EXPECT_EQ(made, 2);
  InterceptorOutput out;
  two.poll(Instant{}, out);
  EXPECT_EQ(reasons(out), (std::vector<std::string>{"first1", "second"}));
  EXPECT_EQ(log.front(), "first0 attach " + std::to_string(one.context().fallback_sender_ssrc));
}

TEST(StreamInfoFeedback, MatchesTypeAndParameterExactly) {
  StreamInfo info;
  info.rtcp_feedback = {{"nack", "pli"}, {"transport-cc", ""}};
  EXPECT_FALSE(info.has_feedback("nack"));
  EXPECT_TRUE(info.has_feedback("nack", "pli"));
  EXPECT_TRUE(info.has_feedback("transport-cc"));
}

TEST(TickerCadence, KeepsItsGridAndSkipsMissedTicksWithoutABurst) {
  const TimePoint t0{};
  Ticker ticker(1s);
  EXPECT_FALSE(ticker.due(t0 + 10s));
  ticker.start(t0);
  ticker.start(t0 + 500ms);  // already running: unchanged
  EXPECT_EQ(ticker.next(), t0 + 1s);
  EXPECT_FALSE(ticker.due(t0 + 999ms));
  EXPECT_TRUE(ticker.due(t0 + 1s));
  ticker.advance(t0 + 1100ms);  // served a little late: grid kept
  EXPECT_EQ(ticker.next(), t0 + 2s);
  ticker.advance(t0 + 4500ms);  // fell far behind: one interval from now
  EXPECT_EQ(ticker.next(), t0 + 5500ms);
  ticker.stop();
  EXPECT_EQ(ticker.next(), std::nullopt);
}

}  // namespace
}  // namespace rtc
