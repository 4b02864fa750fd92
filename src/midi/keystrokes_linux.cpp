// Keystrokes through the XTest extension on a display connection of our own.
// libX11 and libXtst are loaded when the first key is sent, so that the
// program runs its console modes on a machine without X.

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <dlfcn.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstdlib>
#include <mutex>
#include <string>

#include "midi/keystrokes.h"

namespace midi {

namespace {

struct XLibrary {
    void* x11 = nullptr;
    void* xtst = nullptr;
    decltype(&XOpenDisplay) open_display = nullptr;
    decltype(&XCloseDisplay) close_display = nullptr;
    decltype(&XFlush) flush = nullptr;
    decltype(&XConnectionNumber) connection_number = nullptr;
    decltype(&XTestQueryExtension) query_extension = nullptr;
    decltype(&XTestFakeKeyEvent) fake_key_event = nullptr;

    bool load() {
        x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        xtst = dlopen("libXtst.so.6", RTLD_NOW | RTLD_LOCAL);
        if (x11 == nullptr || xtst == nullptr) return false;
        open_display = reinterpret_cast<decltype(open_display)>(dlsym(x11, "XOpenDisplay"));
        close_display = reinterpret_cast<decltype(close_display)>(dlsym(x11, "XCloseDisplay"));
        flush = reinterpret_cast<decltype(flush)>(dlsym(x11, "XFlush"));
        connection_number = reinterpret_cast<decltype(connection_number)>(dlsym(x11, "XConnectionNumber"));
        query_extension =
            reinterpret_cast<decltype(query_extension)>(dlsym(xtst, "XTestQueryExtension"));
        fake_key_event = reinterpret_cast<decltype(fake_key_event)>(dlsym(xtst, "XTestFakeKeyEvent"));
        return open_display && close_display && flush && connection_number && query_extension &&
               fake_key_event;
    }
};

// evdev keycodes are the PC scan codes shifted by 8.
constexpr unsigned EVDEV_OFFSET = 8;

class XTestKeyOutput final : public KeyOutput {
public:
    void send_scan_code(uint8_t scan_code, KeyDirection direction) override {
        std::lock_guard lock(mutex_);
        Display* display = connection();
        if (display == nullptr) return;
        lib_.fake_key_event(display, scan_code + EVDEV_OFFSET, direction == KeyDirection::Down ? True : False,
                            CurrentTime);
        lib_.flush(display);
    }

    bool available() {
        std::lock_guard lock(mutex_);
        return connection() != nullptr;
    }

private:
    // Whether the server is still there. Xlib ends the process on any I/O
    // error of a connection, so a connection whose server went away is never
    // written to or closed again, only dropped.
    bool server_alive() {
        pollfd p{lib_.connection_number(display_), POLLIN, 0};
        if (poll(&p, 1, 0) < 0) return false;
        if ((p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return false;
        if ((p.revents & POLLIN) != 0) {
            char byte = 0;
            return recv(p.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) != 0;
        }
        return true;
    }

    // The connection for the current DISPLAY; a failed attempt is not
    // repeated until DISPLAY names another server.
    Display* connection() {
        const char* name = std::getenv("DISPLAY");
        const std::string wanted = name != nullptr ? name : "";
        if (display_ != nullptr && !server_alive()) {
            display_ = nullptr;
            attempted_ = false;
        }
        if (attempted_ && wanted == display_name_) return display_;
        if (display_ != nullptr) lib_.close_display(display_);
        display_ = nullptr;
        attempted_ = true;
        display_name_ = wanted;
        if (wanted.empty()) return nullptr;
        if (!loaded_) loaded_ = lib_.load() ? 1 : -1;
        if (loaded_ < 0) return nullptr;
        display_ = lib_.open_display(wanted.c_str());
        if (display_ == nullptr) return nullptr;
        int event_base = 0, error_base = 0, major = 0, minor = 0;
        if (!lib_.query_extension(display_, &event_base, &error_base, &major, &minor)) {
            lib_.close_display(display_);
            display_ = nullptr;
        }
        return display_;
    }

    std::mutex mutex_;
    XLibrary lib_;
    int loaded_ = 0;  // 0 not tried, 1 loaded, -1 missing
    bool attempted_ = false;
    std::string display_name_;
    Display* display_ = nullptr;
};

XTestKeyOutput& xtest_output() {
    static XTestKeyOutput output;
    return output;
}

}  // namespace

KeyOutput& system_key_output() { return xtest_output(); }

bool can_send_keys() { return xtest_output().available(); }

}  // namespace midi
