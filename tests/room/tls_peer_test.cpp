// TLS against servers started outside the test process, named by port in the
// environment: the Windows build runs this under Wine against openssl
// s_server instances that the test script starts (with the test CA added to
// the prefix's Root store). Without the variables the tests are skipped.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include "room/net_stream.h"
#include "room/update_check.h"

namespace {

std::optional<std::string> port_from_env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

util::Result<std::unique_ptr<net::NetStream>> connect_to(const std::string& host, const std::string& port) {
    return net::NetStream::connect(*net::Url::parse("https://" + host + ":" + port + "/"), 5);
}

TEST(TlsPeer, TrustedServerEchoes) {
    const auto port = port_from_env("ZELVIN_TLS_GOOD_PORT");
    if (!port) GTEST_SKIP() << "no TLS peer";
    auto stream = connect_to("localhost", *port);
    ASSERT_TRUE(stream) << stream.error();
    const std::string hello = "hello\n";
    const auto w = (*stream)->write(std::span(reinterpret_cast<const uint8_t*>(hello.data()), hello.size()));
    ASSERT_TRUE(w.ok()) << w.error;
    EXPECT_EQ(w.count, hello.size());
    uint8_t buffer[4096];
    std::string got;
    while (got.find('\n') == std::string::npos) {
        const auto r = (*stream)->read(buffer);
        if (!r.ok() || r.count == 0) break;
        got.append(reinterpret_cast<const char*>(buffer), r.count);
    }
    EXPECT_NE(got.find("olleh"), std::string::npos) << got;
}

// Run before the test CA joins the trusted roots: the same server is refused.
TEST(TlsPeer, NotTrustedWithoutTheTestCa) {
    const auto port = port_from_env("ZELVIN_TLS_UNTRUSTED_PORT");
    if (!port) GTEST_SKIP() << "no TLS peer";
    auto stream = connect_to("localhost", *port);
    ASSERT_FALSE(stream);
    EXPECT_NE(stream.error().find("certificate"), std::string::npos) << stream.error();
}

TEST(TlsPeer, WrongNameAndUntrustedChainAreRefused) {
    const auto other = port_from_env("ZELVIN_TLS_OTHER_PORT");
    const auto rogue = port_from_env("ZELVIN_TLS_ROGUE_PORT");
    if (!other || !rogue) GTEST_SKIP() << "no TLS peer";
    auto wrong_name = connect_to("localhost", *other);
    EXPECT_FALSE(wrong_name);
    if (!wrong_name) {
        EXPECT_NE(wrong_name.error().find("certificate"), std::string::npos) << wrong_name.error();
    }
    auto untrusted = connect_to("localhost", *rogue);
    EXPECT_FALSE(untrusted);
    if (!untrusted) {
        EXPECT_NE(untrusted.error().find("certificate"), std::string::npos) << untrusted.error();
    }
}

TEST(TlsPeer, UpdateCheckOverHttps) {
    const auto port = port_from_env("ZELVIN_TLS_WWW_PORT");
    if (!port) GTEST_SKIP() << "no HTTPS peer";
    const auto start = std::chrono::steady_clock::now();
    const auto state =
        net::check_for_update("https://localhost:" + *port + "/version.json", "https://page.example/");
    EXPECT_EQ(state, net::UpdateState(net::UpdateInfo{"2.3.0", "https://get.example/zelvin"}));
    // The server's close_notify ends the reply; the receive time-out is not waited for.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
