#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "diagnostics/offline_args.h"

namespace {

using selftest::OfflineOptions;
using selftest::parse_offline_args;

std::optional<OfflineOptions> parse(std::vector<std::string> tail) {
    std::vector<std::string> args = {"Zelvin", "--offline"};
    args.insert(args.end(), tail.begin(), tail.end());
    return parse_offline_args(args);
}

TEST(OfflineArgs, UsageTextIsEightyBytes) {
    EXPECT_EQ(selftest::OFFLINE_USAGE.size(), 80u);
    EXPECT_TRUE(selftest::OFFLINE_USAGE.ends_with("[--notes]\n"));
}

TEST(OfflineArgs, UsageWithoutFileOrWithAnOptionInItsPlace) {
    EXPECT_FALSE(parse({}));
    EXPECT_FALSE(parse({"--port", "443"}));
    EXPECT_FALSE(parse({"--notes"}));
    EXPECT_FALSE(parse({"--"}));
    // A single dash is a file name.
    ASSERT_TRUE(parse({"-"}));
    EXPECT_EQ(parse({"-"})->path, "-");
}

TEST(OfflineArgs, DefaultsWithFileAlone) {
    auto o = parse({"a b.pcapng"});
    ASSERT_TRUE(o);
    EXPECT_EQ(o->path, "a b.pcapng");
    EXPECT_EQ(o->port, 0);
    EXPECT_FALSE(o->mapping_path);
    EXPECT_EQ(o->listing_limit, selftest::OFFLINE_LISTING_LIMIT);
}

TEST(OfflineArgs, PortValues) {
    struct Case {
        const char* text;
        uint16_t port;
    };
    const Case cases[] = {
        {"443", 443},  {"+443", 443}, {"0443", 443}, {"65535", 65535}, {"0", 0},
        {"65536", 0},  {"70000", 0},  {"-1", 0},     {"-0", 0},        {"+", 0},
        {"-", 0},      {"", 0},       {"abc", 0},    {"44a", 0},       {" 443", 0},
        {"443 ", 0},   {"++1", 0},    {"99999999999999999999", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(selftest::parse_port_filter(c.text), c.port) << '"' << c.text << '"';
        auto o = parse({"f", "--port", c.text});
        ASSERT_TRUE(o);
        EXPECT_EQ(o->port, c.port) << '"' << c.text << '"';
    }
}

TEST(OfflineArgs, OptionsInAnyOrderAndStrayArgumentsIgnored) {
    for (const auto& tail : std::vector<std::vector<std::string>>{
             {"f", "--notes", "--port", "443"},
             {"f", "--port", "443", "--notes"},
             {"f", "second.pcap", "--port", "443", "--NOTES", "--notes"},
         }) {
        auto o = parse(tail);
        ASSERT_TRUE(o);
        EXPECT_EQ(o->path, "f");
        EXPECT_EQ(o->port, 443);
        EXPECT_EQ(o->listing_limit, std::numeric_limits<size_t>::max());
        EXPECT_FALSE(o->mapping_path);
    }
}

TEST(OfflineArgs, OptionValuesAreConsumed) {
    // "--notes" as the port's value is the value, not the option.
    auto o = parse({"f", "--port", "--notes"});
    ASSERT_TRUE(o);
    EXPECT_EQ(o->port, 0);
    EXPECT_EQ(o->listing_limit, selftest::OFFLINE_LISTING_LIMIT);

    o = parse({"f", "--mapping", "--port", "443"});
    ASSERT_TRUE(o);
    EXPECT_EQ(o->mapping_path, "--port");
    EXPECT_EQ(o->port, 0);
}

TEST(OfflineArgs, PortAsLastArgumentClearsTheFilter) {
    auto o = parse({"f", "--port", "443", "--port"});
    ASSERT_TRUE(o);
    EXPECT_EQ(o->port, 0);
}

TEST(OfflineArgs, MappingLaterReplacesAndLastRemoves) {
    auto o = parse({"f", "--mapping", "a.json", "--mapping", "b.json"});
    ASSERT_TRUE(o);
    EXPECT_EQ(o->mapping_path, "b.json");

    o = parse({"f", "--mapping", "a.json", "--mapping"});
    ASSERT_TRUE(o);
    EXPECT_FALSE(o->mapping_path);

    o = parse({"f", "--mapping", ""});
    ASSERT_TRUE(o);
    EXPECT_EQ(o->mapping_path, "");
}

}  // namespace
