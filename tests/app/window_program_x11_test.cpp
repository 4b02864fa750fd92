// The real program's window on a private Xvfb server, driven with xdotool:
// the demo shows its players and notes, the language pill writes the language
// file and brings the program back in the other language, and closing in demo
// mode saves no settings file.

#if !defined(_WIN32)

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/settings.h"
#include "audio/audio_test_util.h"
#include "texts/texts.h"
#include "ui/fonts.h"
#include "ui/settings_panel.h"
#include "ui/layout.h"
#include "ui/notes_heard.h"
#include "ui/palette.h"
#include "ui/players_panel.h"
#include "ui/png.h"
#include "ui/window_system.h"
#include "ui/app.h"
#include "tools/x_server.h"

// Last: Xlib's macros (None, Bool, Status) clash with names in gtest.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

namespace {

using namespace std::chrono_literals;

bool on_path(const std::string& program) {
    return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// How the program is started: the Linux build itself, or the Windows build
// under Wine in a prefix the calling script has made (Wine gives the program
// the prefix's own data folder).
struct Launch {
    std::vector<std::string> command;  // the program and any arguments before its own
    std::vector<std::string> env;
    std::filesystem::path data_folder;  // where "Mellowin" lives
    bool wine = false;
};

// The program with its own data folder and display; killed if still running
// when the test ends.
class ProgramUnderTest {
public:
    ProgramUnderTest(const Launch& launch, const std::vector<std::string>& args) {
        std::vector<std::string> argv = launch.command;
        argv.insert(argv.end(), args.begin(), args.end());
        const std::vector<std::string>& extra_env = launch.env;
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            if (entry.rfind("DISPLAY=", 0) == 0 || entry.rfind("APPDATA=", 0) == 0 ||
                entry.rfind("ZELVIN_NO_NPCAP=", 0) == 0)
                continue;
            env.push_back(entry);
        }
        env.insert(env.end(), extra_env.begin(), extra_env.end());
        std::vector<char*> raw_argv, raw_env;
        for (auto& a : argv) raw_argv.push_back(a.data());
        raw_argv.push_back(nullptr);
        for (auto& e : env) raw_env.push_back(e.data());
        raw_env.push_back(nullptr);
        if (posix_spawn(&pid_, raw_argv[0], nullptr, nullptr, raw_argv.data(), raw_env.data()) != 0) pid_ = 0;
    }
    ~ProgramUnderTest() {
        if (pid_ > 0 && !exit_code_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    pid_t pid() const { return pid_; }
    // The exit code once the process has ended within `limit`.
    std::optional<int> wait_exit(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!exit_code_ && std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            std::this_thread::sleep_for(50ms);
        }
        return exit_code_;
    }

private:
    pid_t pid_ = 0;
    std::optional<int> exit_code_;
};

struct Image {
    int w = 0;
    int h = 0;
    std::vector<uint32_t> pixels;  // 0xRRGGBB, top row first
    uint32_t at(float x, float y) const {
        const int ix = static_cast<int>(x), iy = static_cast<int>(y);
        if (ix < 0 || iy < 0 || ix >= w || iy >= h) return 0xFFFFFFFFu;
        return pixels[static_cast<size_t>(iy) * static_cast<size_t>(w) + static_cast<size_t>(ix)];
    }
};

class Display {
public:
    explicit Display(const std::string& name) : display_(XOpenDisplay(name.c_str())) {}
    ~Display() {
        if (display_ != nullptr) XCloseDisplay(display_);
    }
    bool open() const { return display_ != nullptr; }

    // A shown top-level window titled like the program's, other than
    // `except`: the main window (wide) or, with `dialog`, a message box.
    std::optional<Window> find_window(std::optional<Window> except = std::nullopt, bool dialog = false) {
        Window root_return = 0, parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display_, DefaultRootWindow(display_), &root_return, &parent, &children, &count))
            return std::nullopt;
        std::optional<Window> found;
        for (unsigned i = 0; i < count && !found; ++i) {
            if (except && children[i] == *except) continue;
            char* name = nullptr;
            if (XFetchName(display_, children[i], &name) && name != nullptr) {
                XWindowAttributes attributes;
                if (std::string(name) == "Lumeridge Zelvin" &&
                    XGetWindowAttributes(display_, children[i], &attributes) &&
                    attributes.map_state == IsViewable && (attributes.width >= 1000) != dialog)
                    found = children[i];
                XFree(name);
            }
        }
        if (children != nullptr) XFree(children);
        return found;
    }

