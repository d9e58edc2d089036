#pragma once
// A thread of its own running a GMainLoop on a private GMainContext, so that libnice's sockets
// and timers never depend on anyone else iterating the process's default context.
#include "rtc/base/error.hpp"
#include "rtc/transport/glib_owners.hpp"

#include <memory>
#include <thread>

namespace rtc {

class MainLoopThread {
 public:
  static Result<std::unique_ptr<MainLoopThread>> start();
  ~MainLoopThread();
  MainLoopThread(const MainLoopThread&) = delete;
  MainLoopThread& operator=(const MainLoopThread&) = delete;

  GMainContext* context() const { return context_.get(); }

  // Quits the loop and joins the thread. Harmless twice; must not be called from the loop thread.
  void stop();

 private:
  MainLoopThread() = default;

  glib::MainContextPtr context_;
  glib::MainLoopPtr loop_;
  std::thread thread_;
};

}  // namespace rtc
