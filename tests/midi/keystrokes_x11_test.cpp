// send_game_key through XTest into a small window on a private Xvfb server:
// the window receives the key codes of the scan codes (evdev: + 8).

#if !defined(_WIN32)

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "midi/keystrokes.h"
#include "tools/test_env.h"
#include "tools/x_server.h"

// Last: Xlib's macros (None, Bool, Status) clash with names in gtest.
#include <X11/Xlib.h>


namespace {

using test_support::PrivateXServer;
using test_support::xvfb_installed;

struct KeyEventSeen {
    bool press;
    unsigned keycode;
    bool operator==(const KeyEventSeen&) const = default;
};

void PrintTo(const KeyEventSeen& k, std::ostream* os) {
    *os << (k.press ? "press " : "release ") << k.keycode;
}

TEST(X11Keystrokes, SendGameKeyReachesTheFocusedWindow) {
    if (!xvfb_installed()) GTEST_SKIP() << "Xvfb is not installed";
    PrivateXServer server;
    ASSERT_TRUE(server.started());
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not report its display";
    test_support::ScopedEnv display_env("DISPLAY", server.display());

    Display* display = XOpenDisplay(server.display().c_str());
    ASSERT_NE(display, nullptr);
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 100, 100, 0, 0, 0);
    XSelectInput(display, window, KeyPressMask | KeyReleaseMask | StructureNotifyMask);
    XMapWindow(display, window);
    for (XEvent e;;) {
        XNextEvent(display, &e);
        if (e.type == MapNotify) break;
    }
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    XSync(display, False);

    EXPECT_TRUE(midi::can_send_keys());
    midi::send_game_key('Q', midi::KeyDirection::Down);
    midi::send_game_key('!', midi::KeyDirection::Down);  // no key: nothing typed
    midi::send_game_key('q', midi::KeyDirection::Up);
    midi::send_game_key(',', midi::KeyDirection::Down);
    midi::send_game_key(']', midi::KeyDirection::Down);
    midi::send_game_key(',', midi::KeyDirection::Up);
    midi::send_game_key(']', midi::KeyDirection::Up);

    const std::vector<KeyEventSeen> expected = {
        {true, 0x10 + 8}, {false, 0x10 + 8}, {true, 0x33 + 8}, {true, 0x1B + 8},
        {false, 0x33 + 8}, {false, 0x1B + 8}};
    std::vector<KeyEventSeen> seen;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (seen.size() < expected.size() && std::chrono::steady_clock::now() < deadline) {
        if (XPending(display) == 0) {
            pollfd p{ConnectionNumber(display), POLLIN, 0};
            poll(&p, 1, 100);
            continue;
        }
        XEvent e;
        XNextEvent(display, &e);
        if (e.type == KeyPress || e.type == KeyRelease) seen.push_back({e.type == KeyPress, e.xkey.keycode});
    }
    EXPECT_EQ(seen, expected);
    XCloseDisplay(display);
}

TEST(X11Keystrokes, WithoutAServerNothingIsSent) {
    for (const std::optional<std::string>& value : {std::optional<std::string>(), std::optional<std::string>(":987654")}) {
        test_support::ScopedEnv display_env("DISPLAY", value);
        EXPECT_FALSE(midi::can_send_keys());
        midi::send_game_key('Q', midi::KeyDirection::Down);
        midi::send_game_key('Q', midi::KeyDirection::Up);
    }
}

}  // namespace

#endif
