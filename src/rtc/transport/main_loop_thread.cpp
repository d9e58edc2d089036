#include "rtc/transport/main_loop_thread.hpp"

#include <system_error>

namespace rtc {

Result<std::unique_ptr<MainLoopThread>> MainLoopThread::start() {
  std::unique_ptr<MainLoopThread> self(new MainLoopThread());
  self->context_.reset(g_main_context_new());
  self->loop_.reset(g_main_loop_new(self->context_.get(), FALSE));
  try {
    self->thread_ = std::thread([context = self->context_.get(), loop = self->loop_.get()] {
      g_main_context_push_thread_default(context);
      g_main_loop_run(loop);
      g_main_context_pop_thread_default(context);
    });
  } catch (const std::system_error& e) {
    return fail(Error::wrapped("GlibLoopThreadFailed", e.what()));
  }
  return self;
}

MainLoopThread::~MainLoopThread() { stop(); }

void MainLoopThread::stop() {
  if (!thread_.joinable()) return;
  // The quit travels as a source on the loop's own context: a plain g_main_loop_quit issued
  // before the thread reached g_main_loop_run would be forgotten and the join would hang.
  GSource* quit = g_idle_source_new();
  g_source_set_priority(quit, G_PRIORITY_HIGH);
  g_source_set_callback(
      quit,
      [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      loop_.get(), nullptr);
  g_source_attach(quit, context_.get());
  g_source_unref(quit);
  thread_.join();
}

}  // namespace rtc
