// The main road end to end on Linux: the real core, started as the window
// starts it, captures the game's traffic on the real device it chooses and
// plays the notes through the sound output into an ALSA file. The game's
// server and its stand-in ("qbv") talk over a veth pair between two network
// namespaces made for the test; the core runs beside the game in a process
// namespace of its own, so that it sees no other "qbv". Needs root.
#if !defined(_WIN32)
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "game/messages.h"
#include "game/player_harness.h"
#include "tools/game_frame.h"
#include "tools/run_program.h"

namespace {

bool shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

std::string random_suffix() {
    std::random_device random;
    const char* digits = "0123456789abcdef";
    std::string suffix;
    for (int i = 0; i < 6; ++i) suffix += digits[random() % 16];
    return suffix;
}

// Game side 10.78.0.1, the game's server 10.78.0.2.
class Namespaces {
public:
    Namespaces() {
        const std::string suffix = random_suffix();
        game_ = "zvcgame_" + suffix;
        server_ = "zvcserv_" + suffix;
        const std::string device = "zvc" + suffix;
        const std::string peer = "zvd" + suffix;
        ready_ = shell("ip netns add " + game_) && shell("ip netns add " + server_) &&
                 shell("ip -n " + game_ + " link add " + device + " type veth peer name " + peer + " netns " +
                       server_) &&
                 shell("ip -n " + game_ + " addr add 10.78.0.1/24 dev " + device) &&
                 shell("ip -n " + server_ + " addr add 10.78.0.2/24 dev " + peer) &&
                 shell("ip -n " + game_ + " link set " + device + " up") &&
                 shell("ip -n " + server_ + " link set " + peer + " up") &&
                 shell("ip -n " + game_ + " link set lo up") && shell("ip -n " + server_ + " link set lo up");
    }
    ~Namespaces() {
        shell("ip netns del " + game_);
        shell("ip netns del " + server_);
    }
    Namespaces(const Namespaces&) = delete;
    Namespaces& operator=(const Namespaces&) = delete;

    bool ready() const { return ready_; }
    const std::string& game() const { return game_; }
    const std::string& server() const { return server_; }

private:
    std::string game_, server_;
    bool ready_ = false;
};

// The game's server: once the game connects and a pause has passed, it
// plays two players' notes over and over, each press and release its own
// segment: player 501 on the piano (key -7579, note 60), player 502 on the
// harp (key 23711, note 48).
class NoteServer {
public:
    NoteServer(const std::string& netns, std::chrono::milliseconds pause) : pause_(pause) {
        std::thread([&] {
            const int ns = open(("/run/netns/" + netns).c_str(), O_RDONLY | O_CLOEXEC);
            if (ns < 0 || setns(ns, CLONE_NEWNET) != 0) return;
            close(ns);
            listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            inet_pton(AF_INET, "10.78.0.2", &addr.sin_addr);
            if (bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listener_, 4) != 0) {
                return;
            }
            socklen_t length = sizeof addr;
            getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &length);
            port_ = ntohs(addr.sin_port);
        }).join();
        if (port_ != 0) sender_ = std::thread([this] { serve(); });
    }
    ~NoteServer() {
        stop_ = true;
        if (sender_.joinable()) sender_.join();
        if (listener_ >= 0) close(listener_);
    }
    NoteServer(const NoteServer&) = delete;
    NoteServer& operator=(const NoteServer&) = delete;

    uint16_t port() const { return port_; }

