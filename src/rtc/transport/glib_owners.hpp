#pragma once
// Owners of the GLib handles the ICE transport uses: one reference each, released once.
#include <glib-object.h>
#include <glib.h>

#include <memory>

namespace rtc::glib {

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using ObjectPtr = std::unique_ptr<T, ObjectUnref>;

struct MainContextUnref {
  void operator()(GMainContext* context) const { g_main_context_unref(context); }
};
using MainContextPtr = std::unique_ptr<GMainContext, MainContextUnref>;

struct MainLoopUnref {
  void operator()(GMainLoop* loop) const { g_main_loop_unref(loop); }
};
using MainLoopPtr = std::unique_ptr<GMainLoop, MainLoopUnref>;

struct Free {
  void operator()(gpointer memory) const { g_free(memory); }
};
using CharsPtr = std::unique_ptr<gchar, Free>;

}  // namespace rtc::glib
