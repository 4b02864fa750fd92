// The "--offline" mode on a capture made by tcpdump of a real TCP connection
// on the loopback interface, so that the packet parser meets packets as the
// kernel builds them (options, checksums, the loopback link layer).

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "diagnostics/selftest_builders.h"
#include "diagnostics/selftest_frame.h"
#include "tools/test_env.h"
#include "tools/test_support.h"
#include "tools/run_program.h"

#if !defined(_WIN32)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

#if !defined(_WIN32)

// A file descriptor owned by the scope.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

std::optional<std::string> find_in_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/sbin:/usr/bin:/sbin:/bin";
    dirs += ":/usr/sbin:/usr/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        const size_t end = std::min(dirs.find(':', start), dirs.size());
        const std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (end > start && access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return std::nullopt;
}

bool send_all(int fd, const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool recv_exactly(int fd, size_t count) {
    std::vector<uint8_t> buffer(count);
    size_t done = 0;
    while (done < count) {
        const ssize_t n = recv(fd, buffer.data() + done, count - done, 0);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// tcpdump writing the data segments of one direction to a file; it ends by
// itself after `count` packets.
class Tcpdump {
public:
    Tcpdump(const std::string& program, const std::string& file, uint16_t port, int count) {
        int err_pipe[2];
        if (pipe(err_pipe) != 0) return;
        const std::string filter =
            "tcp dst port " + std::to_string(port) + " and (tcp[tcpflags] & tcp-push != 0)";
        // "-Z root": tcpdump keeps the rights to write into the test's folder.
        std::vector<std::string> args = {program, "-i", "lo", "-U", "-n", "-Z", "root", "-s", "0",
                                         "-c", std::to_string(count), "-w", file, filter};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
        posix_spawn_file_actions_addclose(&actions, err_pipe[0]);
        posix_spawn_file_actions_addclose(&actions, err_pipe[1]);
        if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(err_pipe[1]);
        err_ = err_pipe[0];
    }
    ~Tcpdump() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (err_ >= 0) close(err_);
    }
    Tcpdump(const Tcpdump&) = delete;
    Tcpdump& operator=(const Tcpdump&) = delete;

    // Reads tcpdump's messages until it says it is capturing; false when it
    // ended before that. Everything it said is kept for the failure message.
    bool wait_until_listening() {
        char buffer[512];
        while (err_ >= 0) {
            const ssize_t n = read(err_, buffer, sizeof buffer);
            if (n <= 0) return false;
            said_.append(buffer, static_cast<size_t>(n));
            if (said_.find("listening on") != std::string::npos) return true;
        }
        return false;
    }

    // Waits for tcpdump to end by itself, at most `limit_ms` (a safety net
    // for a capture that misses packets, not a timing assumption).
    std::optional<int> wait_for_exit(int limit_ms) {
        for (int waited = 0; pid_ > 0 && waited < limit_ms; waited += 20) {
            int status = 0;
            const pid_t r = waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? std::optional<int>(WEXITSTATUS(status)) : std::nullopt;
            }
            poll(nullptr, 0, 20);
        }
        return std::nullopt;
    }

    bool started() const { return pid_ > 0; }
    const std::string& said() const { return said_; }

private:
    pid_t pid_ = -1;
    int err_ = -1;
    std::string said_;
};

#endif

TEST(OfflineTcpdump, RealLoopbackConnection) {
#if defined(_WIN32)
    GTEST_SKIP() << "Linux only: tcpdump on the loopback interface";
#else
    if (geteuid() != 0) GTEST_SKIP() << "capturing on the loopback interface needs root";
    const std::optional<std::string> tcpdump = find_in_path("tcpdump");
    if (!tcpdump) GTEST_SKIP() << "tcpdump is not installed";

    test_support::TestFolder folder;
    const std::string file = (folder.path() / "loopback.pcap").string();

    Fd listener(socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener.get(), 1), 0);
    socklen_t addr_len = sizeof addr;
    ASSERT_EQ(getsockname(listener.get(), reinterpret_cast<sockaddr*>(&addr), &addr_len), 0);
    const uint16_t port = ntohs(addr.sin_port);

    // The note-on frame goes out in two segments, the note-off in one; after
    // each segment the sender waits for the receiver's one-byte answer, so
    // that the kernel never merges two sends into one segment.
    const std::vector<uint8_t> on =
        selftest::build_test_frame(selftest::build_test_note_body(-11419, std::nullopt));
    const std::vector<uint8_t> off =
        selftest::build_test_frame(selftest::build_test_note_body(std::nullopt, -11419));
    const std::vector<std::vector<uint8_t>> sends = {
        {on.begin(), on.begin() + 7}, {on.begin() + 7, on.end()}, off};

    Tcpdump capture(*tcpdump, file, port, static_cast<int>(sends.size()));
    ASSERT_TRUE(capture.started());
    ASSERT_TRUE(capture.wait_until_listening()) << capture.said();

    {
        Fd client(socket(AF_INET, SOCK_STREAM, 0));
        const int one = 1;
        setsockopt(client.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        ASSERT_EQ(connect(client.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        Fd server(accept(listener.get(), nullptr, nullptr));
        ASSERT_GE(server.get(), 0);
        setsockopt(server.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        for (const auto& bytes : sends) {
            ASSERT_TRUE(send_all(client.get(), bytes));
            ASSERT_TRUE(recv_exactly(server.get(), bytes.size()));
            ASSERT_TRUE(send_all(server.get(), {0x06}));
            ASSERT_TRUE(recv_exactly(client.get(), 1));
        }
    }
    const std::optional<int> tcpdump_exit = capture.wait_for_exit(20000);
    ASSERT_EQ(tcpdump_exit, 0) << capture.said();

    const auto run = testtools::run_program(ZELVIN_BINARY, {"--offline", file, "--port", std::to_string(port)}, {},
                                            {"ZELVIN_NO_NPCAP"});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, "pcap=" + file +
                           "\npackets=3 flows=1\n"
                           "frames=2 compressed=0 crc=2 errors=0 resyncs=0 blobs=0\n"
                           "scenes=0 events=2 notes=1 skipped=0\n"
                           "  On p=4242 piano key=-11419 note=48 \n"
                           "  Off p=4242 piano key=-11419 note=48 \n");
#endif
}

}  // namespace
