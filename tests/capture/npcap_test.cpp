#include <gtest/gtest.h>

#include "capture/capture_filter.h"
#include "capture/fake_npcap.h"
#include "capture/npcap.h"
#include "tools/test_env.h"
#include "tools/test_support.h"
#include "base/utf8_path.h"

#include <map>
#include <set>

namespace {

using test_support::FakeNpcap;
using test_support::ScopedEnv;

// A library that has every entry point except those named in `missing`.
pcap::SymbolLookup lookup_without(std::set<std::string> missing) {
    return [missing](const char* name) -> void* {
        static char anything;
        return missing.count(name) != 0 ? nullptr : &anything;
    };
}

TEST(NpcapLoader, EveryEntryPointIsRequired) {
    ASSERT_TRUE(pcap::resolve_api(lookup_without({})).has_value());
    for (const char* name : pcap::ENTRY_POINT_NAMES) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(pcap::resolve_api(lookup_without({name})).has_value());
    }
}

TEST(NpcapLoader, ResolvesEachNameIntoItsOwnSlot) {
    // Each name gets a distinct address; every slot must hold its own name's.
    std::map<std::string, char> targets;
    for (const char* name : pcap::ENTRY_POINT_NAMES) targets[name] = 0;
    ASSERT_EQ(targets.size(), pcap::ENTRY_POINT_COUNT);
    auto api = pcap::resolve_api([&](const char* name) -> void* { return &targets.at(name); });
    ASSERT_TRUE(api);
    const auto address = [](auto slot) { return reinterpret_cast<void*>(slot); };
#define ZV_EXPECT_SLOT(entry) EXPECT_EQ(address(api->entry), &targets.at(#entry)) << #entry;
    ZV_NPCAP_ENTRY_POINTS(ZV_EXPECT_SLOT)
#undef ZV_EXPECT_SLOT
}

TEST(NpcapLoader, NoNpcapVariableAndRetriesUntilLoaded) {
    int opens = 0;
    bool library_present = false;
    pcap::NpcapLoader loader([&]() -> std::optional<pcap::SymbolLookup> {
        ++opens;
        if (!library_present) return std::nullopt;
        return lookup_without({});
    });
    {
        ScopedEnv no_npcap("ZELVIN_NO_NPCAP", "");
        library_present = true;
        EXPECT_EQ(loader.get(), nullptr);
        EXPECT_EQ(loader.get(), nullptr);
        EXPECT_EQ(opens, 0);
    }
    ScopedEnv no_npcap("ZELVIN_NO_NPCAP", std::nullopt);
    library_present = false;
    EXPECT_EQ(loader.get(), nullptr);
    EXPECT_EQ(opens, 1);
    library_present = true;  // installed meanwhile
    const pcap::NpcapApi* api = loader.get();
    ASSERT_NE(api, nullptr);
    EXPECT_EQ(opens, 2);
    ScopedEnv set_late("ZELVIN_NO_NPCAP", "1");
    EXPECT_EQ(loader.get(), api);
    EXPECT_EQ(opens, 2);
}

TEST(NpcapLoader, LibraryLackingAnEntryPointCountsAsMissing) {
    ScopedEnv no_npcap("ZELVIN_NO_NPCAP", std::nullopt);
    pcap::NpcapLoader loader([] { return std::optional(lookup_without({"pcap_set_immediate_mode"})); });
    EXPECT_EQ(loader.get(), nullptr);
}

TEST(NpcapLoader, SystemLibraryHasAllEntryPoints) {
    ZV_SKIP_ON_WINDOWS("needs Npcap; a Wine prefix has only Wine's own wpcap.dll, without pcap_set_immediate_mode");
    ScopedEnv no_npcap("ZELVIN_NO_NPCAP", std::nullopt);
    const auto library = pcap::open_capture_library();
    ASSERT_TRUE(library.has_value()) << "libpcap0.8 is not installed";
    for (const char* name : pcap::ENTRY_POINT_NAMES) EXPECT_NE((*library)(name), nullptr) << name;
    pcap::NpcapLoader loader;
    EXPECT_NE(loader.get(), nullptr);
}

