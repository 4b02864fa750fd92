#include "capture/foreground_x11.h"

#include "base/environment.h"

#include <dlfcn.h>
#include <mutex>

namespace sys {

namespace {

// The few Xlib types and calls used, from its published C interface.
struct XDisplay;
using XWindow = unsigned long;
using XAtom = unsigned long;
struct XErrorEvent;
using XErrorHandler = int (*)(XDisplay*, XErrorEvent*);
// Window managers set these as WINDOW and CARDINAL; any 32-bit type is taken.
constexpr XAtom ANY_PROPERTY_TYPE = 0;
constexpr int X_SUCCESS = 0;

struct Xlib {
    XDisplay* (*XOpenDisplay)(const char*);
    XWindow (*XDefaultRootWindow)(XDisplay*);
    XAtom (*XInternAtom)(XDisplay*, const char*, int);
    int (*XGetWindowProperty)(XDisplay*, XWindow, XAtom, long, long, int, XAtom, XAtom*, int*, unsigned long*,
                              unsigned long*, unsigned char**);
    int (*XFree)(void*);
    XErrorHandler (*XSetErrorHandler)(XErrorHandler);
};

// A window that closes while we ask about it answers with an X error, whose
// default handler would end the process.
int ignore_error(XDisplay*, XErrorEvent*) { return 0; }

template <class Function>
bool bind(void* library, const char* name, Function& slot) {
    slot = reinterpret_cast<Function>(dlsym(library, name));
    return slot != nullptr;
}

const Xlib* load_xlib() {
    static const Xlib* loaded = []() -> const Xlib* {
        void* library = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) return nullptr;
        static Xlib x{};
        if (!bind(library, "XOpenDisplay", x.XOpenDisplay) || !bind(library, "XDefaultRootWindow", x.XDefaultRootWindow) ||
            !bind(library, "XInternAtom", x.XInternAtom) || !bind(library, "XGetWindowProperty", x.XGetWindowProperty) ||
            !bind(library, "XFree", x.XFree) || !bind(library, "XSetErrorHandler", x.XSetErrorHandler)) {
            return nullptr;
        }
        return &x;
    }();
    return loaded;
}

// The first 32-bit item of a window property.
std::optional<unsigned long> first_item(const Xlib& x, XDisplay* display, XWindow window, XAtom property) {
    XAtom actual_type = 0;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (x.XGetWindowProperty(display, window, property, 0, 1, 0, ANY_PROPERTY_TYPE, &actual_type, &format, &items, &after,
                             &data) != X_SUCCESS) {
        return std::nullopt;
    }
    std::optional<unsigned long> value;
    // Xlib hands 32-bit items over as longs.
    if (data != nullptr && actual_type != 0 && format == 32 && items >= 1) {
        value = *reinterpret_cast<unsigned long*>(data);
    }
    if (data != nullptr) x.XFree(data);
    return value;
}

struct Connection {
    std::mutex lock;
    XDisplay* display = nullptr;
    XAtom active = 0;
    XAtom pid = 0;
};

}  // namespace

std::optional<uint32_t> x11_foreground_pid() {
    const std::optional<std::string> name = environment_variable("DISPLAY");
    if (!name || name->empty()) return std::nullopt;
    const Xlib* x = load_xlib();
    if (x == nullptr) return std::nullopt;
    // One connection for the process, kept open; callers come from the UI
    // thread and the MIDI callback.
    static Connection connection;
    const std::lock_guard guard(connection.lock);
    if (connection.display == nullptr) {
        connection.display = x->XOpenDisplay(nullptr);
        if (connection.display == nullptr) return std::nullopt;
        x->XSetErrorHandler(ignore_error);
        connection.active = x->XInternAtom(connection.display, "_NET_ACTIVE_WINDOW", 0);
        connection.pid = x->XInternAtom(connection.display, "_NET_WM_PID", 0);
    }
    XDisplay* display = connection.display;
    const auto window = first_item(*x, display, x->XDefaultRootWindow(display), connection.active);
    if (!window || *window == 0) return std::nullopt;
    const auto pid = first_item(*x, display, *window, connection.pid);
    if (!pid || *pid == 0 || *pid > UINT32_MAX) return std::nullopt;
    return static_cast<uint32_t>(*pid);
}

}  // namespace sys
