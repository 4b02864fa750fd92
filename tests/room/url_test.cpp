#include <gtest/gtest.h>

#include "room/url.h"

namespace {

struct UrlCase {
    const char* text;
    bool ok;
    const char* host;
    const char* path;
    uint16_t port;
    bool tls;
};

TEST(UrlParse, Table) {
    const UrlCase cases[] = {
        {"ws://relay", true, "relay", "/", 80, false},
        {"https://relay", true, "relay", "/", 443, true},
        {"http://h", true, "h", "/", 80, false},
        {"wss://h:8443/room?x=1&y=2#f", true, "h", "/room?x=1&y=2#f", 8443, true},
        {"ws://h:+81/", true, "h", "/", 81, false},
        {"ws://h:0/", true, "h", "/", 0, false},
        {"ws://h:65535/", true, "h", "/", 65535, false},
        {"ws://[::1]:9000/p", true, "[::1]", "/p", 9000, false},
        {"ws:///p", true, "", "/p", 80, false},
        // The query falls into the authority without a '/'.
        {"ws://h?room=1", true, "h?room=1", "/", 80, false},
        {"ws://h:80?room=1", false, "", "", 0, false},
        {"ws://h:/", false, "", "", 0, false},
        {"ws://h:+/", false, "", "", 0, false},
        {"ws://h:-/", false, "", "", 0, false},
        {"ws://h:-1/", false, "", "", 0, false},
        {"ws://h:65536/", false, "", "", 0, false},
        {"ws://h:8a/", false, "", "", 0, false},
        {"ws://h:++8/", false, "", "", 0, false},
        {"WS://h/", false, "", "", 0, false},
        {"ws:/h/", false, "", "", 0, false},
        {"ftp://h/", false, "", "", 0, false},
        {"", false, "", "", 0, false},
    };
    for (const UrlCase& c : cases) {
        SCOPED_TRACE(c.text);
        const auto url = net::Url::parse(c.text);
        ASSERT_EQ(url.has_value(), c.ok);
        if (!url) continue;
        EXPECT_EQ(url->host, c.host);
        EXPECT_EQ(url->path, c.path);
        EXPECT_EQ(url->port, c.port);
        EXPECT_EQ(url->tls, c.tls);
    }
}

TEST(UrlParse, AuthorityKeepsTheGivenPort) {
    EXPECT_EQ(net::Url::parse("wss://relay.example:8443/x")->authority, "relay.example:8443");
    EXPECT_EQ(net::Url::parse("wss://relay.example/x")->authority, "relay.example");
}

TEST(PercentEncode, Table) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"a b", "a%20b"},
        {"a/b", "a%2Fb"},
        {"\xC3\xA9", "%C3%A9"},
        {"AZaz09-._~", "AZaz09-._~"},
        {"+&=?%", "%2B%26%3D%3F%25"},
        {"\x7F\x01", "%7F%01"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(net::percent_encode(in), out) << in;
}

}  // namespace