TEST(LibraryText, StopsAtZeroAndReplacesBadUtf8) {
    char buffer[pcap::ERRBUF_SIZE] = "bad \xFF filter\0tail";
    EXPECT_EQ(pcap::library_text(buffer), "bad \xEF\xBF\xBD filter");
    char full[4] = {'a', 'b', 'c', 'd'};  // no zero byte within the buffer
    EXPECT_EQ(pcap::library_text(full, sizeof full), "abcd");
    EXPECT_EQ(pcap::library_text(nullptr), "");
}

TEST(SetFilter, CompilesAppliesAndFreesTheProgram) {
    FakeNpcap fake;
    const auto api = FakeNpcap::api();
    ASSERT_TRUE(pcap::set_filter(api, fake.handle(), "tcp port 443"));
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"pcap_compile", "pcap_setfilter", "pcap_freecode"}));
    EXPECT_EQ(fake.compile_optimize, std::vector<int>{1});
    EXPECT_EQ(fake.compile_netmask, std::vector<uint32_t>{0xFFFFFFFF});
    EXPECT_EQ(fake.applied, std::vector<std::string>{"tcp port 443"});
}

TEST(SetFilter, ReportsTheLibrarysError) {
    FakeNpcap fake;
    const auto api = FakeNpcap::api();
    fake.error_text = "syntax error \xC3";
    fake.compile_result = -1;
    auto refused = pcap::set_filter(api, fake.handle(), "tcp and (");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "syntax error \xEF\xBF\xBD");
    EXPECT_EQ(fake.calls, std::vector<std::string>{"pcap_compile"});

    fake.calls.clear();
    fake.compile_result = 0;
    fake.setfilter_result = -1;
    fake.error_text = "cannot attach";
    auto unattached = pcap::set_filter(api, fake.handle(), "tcp");
    ASSERT_FALSE(unattached);
    EXPECT_EQ(unattached.error(), "cannot attach");
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"pcap_compile", "pcap_setfilter", "pcap_freecode"}));

    fake.calls.clear();
    EXPECT_FALSE(pcap::set_filter(api, fake.handle(), std::string("tcp\0port", 8)));
    EXPECT_TRUE(fake.calls.empty());
}

constexpr uint32_t ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return a << 24 | b << 16 | c << 8 | d; }

TEST(CaptureFilter, Texts) {
    EXPECT_EQ(capture::port_filter(443), "tcp port 443");
    EXPECT_EQ(capture::port_filter(65535), "tcp port 65535");
    const struct {
        capture::Ipv4Set addresses;
        const char* filter;
    } cases[] = {
        {{}, "tcp and not port 443 and not port 80"},
        {{ip(10, 0, 0, 2), ip(10, 0, 0, 1)}, "tcp and (host 10.0.0.1 or host 10.0.0.2)"},
        {{ip(203, 0, 113, 7)}, "tcp and (host 203.0.113.7)"},
        {{ip(255, 255, 255, 255), ip(0, 0, 0, 0), ip(9, 200, 1, 1)},
         "tcp and (host 0.0.0.0 or host 9.200.1.1 or host 255.255.255.255)"},
    };
    for (const auto& c : cases) EXPECT_EQ(capture::following_filter(c.addresses), c.filter);
}

