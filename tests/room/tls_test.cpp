// TLS against real servers on 127.0.0.1: openssl s_server and the test
// relay, with a throw-away CA trusted through SSL_CERT_FILE.
#if !defined(_WIN32)
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "room/net_stream.h"
#include "room/update_check.h"
#include "tools/peer_process.h"
#include "tools/run_program.h"
#include "tools/test_env.h"

namespace {

// The certificates are made once for the suite and shared through dir_, while each test starts its
// own servers and has its own SSL_CERT_FILE setting.
class TlsTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // Held by pointer, so the path is built when the suite starts and freed in
        // TearDownTestSuite. The process id keeps parallel runs apart.
        dir_ = new std::string(testing::TempDir() + "/zelvin_tls_" + std::to_string(getpid()));
        const std::string cmd = std::string("sh ") + ZELVIN_TEST_TOOLS + "/make_test_ca.sh " + *dir_;
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    static void TearDownTestSuite() {
        std::filesystem::remove_all(*dir_);
        delete dir_;
    }

    // Valid only between suite set-up and tear-down, while dir_ points to a string.
    static std::string file(const std::string& name) { return *dir_ + "/" + name; }

    // s_server with the named certificate; -WWW serves files from `www`.
    static std::optional<testtools::PeerProcess> s_server(const std::string& cert, const std::string& www = "") {
        // Port 0 lets openssl choose a port, which is read from its "ACCEPT " line. With -naccept
        // 1 the server takes a single connection, so a test needs a new server for each one it
        // opens.
        std::vector<std::string> argv = {"/usr/bin/openssl", "s_server", "-accept", "127.0.0.1:0", "-cert",
                                         file(cert + ".pem"), "-key", file(cert + ".key"), "-naccept", "1"};
        // -rev answers each line reversed; s_server would otherwise send its
        // standard input and end the connection at its end.
        argv.push_back(www.empty() ? "-rev" : "-WWW");
        return testtools::PeerProcess::start(argv, "ACCEPT ", www);
    }

    // Set up anew with each test object, which is created after SetUpTestSuite, so dir_ is already
    // filled here.
    test_support::ScopedEnv cert_file_{"SSL_CERT_FILE", file("ca.pem")};
    static std::string* dir_;
};

std::string* TlsTest::dir_ = nullptr;

util::Result<std::unique_ptr<net::NetStream>> connect_to(const std::string& host, uint16_t port) {
    return net::NetStream::connect(*net::Url::parse("https://" + host + ":" + std::to_string(port) + "/"), 5);
}

TEST_F(TlsTest, ServerSignedByTheTrustedCaIsAcceptedByNameAndAddress) {
    // The one certificate has to match both as a host name and as an IP address, which are checked
    // against different entries.
    for (const std::string host : {"localhost", "127.0.0.1"}) {
        auto server = s_server("server");
        ASSERT_TRUE(server);
        auto stream = connect_to(host, server->port());
        ASSERT_TRUE(stream) << host << ": " << stream.error();
        const std::string hello = "hello\n";
        const auto w = (*stream)->write(std::span(reinterpret_cast<const uint8_t*>(hello.data()), hello.size()));
        EXPECT_TRUE(w.ok());
        EXPECT_EQ(w.count, hello.size());
        uint8_t buffer[4096];
        std::string got;
        // The answer may arrive in pieces, so reading goes on until the newline; an error or the
        // end of the stream stops the loop.
        while (got.find('\n') == std::string::npos) {
            const auto r = (*stream)->read(buffer);
            if (!r.ok() || r.count == 0) break;
            got.append(reinterpret_cast<const char*>(buffer), r.count);
        }
        EXPECT_NE(got.find("olleh"), std::string::npos) << got;
    }
}

