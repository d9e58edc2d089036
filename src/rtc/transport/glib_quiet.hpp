#pragma once
// GLib and libnice write their messages to the terminal by default; the terminal belongs to the
// program above this stack, so every GLib message is dropped, process-wide.

namespace rtc {

// Installs GLib log, print and printerr handlers that drop everything and turns libnice's own
// debug output off. Safe to call any number of times from any thread; only the first call acts.
void silence_glib_output();

}  // namespace rtc
