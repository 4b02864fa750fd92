#pragma once
// The process that owns the active window of the X display named in
// $DISPLAY, from the window manager's _NET_ACTIVE_WINDOW and the window's
// _NET_WM_PID. The X library is loaded at run time, so that every console
// mode runs on a machine without a display.

#include <cstdint>
#include <optional>

namespace sys {

// None without a display, without a window manager that says, or without a
// process id on the window.
std::optional<uint32_t> x11_foreground_pid();

}  // namespace sys