    std::optional<Window> wait_window(std::chrono::milliseconds limit, std::optional<Window> except = std::nullopt,
                                      bool dialog = false) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (auto w = find_window(except, dialog)) return w;
            std::this_thread::sleep_for(100ms);
        }
        return std::nullopt;
    }

    bool exists(Window w) {
        XWindowAttributes attributes;
        XSync(display_, False);
        return find_window() == w && XGetWindowAttributes(display_, w, &attributes);
    }

    Image capture(Window w) {
        Image image;
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display_, w, &attributes)) return image;
        XImage* x = XGetImage(display_, w, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
        if (x == nullptr) return image;
        image.w = attributes.width;
        image.h = attributes.height;
        image.pixels.resize(static_cast<size_t>(image.w) * static_cast<size_t>(image.h));
        for (int y = 0; y < image.h; ++y)
            for (int xx = 0; xx < image.w; ++xx)
                image.pixels[static_cast<size_t>(y) * static_cast<size_t>(image.w) + static_cast<size_t>(xx)] =
                    static_cast<uint32_t>(XGetPixel(x, xx, y) & 0xFFFFFF);
        XDestroyImage(x);
        return image;
    }

    // As a window manager's close button does.
    void request_close(Window w) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = w;
        event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display_, w, False, NoEventMask, &event);
        XFlush(display_);
    }

private:
    ::Display* display_;
};

std::optional<std::string> read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Waits until the window shows a painted frame: the logo tile is not the
// background any more.
Image settled_capture(Display& display, Window w) {
    Image image;
    for (int i = 0; i < 100; ++i) {
        std::this_thread::sleep_for(100ms);
        image = display.capture(w);
        const ui::HeaderGeometry g = ui::header_geometry(static_cast<float>(image.w), 1.0f);
        if (image.w > 0 && image.at(g.logo.x + g.logo.w / 2, g.logo.y + g.logo.h / 2) != ui::COLOUR_BACKGROUND)
            break;
    }
    // One more frame so the text of the first paint has been shown.
    std::this_thread::sleep_for(300ms);
    return display.capture(w);
}