TEST_F(TlsTest, WritingToAServerThatHasGoneIsAnErrorNotASignal) {
    auto server = s_server("server");
    ASSERT_TRUE(server);
    auto stream = connect_to("localhost", server->port());
    ASSERT_TRUE(stream) << stream.error();
    server->stop();
    const std::string bytes(4096, 'x');
    net::IoResult w;
    // The first writes can still succeed, because they only reach the kernel's buffer before the
    // peer's reset is noticed. The loop relies on a default IoResult being ok.
    for (int i = 0; i < 100 && w.ok(); ++i) {
        w = (*stream)->write(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    }
    // An unhandled SIGPIPE would have killed the test process before this line.
    EXPECT_EQ(w.status, net::IoStatus::Failed);
}

TEST_F(TlsTest, WrongNameAndUntrustedChainAreRefused) {
    auto other = s_server("other");
    ASSERT_TRUE(other);
    auto wrong_name = connect_to("localhost", other->port());
    ASSERT_FALSE(wrong_name);
    // Looking for the word in the error keeps a failure of another kind, such as a refused
    // connection, from passing as a rejected certificate.
    EXPECT_NE(wrong_name.error().find("certificate"), std::string::npos) << wrong_name.error();

    auto rogue = s_server("rogue");
    ASSERT_TRUE(rogue);
    auto untrusted = connect_to("localhost", rogue->port());
    ASSERT_FALSE(untrusted);
    EXPECT_NE(untrusted.error().find("certificate"), std::string::npos) << untrusted.error();
}

TEST_F(TlsTest, WithoutTheTestCaTheServerIsNotTrusted) {
    // Overrides the fixture's setting within this test: the trust file now holds a certificate
    // that did not sign the server's.
    test_support::ScopedEnv no_ca("SSL_CERT_FILE", file("rogue.pem"));
    auto server = s_server("server");
    ASSERT_TRUE(server);
    EXPECT_FALSE(connect_to("localhost", server->port()));
}

TEST_F(TlsTest, UpdateCheckReadsTheVersionFileOverHttps) {
    const std::string www = file("www");
    std::filesystem::create_directories(www);
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the server starts.
    std::ofstream(www + "/version.json") << "{\"version\":\"2.3.0\",\"url\":\"https://get.example/zelvin\"}";
    auto server = s_server("server", www);
    ASSERT_TRUE(server);
    const auto start = std::chrono::steady_clock::now();
    const auto state = net::check_for_update(
        "https://localhost:" + std::to_string(server->port()) + "/version.json", "https://page.example/");
    // The address comes from the version file and not from the page address passed as second
    // argument.
    EXPECT_EQ(state, net::UpdateState(net::UpdateInfo{"2.3.0", "https://get.example/zelvin"}));
    // The server's close_notify ends the reply; the receive time-out is not waited for.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

    // The same file behind a certificate for another name gives nothing.
    auto other = s_server("other", www);
    ASSERT_TRUE(other);
    // The file served is the valid one from above, so it is the certificate that makes the
    // difference.
    EXPECT_EQ(net::check_for_update("https://localhost:" + std::to_string(other->port()) + "/version.json",
                                    "https://page.example/"),
              net::UpdateState(net::NoUpdate{}));
}

// A failed connection is not reported as an error of its own; the caller gets the same NoUpdate as
// with a refused certificate.
TEST_F(TlsTest, UnreachableUpdateServerGivesNoUpdate) {
    // A port of the loopback that nobody listens on refuses at once.
    EXPECT_EQ(net::check_for_update("https://127.0.0.1:1/version.json", "https://page.example/"),
              net::UpdateState(net::NoUpdate{}));
}

TEST_F(TlsTest, RoomTestPassesOverWss) {
    auto relay = testtools::PeerProcess::start(
        testtools::relay_command({"--cert", file("server.pem"), "--key", file("server.key")}), "PORT ");
    ASSERT_TRUE(relay);
    // The client side runs in a child process, which gets the test CA through the environment
    // passed here.
    const auto run = testtools::run_program(
        ZELVIN_BINARY, {"--roomtest", "wss://localhost:" + std::to_string(relay->port()) + "/"},
        {{"SSL_CERT_FILE", file("ca.pem")}});
    EXPECT_EQ(run.exit_code, 0) << run.out;
    EXPECT_TRUE(run.out.ends_with("ALL PASSED\n")) << run.out;
}

}  // namespace
#endif
