/*
 * Pins the exact text of the replay and check reports and the exact bytes of self-test frames. The
 * formatters return strings that are compared whole, so a changed space or field order fails.
 * CheckReport writes through a callback instead, which its test points at a string read after
 * finish().
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diagnostics/check_report.h"
#include "diagnostics/offline_report.h"
#include "diagnostics/selftest_frame.h"

namespace {

TEST(OfflineReport, TotalsInPrintedOrder) {
    // Every field gets a different value, so two fields printed in each other's place change the
    // text.
    selftest::ReplayTotals t;
    t.packets = 12;
    t.flows = 2;
    t.frames = {.frames = 9, .compressed = 1, .crc = 8, .errors = 3, .resyncs = 4, .blobs = 5};
    t.scenes = 6;
    t.events = 7;
    t.notes = 10;
    t.skipped = 11;
    EXPECT_EQ(selftest::format_replay_totals("C:\\caps\\x y.pcapng", t),
              "pcap=C:\\caps\\x y.pcapng\n"
              "packets=12 flows=2\n"
              "frames=9 compressed=1 crc=8 errors=3 resyncs=4 blobs=5\n"
              "scenes=6 events=7 notes=10 skipped=11\n");
    EXPECT_EQ(selftest::format_replay_totals("", {}),
              "pcap=\npackets=0 flows=0\nframes=0 compressed=0 crc=0 errors=0 resyncs=0 blobs=0\n"
              "scenes=0 events=0 notes=0 skipped=0\n");
}

TEST(OfflineReport, EventLines) {
    // Separators are printed even around empty fields: no detail leaves a space before the
    // newline, and no instrument name leaves two spaces before key=.
    EXPECT_EQ(selftest::format_event_line("On", 4242, "piano", -11419, 48, ""),
              "  On p=4242 piano key=-11419 note=48 \n");
    EXPECT_EQ(selftest::format_event_line("Warn", 4242, "", 0, -1, "instrument_type=7 is not in mapping.json yet"),
              "  Warn p=4242  key=0 note=-1 instrument_type=7 is not in mapping.json yet\n");
    // Note 4294967294 has to stay wider than a signed 32-bit int, where it would print as -2.
    EXPECT_EQ(selftest::format_event_line("Off", 4294967295u, "harp", 2147483647, 4294967294LL, ""),
              "  Off p=4294967295 harp key=2147483647 note=4294967294 \n");
}

TEST(CheckReport, LinesCountAndVerdict) {
    std::string out;
    selftest::CheckReport report([&](std::string_view s) { out += s; });
    EXPECT_TRUE(report.check(true, "audio: voice cap holds (60 voices)"));
    EXPECT_EQ(report.finish(), 0);
    EXPECT_EQ(out, "PASS  audio: voice cap holds (60 voices)\nALL PASSED\n");

    out.clear();
    selftest::CheckReport failing([&](std::string_view s) { out += s; });
    EXPECT_FALSE(failing.check(false, "a"));
    failing.check(true, "b");
    EXPECT_FALSE(failing.check(false, "c"));
    EXPECT_EQ(failing.failures(), 2u);
    // Two failures still give 1: the count goes into the verdict line, not into the return value.
    EXPECT_EQ(failing.finish(), 1);
    EXPECT_EQ(out, "FAIL  a\nPASS  b\nFAIL  c\n2 FAILED\n");
}

TEST(SelfTestFrame, WorkedExampleBytes) {
    const std::vector<uint8_t> on_body = {0x00, 0x00, 0x00, 0xF9, 0xA2, 0x07, 0x01,
                                          0xF9, 0x45, 0x50, 0x00, 0x00, 0x02};
    const std::vector<uint8_t> off_body = {0x00, 0x00, 0x00, 0xF9, 0xA2, 0x07, 0x00,
                                           0x00, 0x01, 0xF9, 0x45, 0x50, 0x02};
    // The length counts the two message id bytes plus the body: 2 + 13 = 15, or 0x0F. With the 10
    // bytes before the body, each frame is 23 bytes long.
    std::vector<uint8_t> on_frame = {0x0F, 0x00, 0x00, 0x02, 0x5F, 0x61, 0xD2, 0xF9, 0x41, 0x35};
    on_frame.insert(on_frame.end(), on_body.begin(), on_body.end());
    std::vector<uint8_t> off_frame = {0x0F, 0x00, 0x00, 0x02, 0xD3, 0xB5, 0xAB, 0x0C, 0x41, 0x35};
    off_frame.insert(off_frame.end(), off_body.begin(), off_body.end());

    EXPECT_EQ(selftest::build_test_frame(on_body), on_frame);
    EXPECT_EQ(selftest::build_test_frame(off_body), off_frame);
    EXPECT_EQ(on_frame.size() + off_frame.size(), 46u);
}

TEST(SelfTestFrame, EmptyBody) {
    // Length word 2 with the CRC flag; CRC-32C of the bare message id.
    auto f = selftest::build_test_frame({});
    // Stops the test on a wrong size, since the lines below index up to f[9].
    ASSERT_EQ(f.size(), 10u);
    EXPECT_EQ(f[0], 2);
    EXPECT_EQ(f[3], 0x02);
    EXPECT_EQ(f[8], 0x41);
    EXPECT_EQ(f[9], 0x35);
}

}  // namespace
