// Program entry: start the runtime, run the session on it, stop it, then report.
#include <exception>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "console/console.hpp"
#include "main/session_flow.hpp"
#include "platform/console.hpp"
#include "session/session_error.hpp"
#include "webrtc/runtime.hpp"

namespace {

// The exit status of a run whose runtime could not start; a run that failed on the way gives 1.
constexpr int kRuntimeStartFailed = 101;

std::string describe_start_failure(const std::exception& e) {
  if (const auto* system = dynamic_cast<const std::system_error*>(&e)) {
    return norvale::SessionError::os(system->code().value()).debug();
  }
  return norvale::SessionError::custom(e.what()).debug();
}

}  // namespace

int main(int argc, char** argv) {
  norvale::console::prepare_streams();

  std::optional<rtc::Runtime> runtime;
  try {
    runtime.emplace();
  } catch (const std::exception& e) {
    norvale::console::error_line("Failed building the Runtime: " + describe_start_failure(e));
    return kRuntimeStartFailed;
  }

  auto arguments = platform::command_line_arguments(argc, argv);
  norvale::Outcome<void> result;
  try {
    result = runtime->block_on(norvale::run_session(std::move(arguments)));
  } catch (...) {
    // The flow returns its errors as values; anything thrown is a fault of the flow's own task.
    result = norvale::fail(norvale::SessionError::task({rtc::describe_task_failure(std::current_exception())}));
  }
  runtime->shutdown();

  if (!result) {
    norvale::console::error_line("Error: " + result.error().debug());
    return 1;
  }
  return 0;
}
