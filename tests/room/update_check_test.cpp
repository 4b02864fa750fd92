#include <gtest/gtest.h>

#include "room/update_check.h"

namespace {

using Version = std::array<uint32_t, 4>;

TEST(UpdateVersion, ParseTable) {
    const std::pair<const char*, std::optional<Version>> cases[] = {
        {"2.2.1", Version{2, 2, 1, 0}},
        {"2", Version{2, 0, 0, 0}},
        {"2.3", Version{2, 3, 0, 0}},
        {"1.2.3.4", Version{1, 2, 3, 4}},
        {"  2.10 \n", Version{2, 10, 0, 0}},
        {"+2.+0", Version{2, 0, 0, 0}},
        {"4294967295", Version{4294967295u, 0, 0, 0}},
        {"4294967296", std::nullopt},
        {"1.2.3.4.5", std::nullopt},
        {"v2.2", std::nullopt},
        {"2..1", std::nullopt},
        {"2.", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-1", std::nullopt},
        {"2.2.1-beta", std::nullopt},
        {"2 .2", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(net::parse_version(text), expected) << '"' << text << '"';
}

std::string reply(const std::string& body, const std::string& status = "HTTP/1.1 200 OK") {
    return status + "\r\nContent-Type: application/json\r\n\r\n" + body;
}

TEST(UpdateReply, Table) {
    const std::string page = "https://download.example/";
    const net::UpdateState none = net::NoUpdate{};
    auto update = [](std::string version, std::string url) -> net::UpdateState {
        return net::UpdateInfo{std::move(version), std::move(url)};
    };
    struct Case {
        const char* name;
        std::string reply;
        net::UpdateState expected;
    };
    const Case cases[] = {
        {"same", reply(R"({"version":"2.2.1"})"), none},
        {"same, four parts", reply(R"({"version":"2.2.1.0"})"), none},
        {"older", reply(R"({"version":"2.2"})"), none},
        {"older minor", reply(R"({"version":"2.1.9"})"), none},
        {"newer patch", reply(R"({"version":"2.2.2","url":"https://x.example/d"})"), update("2.2.2", "https://x.example/d")},
        {"newer minor", reply(R"({"version":"2.10"})"), update("2.10", page)},
        {"newer major, spaces kept", reply(R"({"version":" 3 "})"), update(" 3 ", page)},
        {"http url", reply(R"({"version":"3","url":"http://x.example/"})"), update("3", page)},
        {"number url", reply(R"({"version":"3","url":5})"), update("3", page)},
        {"bare scheme url", reply(R"({"version":"3","url":"https:/"})"), update("3", page)},
        {"control character url", reply(R"({"version":"3","url":"https://x.example/\n"})"), update("3", page)},
        {"bad version", reply(R"({"version":"v3"})"), none},
        {"version a number", reply(R"({"version":3})"), none},
        {"no version", reply(R"({"url":"https://x.example/"})"), none},
        {"not json", reply("<html>"), none},
        {"byte-order marks", reply("\xEF\xBB\xBF\xEF\xBB\xBF{\"version\":\"3\"}"), update("3", page)},
        {"HTTP/1.0 with its own reason", reply(R"({"version":"3"})", "HTTP/1.0 200 Fine"), update("3", page)},
        {"redirect", reply(R"({"version":"3"})", "HTTP/1.1 301 Moved"), none},
        {"HTTP/2", reply(R"({"version":"3"})", "HTTP/2 200"), none},
        {"no blank line", "HTTP/1.1 200 OK\r\n{\"version\":\"3\"}", none},
        {"short head", "HTTP/1\r\n\r\n{\"version\":\"3\"}", none},
        {"chunked body", reply("d\r\n{\"version\":\"3\"}\r\n0\r\n\r\n"), none},
        {"too long", reply(R"({"version":"3"})" + std::string(net::UPDATE_REPLY_LIMIT, ' ')), none},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(net::judge_update_reply(c.reply, "2.2.1", page), c.expected) << c.name;
    }
}

TEST(UpdateSlot, TakingLeavesItPending) {
    net::UpdateSlot slot;
    EXPECT_TRUE(std::holds_alternative<net::UpdatePending>(slot.take()));
    slot.store(net::UpdateInfo{"3", "https://x/"});
    EXPECT_EQ(slot.take(), net::UpdateState(net::UpdateInfo{"3", "https://x/"}));
    EXPECT_TRUE(std::holds_alternative<net::UpdatePending>(slot.take()));
}

TEST(UpdateCheck, UnusableUrlGivesNoUpdate) {
    EXPECT_TRUE(std::holds_alternative<net::NoUpdate>(net::check_for_update("ftp://x/version.json", "https://d/")));
    EXPECT_TRUE(std::holds_alternative<net::NoUpdate>(net::check_for_update("https://x:99999/", "https://d/")));
}

}  // namespace
