#include "rtc/transport/ice_transport.hpp"

#include "rtc/transport/glib_owners.hpp"
#include "rtc/transport/glib_quiet.hpp"
#include "rtc/transport/ice_candidate.hpp"
#include "rtc/transport/main_loop_thread.hpp"

#include <nice/agent.h>

#include <atomic>
#include <utility>

namespace rtc {
namespace {

constexpr guint kComponent = 1;

// Server-reflexive discovery against a STUN server that drops everything: libnice 0.1.21's
// defaults (500 ms, 3) give up after 3 requests and about 2 s; 100 ms and 5 send 5 requests and
// still end within about 2 s, so a lossy path gets more tries in the same time. The count also
// bounds each connectivity check, whose first timeout libnice derives from the pacing timer.
constexpr guint kStunInitialTimeoutMs = 100;
constexpr guint kStunMaxRetransmissions = 5;
constexpr guint kStunReliableTimeoutMs = 1500;
// Connectivity checks start as soon as a side applies both descriptions, but the peer's side may
// start only when the person has carried the file over, up to a minute later. Checks that keep
// being retransmitted all that time keep the path through this side's NAT open, so the peer's
// first check gets through whenever it comes.
constexpr guint kCheckMaxRetransmissions = 12;

IceState map_component_state(guint state) {
  switch (state) {
    case NICE_COMPONENT_STATE_DISCONNECTED: return IceState::Disconnected;
    case NICE_COMPONENT_STATE_GATHERING: return IceState::New;
    case NICE_COMPONENT_STATE_CONNECTING: return IceState::Checking;
    case NICE_COMPONENT_STATE_CONNECTED: return IceState::Connected;
    case NICE_COMPONENT_STATE_READY: return IceState::Connected;
    case NICE_COMPONENT_STATE_FAILED: return IceState::Failed;
    default: return IceState::Failed;
  }
}

std::string endpoint_text(const asio::ip::udp::endpoint& endpoint) {
  return quote(endpoint.address().to_string() + ":" + std::to_string(endpoint.port()));
}

Status check_config(const IceConfig& config) {
  if (config.bind_addresses.empty()) {
    // libnice would fall back to every interface of the machine.
    return fail(Error::wrapped("IceConfigInvalid", "no bind address"));
  }
  unsigned short port = 0;
  for (const auto& bind : config.bind_addresses) {
    if (bind.address().is_unspecified()) {
      return fail(Error::named("IceConfigInvalid",
                               {{"bind_address", endpoint_text(bind)},
                                {"reason", quote("unspecified address")}}));
    }
    if (bind.port() != 0 && port != 0 && bind.port() != port) {
      // libnice takes one port range per component, not one per address.
      return fail(Error::named("IceConfigInvalid",
                               {{"bind_address", endpoint_text(bind)},
                                {"reason", quote("ports differ between bind addresses")}}));
    }
    if (bind.port() != 0) port = bind.port();
  }
  if (config.stun_server &&
      (config.stun_server->address().is_unspecified() || config.stun_server->port() == 0)) {
    return fail(Error::named("IceConfigInvalid", {{"stun_server", endpoint_text(*config.stun_server)},
                                                  {"reason", quote("no address or port")}}));
  }
  return {};
}

}  // namespace

std::string_view to_string(IceState state) {
  switch (state) {
    case IceState::New: return "new";
    case IceState::Checking: return "checking";
    case IceState::Connected: return "connected";
    case IceState::Completed: return "completed";
    case IceState::Failed: return "failed";
    case IceState::Disconnected: return "disconnected";
    case IceState::Closed: return "closed";
  }
  return "unknown";
}

namespace detail {

// The only part of the transport the agent thread may reach: it copies what libnice hands over
// and posts it to the strand, where `closed` decides whether the owner still hears of it.
struct IceEventSink : std::enable_shared_from_this<IceEventSink> {
  IceEventSink(asio::strand<asio::any_io_executor> s, IceTransport::Events e)
      : strand(std::move(s)), events(std::move(e)) {}

  template <class F>
  void post(F deliver) {
    asio::post(strand, [self = shared_from_this(), deliver = std::move(deliver)]() mutable {
      if (!self->closed.load()) deliver(*self);
    });
  }

  asio::strand<asio::any_io_executor> strand;
  IceTransport::Events events;
  std::atomic<bool> closed{false};
  IceState state = IceState::New;  // touched on the strand only
};

struct IceAgent {
  IceAgent() = default;
  IceAgent(const IceAgent&) = delete;
  IceAgent& operator=(const IceAgent&) = delete;
  ~IceAgent() {
    // The thread stops first, so nothing of libnice runs while the agent is disposed.
    if (loop) loop->stop();
    nice.reset();
    loop.reset();
  }

