// The "--selftest" mode of the real binary, and the row conditions of its
// player-table checks.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "game/mapping.h"
#include "diagnostics/selftest.h"
#include "tools/test_env.h"
#include "tools/test_support.h"
#include "tools/run_program.h"

namespace {

namespace fs = std::filesystem;

// getline drops the newline and yields no extra empty line after a final one, so the size of the
// result equals the number of printed lines; empty text gives an empty vector.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

player::PlayerRow row(uint32_t id, bool is_self, bool muted = false) {
    player::PlayerRow r;
    r.id = id;
    r.is_self = is_self;
    r.muted = muted;
    return r;
}

TEST(SelfTestRows, AbsentRowsFailTheirChecks) {
    // With no rows at all both conditions have to be false, so a player table that stayed empty
    // cannot pass as a success.
    const std::vector<player::PlayerRow> none;
    EXPECT_FALSE(selftest::row_listed_and_not_self(none, 3003));
    EXPECT_FALSE(selftest::first_row_muted(none));

    const std::vector<player::PlayerRow> rows = {row(3003, true, true), row(2002, false)};
    EXPECT_FALSE(selftest::row_listed_and_not_self(rows, 3003));
    EXPECT_TRUE(selftest::row_listed_and_not_self(rows, 2002));
    // Id 1001 is not in the list, and "not self" alone would hold for it; the row must also be
    // present.
    EXPECT_FALSE(selftest::row_listed_and_not_self(rows, 1001));
    EXPECT_TRUE(selftest::first_row_muted(rows));
    // The muted row now comes second, which shows that only the first row decides.
    EXPECT_FALSE(selftest::first_row_muted(std::vector<player::PlayerRow>{row(2002, false), row(3003, true, true)}));
}

TEST(SelfTestMode, AllChecksPass) {
    const auto run = testtools::run_program(zv_test::zelvin_binary().string(), {"--selftest"});
    EXPECT_EQ(run.exit_code, 0) << run.out;
    const std::vector<std::string> lines = lines_of(run.out);
    // 25 check lines plus the verdict. It has to be an ASSERT because the indexing below reaches
    // lines[25].
    ASSERT_EQ(lines.size(), 26u) << run.out;
    for (size_t i = 0; i < 25; ++i) EXPECT_TRUE(lines[i].starts_with("PASS  ")) << lines[i];
    EXPECT_EQ(lines[25], "ALL PASSED");
    // Looks at the raw output because lines_of gives the same result with or without the final
    // newline.
    EXPECT_TRUE(run.out.ends_with("ALL PASSED\n"));
    // Names with measured values carry them in their templates.
    EXPECT_EQ(lines[0], "PASS  mapping: 20 instruments");
    EXPECT_EQ(lines[10], "PASS  tcp reassembly: note on/off decoded (on 1, off 1)");
    EXPECT_EQ(lines[15], "PASS  crc32c: hardware path = reference");
    EXPECT_EQ(lines[18], "PASS  audio: voice cap holds (60 voices)");
    EXPECT_EQ(lines[19], "PASS  audio: every mapped instrument has samples []");
    // Only the start is compared, as the rest of the line holds measured values.
    EXPECT_TRUE(lines[20].starts_with("PASS  hall: piano held after key release, plays to the end (")) << lines[20];
    EXPECT_TRUE(lines[23].starts_with("PASS  instrument volume: ringing cello 100% ")) << lines[23];
}

// Runs a copy of the binary in its own folder with an altered mapping.json beside it, so the real
// binary's folder is left alone.
TEST(SelfTestMode, NineteenInstrumentMappingFailsOneCheck) {
    test_support::TestFolder folder;
    const fs::path exe = folder.path() / zv_test::zelvin_binary().filename();
    fs::copy_file(zv_test::zelvin_binary(), exe);
    nlohmann::json mapping = nlohmann::json::parse(player::Mapping::default_text());
    // The start count must be 20 for the erase to leave 19.
    ASSERT_EQ(mapping["instruments"].size(), 20u);
    mapping["instruments"].erase("23");  // ocarina
    { std::ofstream(folder.path() / "mapping.json") << mapping.dump(2); }

    // The temporary stream above is destroyed at the end of its statement, so the file is flushed
    // and closed before the program starts.
    const auto run = testtools::run_program(exe.string(), {"--selftest"});
    EXPECT_EQ(run.exit_code, 1) << run.out;
    const std::vector<std::string> lines = lines_of(run.out);
    ASSERT_EQ(lines.size(), 26u) << run.out;
    // The 20 belongs to the check's name and is printed although the mapping holds 19.
    EXPECT_EQ(lines[0], "FAIL  mapping: 20 instruments");
    for (size_t i = 1; i < 25; ++i) EXPECT_TRUE(lines[i].starts_with("PASS  ")) << lines[i];
    EXPECT_EQ(lines[25], "1 FAILED");
}

}  // namespace