void click(const std::string& display, Window w, float x, float y) {
    const std::string command = "DISPLAY=" + display + " xdotool mousemove --window " + std::to_string(w) + " " +
                                std::to_string(static_cast<int>(x)) + " " + std::to_string(static_cast<int>(y)) +
                                " click 1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

void save_screenshot(const Image& image, const std::string& name) {
    const char* dir = std::getenv("ZELVIN_SCREENSHOT_DIR");
    if (dir == nullptr || image.w == 0) return;
    std::filesystem::create_directories(dir);
    (void)ui::write_png((std::filesystem::path(dir) / name).string(), image.pixels.data(), image.w, image.h);
}

// Pixels that differ between two images inside a rectangle.
size_t differing(const Image& a, const Image& b, ui::RectF r) {
    size_t n = 0;
    for (int y = static_cast<int>(r.y); y < static_cast<int>(r.bottom()); ++y)
        for (int x = static_cast<int>(r.x); x < static_cast<int>(r.right()); ++x)
            n += a.at(static_cast<float>(x), static_cast<float>(y)) != b.at(static_cast<float>(x), static_cast<float>(y));
    return n;
}

void key(const std::string& display, Window w, const std::string& name) {
    const std::string command =
        "DISPLAY=" + display + " xdotool key --window " + std::to_string(w) + " " + name;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

bool tools_present() { return test_support::xvfb_installed() && on_path("xdotool"); }

Launch linux_launch(const std::string& display, const std::filesystem::path& data) {
    return {{ZELVIN_BINARY}, {"DISPLAY=" + display, "APPDATA=" + data.string()}, data, false};
}

// The Windows build, when the script that runs the Windows tests names it.
std::optional<Launch> wine_launch(const std::string& display) {
    const char* exe = std::getenv("ZELVIN_WINDOWS_EXE");
    const char* prefix = std::getenv("WINEPREFIX");
    if (exe == nullptr || prefix == nullptr) return std::nullopt;
    const char* user = std::getenv("USER");
    const std::filesystem::path data = std::filesystem::path(prefix) / "drive_c/users" /
                                       (user != nullptr ? user : "root") / "AppData/Roaming";
    return Launch{{"/usr/bin/wine", exe}, {"DISPLAY=" + display}, data, true};
}

void check_demo_window(const Launch& launch, Display& display, const std::string& display_name,
                       const std::string& shot_name) {
    const std::filesystem::path folder = launch.data_folder / "Mellowin";
    std::error_code ignored;
    std::filesystem::remove(folder / "lang.txt", ignored);

    ProgramUnderTest first(launch, {"--demo", "--lang", "th"});
    ASSERT_GT(first.pid(), 0);
    const std::optional<Window> window = display.wait_window(60s);
    ASSERT_TRUE(window) << "the demo window did not appear";
    const Image shot = settled_capture(display, *window);
    save_screenshot(shot, shot_name + "-thai.png");
    ASSERT_EQ(shot.w, ui::CLIENT_WIDTH);
    ASSERT_EQ(shot.h, ui::CLIENT_HEIGHT);

    // Six player cards, each with its instrument icon over the icon box; no seventh.
    const ui::PanelLayout layout = ui::compute_layout({shot.w, shot.h}, 1.0f);
    const ui::PlayersGrid grid(layout.players, 1.0f);
    for (size_t i = 0; i < 7; ++i) {
        const ui::PlayerCard card = grid.card(i, 0);
        if (card.card.bottom() > grid.clip.bottom()) break;
        const uint32_t edge = shot.at(card.icon_box.x + 2, card.icon_box.y + card.icon_box.h / 2);
        if (i < 6) {
            EXPECT_NE(edge, ui::COLOUR_CARD) << "player card " << i;
        } else {
            EXPECT_EQ(edge, ui::COLOUR_CARD) << "a seventh player card";
        }
    }
    // Fourteen notes, each with its ON or OFF badge, drawn from the bottom of
    // the list up.
    const ui::NotesHeardGeometry notes(layout.notes_heard, 1.0f);
    ASSERT_GE(notes.capacity(), 15u);
    size_t badges = 0;
    for (size_t j = 0; j < 15; ++j) {
        const float ly = notes.list.bottom() - static_cast<float>(j + 1) * notes.line;
        const uint32_t c = shot.at(notes.list.x + notes.inset + 88 + 3, ly + notes.line / 2);
        badges += (((c >> 8) & 0xFF) > 0x30 || (c >> 16) > 0x40) ? 1 : 0;
    }
    EXPECT_EQ(badges, 14u);

    // The key-map editor and the instrument-volume overlay open over the
    // players and notes panels and close again by their buttons.
    {
        texts::set_language(texts::Language::Thai);
        ui::Canvas canvas;
        canvas.resize(shot.w, shot.h);
        const ui::Fonts fonts = ui::Fonts::create(96);
        const ui::SettingsGeometry settings = ui::settings_geometry(canvas, fonts, layout.settings, 1.0f, 0, true);
        texts::set_language(texts::Language::English);
        for (const ui::RectF button : {settings.key_map, settings.instrument_volumes}) {
            const float bx = button.x + button.w / 2, by = button.y + button.h / 2;
            click(display_name, *window, bx, by);
            std::this_thread::sleep_for(700ms);
            const Image open = display.capture(*window);
            EXPECT_GT(differing(shot, open, layout.players), 20000u) << "the overlay did not open";
            click(display_name, *window, bx, by);
            std::this_thread::sleep_for(700ms);
            const Image closed = display.capture(*window);
            EXPECT_LT(differing(shot, closed, layout.players), 8000u) << "the overlay did not close";
        }
    }

    // The language pill: the language file says English, the old process
    // ends and a new window comes up in English.
    const ui::HeaderGeometry header = ui::header_geometry(static_cast<float>(shot.w), 1.0f);
    click(display_name, *window, header.language_pill.x + header.language_pill.w / 2,
          header.language_pill.y + header.language_pill.h / 2);
    const std::optional<Window> second = display.wait_window(60s, window);
    ASSERT_TRUE(second) << "the program did not come back";
    EXPECT_EQ(read_text(folder / "lang.txt"), std::optional<std::string>("en"));
    const Image english = settled_capture(display, *second);
    save_screenshot(english, shot_name + "-english.png");
    // Same layout, other words: the settings column reads differently.
    EXPECT_GT(differing(shot, english, layout.settings), 500u);
    if (!launch.wine) {
        const std::optional<int> ended = first.wait_exit(15s);
        ASSERT_TRUE(ended) << "the first process did not end after the language click";
        EXPECT_EQ(*ended, 0);
    }

    display.request_close(*second);
    for (int i = 0; i < 100 && display.exists(*second); ++i) std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(display.exists(*second));
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(std::filesystem::exists(folder / "settings.json"));
}

// Started with "--autostart" and no capture library: the install prompt
// comes up instead of a start, and the header shows the banner.
void check_missing_capture_library(const Launch& launch, Display& display, const std::string& display_name,
                                   const std::string& shot_name) {
    ProgramUnderTest program(launch, {"--autostart", "--lang", "en"});
    ASSERT_GT(program.pid(), 0);
    const std::optional<Window> window = display.wait_window(60s);
    ASSERT_TRUE(window) << "the window did not appear";
    const std::optional<Window> prompt = display.wait_window(30s, std::nullopt, true);
    ASSERT_TRUE(prompt) << "no install prompt";
    const Image shot = settled_capture(display, *window);
    save_screenshot(shot, shot_name + "-main.png");
    save_screenshot(display.capture(*prompt), shot_name + "-prompt.png");
    const ui::HeaderGeometry header = ui::header_geometry(static_cast<float>(shot.w), 1.0f);
    const uint32_t banner = shot.at(header.banner_pill.x + 6, header.banner_pill.y + header.banner_pill.h / 2);
    // An amber pill: much red and green, little blue.
    EXPECT_GT(banner >> 16, 0x60u) << std::hex << banner;
    EXPECT_LT(banner & 0xFF, 0x60u) << std::hex << banner;
    // "No": nothing opens, the window stays.
    key(display_name, *prompt, "Escape");
    for (int i = 0; i < 50 && display.find_window(std::nullopt, true); ++i) std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(display.find_window(std::nullopt, true));
    display.request_close(*window);
    for (int i = 0; i < 100 && display.exists(*window); ++i) std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(display.exists(*window));
}

TEST(WindowProgram, DemoWindowOnX11) {
    if (!tools_present()) GTEST_SKIP() << "needs Xvfb and xdotool";
    test_support::PrivateXServer server("1280x1024x24");
    ASSERT_FALSE(server.display().empty());
    Display display(server.display());
    ASSERT_TRUE(display.open());
    audio_test::TempDir data;
    check_demo_window(linux_launch(server.display(), data.path()), display, server.display(), "demo-x11");
}

// Outside demo mode a click on a switch writes the settings file at once.
TEST(WindowProgram, SwitchClickIsSavedOnX11) {
    if (!tools_present()) GTEST_SKIP() << "needs Xvfb and xdotool";
    test_support::PrivateXServer server("1280x1024x24");
    ASSERT_FALSE(server.display().empty());
    Display display(server.display());
    ASSERT_TRUE(display.open());
    audio_test::TempDir data;
    const Launch launch = linux_launch(server.display(), data.path());
    const std::filesystem::path file = data.path() / "Mellowin" / "settings.json";
    ProgramUnderTest program(launch, {"--lang", "en"});
    const std::optional<Window> window = display.wait_window(60s);
    ASSERT_TRUE(window);
    const Image shot = settled_capture(display, *window);
    EXPECT_FALSE(std::filesystem::exists(file));

    texts::set_language(texts::Language::English);
    ui::Canvas canvas;
    canvas.resize(shot.w, shot.h);
    const ui::Fonts fonts = ui::Fonts::create(96);
    const ui::PanelLayout layout = ui::compute_layout({shot.w, shot.h}, 1.0f);
    // The elevation only moves the MIDI rows' texts, not the switches.
    const ui::SettingsGeometry settings = ui::settings_geometry(canvas, fonts, layout.settings, 1.0f, 0, true);
    const ui::RectF dynamics = settings.dynamics;
    click(server.display(), *window, dynamics.x + dynamics.w / 2, dynamics.y + dynamics.h / 2);
    std::optional<std::string> text;
    for (int i = 0; i < 50 && !(text = read_text(file)); ++i) std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(text) << "no settings file after the click";
    EXPECT_FALSE(settings::Settings::parse(*text).monitor_dynamics);

    display.request_close(*window);
    const std::optional<int> ended = program.wait_exit(20s);
    ASSERT_TRUE(ended);
    EXPECT_EQ(*ended, 0);
    const std::optional<std::string> final_text = read_text(file);
    ASSERT_TRUE(final_text);
    EXPECT_FALSE(settings::Settings::parse(*final_text).monitor_dynamics);
}

TEST(WindowProgram, MissingCaptureLibraryOnX11) {
    if (!tools_present()) GTEST_SKIP() << "needs Xvfb and xdotool";
    test_support::PrivateXServer server("1280x1024x24");
    ASSERT_FALSE(server.display().empty());
    Display display(server.display());
    ASSERT_TRUE(display.open());
    audio_test::TempDir data;
    Launch launch = linux_launch(server.display(), data.path());
    launch.env.push_back("ZELVIN_NO_NPCAP=1");
    check_missing_capture_library(launch, display, server.display(), "no-capture-x11");
}

TEST(WindowProgram, DemoWindowUnderWine) {
    if (!tools_present()) GTEST_SKIP() << "needs Xvfb and xdotool";
    test_support::PrivateXServer server("1280x1024x24");
    ASSERT_FALSE(server.display().empty());
    const std::optional<Launch> launch = wine_launch(server.display());
    if (!launch) GTEST_SKIP() << "run by scripts/windows-tests.sh with ZELVIN_WINDOWS_EXE and WINEPREFIX";
    Display display(server.display());
    ASSERT_TRUE(display.open());
    check_demo_window(*launch, display, server.display(), "demo-wine");
}

TEST(WindowProgram, MissingCaptureLibraryUnderWine) {
    if (!tools_present()) GTEST_SKIP() << "needs Xvfb and xdotool";
    test_support::PrivateXServer server("1280x1024x24");
    ASSERT_FALSE(server.display().empty());
    const std::optional<Launch> launch = wine_launch(server.display());
    if (!launch) GTEST_SKIP() << "run by scripts/windows-tests.sh with ZELVIN_WINDOWS_EXE and WINEPREFIX";
    Display display(server.display());
    ASSERT_TRUE(display.open());
    // Wine has no capture driver: the library is missing for real.
    check_missing_capture_library(*launch, display, server.display(), "no-capture-wine");
}

}  // namespace

#endif
