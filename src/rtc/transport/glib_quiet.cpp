#include "rtc/transport/glib_quiet.hpp"

#include <glib.h>
#include <nice/debug.h>

#include <mutex>

namespace rtc {
namespace {

GLogWriterOutput drop_structured(GLogLevelFlags, const GLogField*, gsize, gpointer) {
  return G_LOG_WRITER_HANDLED;
}

void drop_message(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

void drop_print(const gchar*) {}

}  // namespace

void silence_glib_output() {
  static std::once_flag once;
  std::call_once(once, [] {
    // GLib aborts if the writer is set twice, hence the once-flag around all of it.
    g_log_set_writer_func(drop_structured, nullptr, nullptr);
    g_log_set_default_handler(drop_message, nullptr);
    g_set_print_handler(drop_print);
    g_set_printerr_handler(drop_print);
    nice_debug_disable(TRUE);
  });
}

}  // namespace rtc