TEST(CaptureFilter, RefreshAppliesOnlyChangesAndRetriesRefusals) {
    FakeNpcap fake;
    const auto api = FakeNpcap::api();
    std::string current;
    const capture::Ipv4Set none;
    const capture::Ipv4Set game = {ip(10, 0, 0, 2), ip(10, 0, 0, 1)};
    const std::string host_filter = "tcp and (host 10.0.0.1 or host 10.0.0.2)";

    capture::refresh_filter(api, fake.handle(), current, none);
    EXPECT_EQ(current, capture::FALLBACK_FILTER);
    capture::refresh_filter(api, fake.handle(), current, none);
    EXPECT_EQ(fake.compiled.size(), 1u);  // equal filter: not applied again

    fake.compile_result = -1;
    capture::refresh_filter(api, fake.handle(), current, game);
    EXPECT_EQ(current, capture::FALLBACK_FILTER);
    fake.compile_result = 0;
    fake.setfilter_result = -1;
    capture::refresh_filter(api, fake.handle(), current, game);
    EXPECT_EQ(current, capture::FALLBACK_FILTER);
    fake.setfilter_result = 0;
    capture::refresh_filter(api, fake.handle(), current, game);
    EXPECT_EQ(current, host_filter);
    EXPECT_EQ(fake.compiled, (std::vector<std::string>{capture::FALLBACK_FILTER, host_filter, host_filter,
                                                       host_filter}));
    EXPECT_EQ(fake.applied, (std::vector<std::string>{capture::FALLBACK_FILTER, host_filter}));
}

// A capture file in the classic format with one 60-byte packet stamped
// 1.5 s, written the way every capture tool writes it.
std::string one_packet_capture() {
    std::string file;
    const auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) file.push_back(static_cast<char>(v >> (8 * i)));
    };
    const auto u16 = [&](uint16_t v) {
        file.push_back(static_cast<char>(v));
        file.push_back(static_cast<char>(v >> 8));
    };
    u32(0xA1B2C3D4);
    u16(2);
    u16(4);
    u32(0);
    u32(0);
    u32(65535);
    u32(1);  // Ethernet
    u32(1);
    u32(500000);
    u32(60);
    u32(60);
    file.append(60, '\x5A');
    return file;
}

TEST(NpcapLoader, SystemLibraryReadsACaptureAndCompilesOurFilters) {
    ZV_SKIP_ON_WINDOWS("needs Npcap; Wine's own wpcap.dll has pcap_open_offline only as a stub");
    ScopedEnv no_npcap("ZELVIN_NO_NPCAP", std::nullopt);
    pcap::NpcapLoader loader;
    const pcap::NpcapApi* api = loader.get();
    ASSERT_NE(api, nullptr);

    test_support::TestFolder folder;
    char errbuf[pcap::ERRBUF_SIZE] = {};
    EXPECT_EQ(api->pcap_open_offline(util::path_to_utf8(folder.path() / "missing.pcap").c_str(), errbuf), nullptr);
    EXPECT_FALSE(pcap::library_text(errbuf).empty());

    const auto path = folder.path() / "one.pcap";
    test_support::write_file(path, one_packet_capture());
    pcap::Handle* handle = api->pcap_open_offline(util::path_to_utf8(path).c_str(), errbuf);
    ASSERT_NE(handle, nullptr) << pcap::library_text(errbuf);
    EXPECT_EQ(api->pcap_datalink(handle), 1);

    for (const std::string& filter : {std::string(capture::FALLBACK_FILTER), capture::port_filter(443),
                                     capture::following_filter({ip(10, 0, 0, 1), ip(10, 0, 0, 2)})}) {
        auto applied = pcap::set_filter(*api, handle, filter);
        EXPECT_TRUE(applied) << filter << ": " << applied.error();
    }
    auto refused = pcap::set_filter(*api, handle, "tcp and (");
    ASSERT_FALSE(refused);
    EXPECT_FALSE(refused.error().empty());
    ASSERT_TRUE(pcap::set_filter(*api, handle, "len = 60"));

    pcap::PacketHeader* header = nullptr;
    const uint8_t* data = nullptr;
    ASSERT_EQ(api->pcap_next_ex(handle, &header, &data), 1);
    EXPECT_EQ(header->ts.seconds, 1);
    EXPECT_EQ(header->ts.microseconds, 500000);
    EXPECT_EQ(header->caplen, 60u);
    EXPECT_EQ(header->len, 60u);
    EXPECT_EQ(data[0], 0x5A);
    EXPECT_LT(api->pcap_next_ex(handle, &header, &data), 0);  // end of file
    api->pcap_close(handle);
}

}  // namespace
