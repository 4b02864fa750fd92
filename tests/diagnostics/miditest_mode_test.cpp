// The "--miditest" listing of the real binary against one built here from
// the layouts as a player reads them: a key's own note, else the nearest
// octave, else a semitone, else a semitone off in the nearer octaves.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tools/run_program.h"
#include "tools/test_support.h"

namespace {

// The two layouts by note, written out independently of the program's tables.
std::map<int, char> keys_of(const std::string& notes_and_keys) {
    std::map<int, char> keys;
    for (size_t i = 0; i + 2 < notes_and_keys.size(); i += 4) {
        keys[std::stoi(notes_and_keys.substr(i, 2))] = notes_and_keys[i + 2];
    }
    return keys;
}

const std::map<int, char> FIFTEEN = keys_of(
    "48A 50S 52D 53F 55G 57H 59J 60Q 62W 64E 65R 67T 69Y 71U 72I ");
const std::map<int, char> PIANO = [] {
    std::map<int, char> keys;
    const std::string row = ",L.;/O0P-[=]ZSXDCVGBHNJMQ2W3ER5T6Y7UI";
    for (size_t i = 0; i < row.size(); ++i) keys[48 + static_cast<int>(i)] = row[i];
    return keys;
}();

// Not '-': the piano has a hyphen key, and a key is never the same as none.
constexpr char NO_KEY = '\0';

char nearest_key(const std::map<int, char>& keys, int t) {
    std::vector<int> tries = {0};
    for (int k = 1; k <= 6; ++k) tries.insert(tries.end(), {-12 * k, 12 * k});
    tries.insert(tries.end(), {-1, 1});
    for (int k = 1; k <= 6; ++k) tries.insert(tries.end(), {-(12 * k + 1), -(12 * k - 1), 12 * k - 1, 12 * k + 1});
    for (const int offset : tries) {
        if (const auto it = keys.find(t + offset); it != keys.end()) return it->second;
    }
    return NO_KEY;
}

std::string listing(const std::map<int, char>& keys, int shift, int low, int high) {
    std::string line;
    for (int n = low; n <= high; ++n) {
        const int t = n + 12 * shift;
        const char key = nearest_key(keys, t);
        const auto exact = keys.find(t);
        const char exact_key = exact == keys.end() ? NO_KEY : exact->second;
        const bool marked = key != exact_key;
        line += std::to_string(n) + ":" + (key == NO_KEY ? '-' : key) + (marked ? "*" : "") + " ";
    }
    return line + "\n";
}

TEST(MidiTestMode, PrintsTheThreeListings) {
    const std::string expected =
        "15-key, shift 0, notes 40..80 (* = nearest key used):\n" + listing(FIFTEEN, 0, 40, 80) +
        "15-key, shift +1, notes 40..80:\n" + listing(FIFTEEN, 1, 40, 80) +
        "piano, shift 0, notes 36..96:\n" + listing(PIANO, 0, 36, 96);
    const auto run = testtools::run_program(zv_test::zelvin_binary().string(), {"--miditest"});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, expected);
    // The marks a reader looks for first.
    EXPECT_NE(run.out.find(" 60:Q 61:Q* "), std::string::npos);
    EXPECT_NE(run.out.find(" 84:I 85:2* "), std::string::npos);
}

}  // namespace