  std::unique_ptr<MainLoopThread> loop;
  glib::ObjectPtr<NiceAgent> nice;
  guint stream_id = 0;
};

}  // namespace detail

namespace {

using detail::IceEventSink;

IceEventSink& sink_of(gpointer data) { return *static_cast<IceEventSink*>(data); }

void on_new_candidate(NiceAgent* agent, NiceCandidate* candidate, gpointer data) {
  // A local peer-reflexive candidate is learnt during checks; the peer learns it the same way,
  // so there is nothing to signal.
  if (candidate->type == NICE_CANDIDATE_TYPE_PEER_REFLEXIVE) return;
  glib::CharsPtr line(nice_agent_generate_local_candidate_sdp(agent, candidate));
  if (!line) return;
  std::string value = candidate_value_from_sdp_line(line.get());
  sink_of(data).post([value = std::move(value)](IceEventSink& sink) mutable {
    if (sink.events.on_local_candidate) sink.events.on_local_candidate(std::move(value));
  });
}

void on_gathering_done(NiceAgent*, guint, gpointer data) {
  sink_of(data).post([](IceEventSink& sink) {
    if (sink.events.on_gathering_done) sink.events.on_gathering_done();
  });
}

void on_component_state(NiceAgent*, guint, guint component, guint state, gpointer data) {
  if (component != kComponent) return;
  const IceState mapped = map_component_state(state);
  sink_of(data).post([mapped](IceEventSink& sink) {
    if (sink.state == mapped) return;  // CONNECTED then READY are both "connected"
    sink.state = mapped;
    if (sink.events.on_state) sink.events.on_state(mapped);
  });
}

void on_receive(NiceAgent*, guint, guint, guint length, gchar* buffer, gpointer data) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(buffer);
  std::vector<uint8_t> datagram(bytes, bytes + length);
  sink_of(data).post([datagram = std::move(datagram)](IceEventSink& sink) mutable {
    if (sink.events.on_data) sink.events.on_data(std::move(datagram));
  });
}

}  // namespace

Result<std::unique_ptr<IceTransport>> IceTransport::create(asio::strand<asio::any_io_executor> strand,
                                                           IceConfig config, Events events) {
  if (auto ok = check_config(config); !ok) return fail(ok.error());
  silence_glib_output();
  // Made before the agent, so that on every early return the agent, whose signals point at the
  // sink, goes first.
  auto sink = std::make_shared<IceEventSink>(std::move(strand), std::move(events));

  auto loop = MainLoopThread::start();
  if (!loop) return fail(loop.error());

  auto agent = std::make_unique<detail::IceAgent>();
  agent->loop = std::move(*loop);
  const auto options = config.nomination == IceNomination::Regular
                           ? NICE_AGENT_OPTION_REGULAR_NOMINATION
                           : NICE_AGENT_OPTION_NONE;
  agent->nice.reset(
      nice_agent_new_full(agent->loop->context(), NICE_COMPATIBILITY_RFC5245, options));
  if (!agent->nice) return fail(Error::wrapped("IceAgentFailed", "nice_agent_new_full"));
  NiceAgent* nice = agent->nice.get();

  // No UPnP (it multicasts discovery requests), no ICE-TCP; consent freshness stays off because
  // libnice's expiry was seen dropping live sessions long before RFC 7675's 30 s.
  g_object_set(nice, "upnp", FALSE, "ice-tcp", FALSE, "ice-udp", TRUE, "controlling-mode",
               config.controlling ? TRUE : FALSE, "stun-max-retransmissions",
               kStunMaxRetransmissions, "stun-initial-timeout", kStunInitialTimeoutMs,
               "stun-reliable-timeout", kStunReliableTimeoutMs, nullptr);
  if (config.stun_server) {
    const std::string ip = config.stun_server->address().to_string();
    g_object_set(nice, "stun-server", ip.c_str(), "stun-server-port",
                 static_cast<guint>(config.stun_server->port()), nullptr);
  }

  agent->stream_id = nice_agent_add_stream(nice, 1);
  if (agent->stream_id == 0) return fail(Error::wrapped("IceAgentFailed", "nice_agent_add_stream"));

  guint port = 0;
  for (const auto& bind : config.bind_addresses) {
    NiceAddress address;
    nice_address_init(&address);
    if (!nice_address_set_from_string(&address, bind.address().to_string().c_str()) ||
        !nice_agent_add_local_address(nice, &address)) {
      return fail(Error::named("IceAgentFailed", {{"call", quote("nice_agent_add_local_address")},
                                                  {"bind_address", endpoint_text(bind)}}));
    }
    if (bind.port() != 0) port = bind.port();
  }
  if (port != 0) nice_agent_set_port_range(nice, agent->stream_id, kComponent, port, port);

  gpointer data = sink.get();
  g_signal_connect(nice, "new-candidate-full", G_CALLBACK(on_new_candidate), data);
  g_signal_connect(nice, "candidate-gathering-done", G_CALLBACK(on_gathering_done), data);
  g_signal_connect(nice, "component-state-changed", G_CALLBACK(on_component_state), data);
  if (!nice_agent_attach_recv(nice, agent->stream_id, kComponent, agent->loop->context(),
                              on_receive, data)) {
    return fail(Error::wrapped("IceAgentFailed", "nice_agent_attach_recv"));
  }
  return std::unique_ptr<IceTransport>(new IceTransport(std::move(sink), std::move(agent)));
}