private:
    void serve() {
        using player_test::note_body;
        const std::vector<std::vector<uint8_t>> frames = {
            testtools::game_frame(protocol::MSG_NOTE, note_body(501, {-7579}, {}, 1)),
            testtools::game_frame(protocol::MSG_NOTE, note_body(502, {23711}, {}, 6)),
            testtools::game_frame(protocol::MSG_NOTE, note_body(501, {}, {-7579}, 1)),
            testtools::game_frame(protocol::MSG_NOTE, note_body(502, {}, {23711}, 6)),
        };
        int client = -1;
        while (!stop_ && client < 0) {
            pollfd waiting{listener_, POLLIN, 0};
            if (poll(&waiting, 1, 50) == 1) client = accept(listener_, nullptr, nullptr);
        }
        if (client < 0) return;
        const int one = 1;
        setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        const auto start = std::chrono::steady_clock::now();
        while (!stop_ && std::chrono::steady_clock::now() - start < pause_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        for (size_t i = 0; !stop_; ++i) {
            const auto& frame = frames[i % frames.size()];
            if (send(client, frame.data(), frame.size(), MSG_NOSIGNAL) < 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
        }
        close(client);
    }

    std::chrono::milliseconds pause_;
    int listener_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread sender_;
};

std::vector<float> read_floats(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<float> out(bytes.size() / sizeof(float));
    std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
    return out;
}

float peak(const std::vector<float>& samples, size_t from, size_t to) {
    float p = 0;
    for (size_t i = from; i < std::min(to, samples.size()); ++i) p = std::max(p, std::fabs(samples[i]));
    return p;
}

TEST(CoreMainRoad, CapturedNotesOfTwoPlayersSoundAndAreListed) {
    if (geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
    if (!shell("command -v ip") || !shell("command -v unshare")) GTEST_SKIP() << "ip or unshare is missing";
    Namespaces spaces;
    ASSERT_TRUE(spaces.ready()) << "cannot set up the network namespaces";
    // The notes begin well after the core has started and its filter has
    // followed the game's connection.
    NoteServer server(spaces.server(), std::chrono::milliseconds(3000));
    ASSERT_NE(server.port(), 0);

    const std::string folder = "/tmp/zelvin-core-road-" + random_suffix();
    std::filesystem::create_directories(folder);
    {
        std::ofstream conf(folder + "/asound.conf");
        conf << "pcm.!default {\n  type file\n  slave.pcm \"null\"\n  file \"" << folder
             << "/out.raw\"\n  format \"raw\"\n}\npcm.null { type null }\n";
    }
    const std::string script =
        "\"$QBV\" 10.78.0.2 " + std::to_string(server.port()) + " 30 \"$READY\" & game=$!\n"
        "i=0; while [ ! -e \"$READY\" ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done\n"
        "\"$DRIVE\" 6\ncode=$?\n{ kill $game; wait $game; } 2>/dev/null\nexit $code\n";
    const auto run = testtools::run_program(
        "/bin/sh", {"-c", "exec ip netns exec \"$NETNS\" unshare --pid --fork --mount-proc sh -c \"$SCRIPT\""},
        {{"NETNS", spaces.game()},
         {"SCRIPT", script},
         {"QBV", ZELVIN_QBV_PEER},
         {"DRIVE", ZELVIN_CORE_DRIVE},
         {"READY", folder + "/connected"},
         {"ALSA_CONFIG_PATH", folder + "/asound.conf"}},
        {"ZELVIN_NO_NPCAP", "DISPLAY"});
    const std::vector<float> samples = read_floats(folder + "/out.raw");
    std::filesystem::remove_all(folder);

    ASSERT_EQ(run.exit_code, 0) << run.out;
    EXPECT_EQ(run.out.rfind("listening\n", 0), 0u) << run.out;
    for (const char* line : {"On 501 60 piano\n", "Off 501 60 piano\n", "On 502 48 harp\n", "Off 502 48 harp\n",
                             "row 501 piano\n", "row 502 harp\n", "stopped\n"}) {
        EXPECT_NE(run.out.find(line), std::string::npos) << line << run.out;
    }
    // Stereo at 48 kHz: silence for the first second, sound once notes came.
    const size_t second = 2 * 48000;
    ASSERT_GT(samples.size(), 5 * second) << "the output kept too little";
    EXPECT_EQ(peak(samples, 0, second), 0.0f);
    EXPECT_GT(peak(samples, 3 * second, samples.size()), 0.01f);
}

}  // namespace
#endif
