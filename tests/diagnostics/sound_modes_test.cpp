// The memory test and decode benchmark modes of the real binary: they run to
// the end and print their lines in their formats. Speeds are not judged.

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "diagnostics/sound_modes.h"
#include "tools/run_program.h"
#include "tools/test_support.h"

namespace {

// The newline that ends the last line adds no extra entry: "a\nb\n" gives two lines. A blank line
// in the middle does count as a line.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The line count is asserted first so that the loop can index both vectors with the same i. A
// failed ASSERT returns from this helper only, and the calling test goes on. regex_match must
// cover the whole line, so extra text at either end fails.
void expect_lines(const std::string& out, const std::vector<std::string>& patterns) {
    const std::vector<std::string> lines = lines_of(out);
    ASSERT_EQ(lines.size(), patterns.size()) << out;
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_TRUE(std::regex_match(lines[i], std::regex(patterns[i]))) << lines[i] << "\n  vs " << patterns[i];
    }
}

// Exactly one decimal: 12.3 matches, 12 and 12.34 do not.
const std::string MB = "[0-9]+\\.[0-9]";
// Takes whole numbers, decimals and exponents such as 1.2e+03. A minus sign, "inf" or "nan" does
// not match, so a division gone wrong fails the test.
const std::string NUMBER = "[0-9]+(\\.[0-9]+)?(e[-+]?[0-9]+)?";

TEST(SoundModes, HallIsTheExactWordAnywhereAfterTheProgram) {
    using V = std::vector<std::string>;
    EXPECT_TRUE(selftest::memtest_wants_hall(V{"zelvin", "--memtest", "hall"}));
    EXPECT_TRUE(selftest::memtest_wants_hall(V{"zelvin", "--memtest", "--lang", "en", "hall"}));
    EXPECT_FALSE(selftest::memtest_wants_hall(V{"zelvin", "--memtest", "HALL"}));
    EXPECT_FALSE(selftest::memtest_wants_hall(V{"zelvin", "--memtest", "halls"}));
    // Element 0 is the program's own name and must not be taken for the word.
    EXPECT_FALSE(selftest::memtest_wants_hall(V{"hall", "--memtest"}));
}

TEST(SoundModes, DenseMemoryTest) {
    // Upper case is not the hall variant.
    const auto run = testtools::run_program(zv_test::zelvin_binary().string(), {"--memtest", "HALL"});
    EXPECT_EQ(run.exit_code, 0);
    expect_lines(run.out, {
                              "start: working set " + MB + " MB, private " + MB + " MB",
                              "after 20 s of dense playing \\([0-9]+ voices ringing\\): working set " + MB +
                                  " MB, private " + MB + " MB",
                              "embedded samples: 338",
                          });
    // The counters are real: a process never has 0.0 MB resident.
    EXPECT_EQ(run.out.find("working set 0.0 MB"), std::string::npos) << run.out;
}

TEST(SoundModes, HallMemoryTest) {
    const auto run = testtools::run_program(zv_test::zelvin_binary().string(), {"--memtest", "hall"});
    EXPECT_EQ(run.exit_code, 0);
    // Shared by the five lines that report voices. Private memory comes before the working set
    // here, the other way round from the dense test.
    const std::string tail = " voices, private " + MB + " MB, working set " + MB + " MB";
    // Up to 10 notes the voice count must equal the notes played. For 24 and 48 notes any count
    // passes.
    expect_lines(run.out, {
                              "start: 0" + tail,
                              "1 note: 1" + tail,
                              "10 notes: 10" + tail,
                              "24 notes: [0-9]+" + tail,
                              "48 notes: [0-9]+" + tail,
                              "underruns: [0-9]+",
                          });
}

TEST(SoundModes, DecodeBenchmark) {
    const auto run = testtools::run_program(zv_test::zelvin_binary().string(), {"--decodebench"});
    EXPECT_EQ(run.exit_code, 0);
    // These two lines come first and the loop below adds four, so the program must print exactly
    // six.
    std::vector<std::string> patterns = {
        "raw decode: 338 files, " + NUMBER + " s of audio in [0-9]+\\.[0-9]{2} s -> " + NUMBER +
            "x real time on one core \\(" + NUMBER + " us per 20 ms of stereo audio\\)",
        "note start: median " + NUMBER + " us, p99 " + NUMBER + " us, max " + NUMBER + " us",
    };
    // The counts are padded to two characters, and the leading space is part of the match.
    for (const char* voices : {" 1", " 8", "24", "48"}) {
        // The std::string makes the + a string concatenation, since two C strings cannot be added.
        // The 3000 is fixed text, while the measured time before it may be any number.
        patterns.push_back(std::string(voices) + " voices: audio thread worst period " + NUMBER +
                           " us of 3000 us, frames not decoded in time: [0-9]+ \\([0-9]+ voices left, [0-9]+\\.[0-9] s\\)");
    }
    expect_lines(run.out, patterns);
}

}  // namespace