IceTransport::IceTransport(std::shared_ptr<detail::IceEventSink> sink,
                           std::unique_ptr<detail::IceAgent> agent)
    : sink_(std::move(sink)), agent_(std::move(agent)) {}

IceTransport::~IceTransport() { close(); }

IceCredentials IceTransport::local_credentials() const {
  if (!agent_) return {};
  gchar* ufrag = nullptr;
  gchar* pwd = nullptr;
  nice_agent_get_local_credentials(agent_->nice.get(), agent_->stream_id, &ufrag, &pwd);
  glib::CharsPtr owned_ufrag(ufrag);
  glib::CharsPtr owned_pwd(pwd);
  return {ufrag ? ufrag : "", pwd ? pwd : ""};
}

Status IceTransport::gather() {
  if (!agent_) return fail(Error::wrapped("IceClosed", "gather"));
  if (gathering_started_) return fail(Error::wrapped("IceAlreadyGathering", "gather"));
  gathering_started_ = true;
  if (!nice_agent_gather_candidates(agent_->nice.get(), agent_->stream_id)) {
    return fail(Error::wrapped("IceGatheringFailed", "nice_agent_gather_candidates"));
  }
  return {};
}

Status IceTransport::set_remote(IceCredentials remote,
                                const std::vector<std::string>& candidate_values) {
  if (!agent_) return fail(Error::wrapped("IceClosed", "set_remote"));
  if (!gathering_started_) return fail(Error::wrapped("IceNotGathering", "set_remote"));
  if (remote_set_) return fail(Error::wrapped("IceRemoteAlreadySet", "set_remote"));
  if (remote.ufrag.empty() || remote.pwd.empty()) {
    return fail(Error::named("IceRemoteCredentialsInvalid",
                             {{"ufrag", quote(remote.ufrag)}, {"pwd_length",
                                                              std::to_string(remote.pwd.size())}}));
  }
  if (!nice_agent_set_remote_credentials(agent_->nice.get(), agent_->stream_id,
                                         remote.ufrag.c_str(), remote.pwd.c_str())) {
    return fail(Error::wrapped("IceAgentFailed", "nice_agent_set_remote_credentials"));
  }
  g_object_set(agent_->nice.get(), "stun-max-retransmissions", kCheckMaxRetransmissions, nullptr);
  remote_set_ = true;
  for (const auto& value : candidate_values) {
    // A candidate this stack cannot read must not keep the others from being tried.
    (void)add_screened(value, /*strict=*/false);
  }
  return {};
}

void IceTransport::set_controlling(bool controlling) {
  if (agent_) g_object_set(agent_->nice.get(), "controlling-mode", controlling ? TRUE : FALSE, nullptr);
}

Status IceTransport::add_remote_candidate(const std::string& candidate_value) {
  if (!agent_) return fail(Error::wrapped("IceClosed", "add_remote_candidate"));
  if (!gathering_started_) return fail(Error::wrapped("IceNotGathering", "add_remote_candidate"));
  return add_screened(candidate_value, /*strict=*/true);
}

Status IceTransport::add_screened(const std::string& candidate_value, bool strict) {
  auto screened = screen_remote_candidate(candidate_value);
  if (!screened) return strict ? fail(screened.error()) : Status{};
  if (screened->verdict != CandidateVerdict::Use) return {};

  NiceAgent* nice = agent_->nice.get();
  NiceCandidate* candidate =
      nice_agent_parse_remote_candidate_sdp(nice, agent_->stream_id, screened->sdp_line.c_str());
  if (!candidate) {
    return fail(Error::named("IceCandidateMalformed", {{"candidate", quote(candidate_value)},
                                                       {"reason", quote("rejected by libnice")}}));
  }
  GSList* list = g_slist_append(nullptr, candidate);
  const int added = nice_agent_set_remote_candidates(nice, agent_->stream_id, kComponent, list);
  g_slist_free_full(list, reinterpret_cast<GDestroyNotify>(nice_candidate_free));
  if (added < 1) {
    return fail(Error::named("IceCandidateRejected", {{"candidate", quote(candidate_value)}}));
  }
  return {};
}

Status IceTransport::send(std::span<const uint8_t> datagram) {
  if (!agent_) return fail(Error::wrapped("IceClosed", "send"));
  if (datagram.empty()) return fail(Error::wrapped("IceSendFailed", "empty datagram"));
  const gint sent = nice_agent_send(agent_->nice.get(), agent_->stream_id, kComponent,
                                    static_cast<guint>(datagram.size()),
                                    reinterpret_cast<const gchar*>(datagram.data()));
  if (sent < 0) {
    return fail(Error::named("IceSendFailed", {{"bytes", std::to_string(datagram.size())},
                                               {"reason", quote("no selected pair")}}));
  }
  return {};
}

void IceTransport::close() {
  if (!agent_) return;
  sink_->closed.store(true);
  agent_.reset();
}

}  // namespace rtc
