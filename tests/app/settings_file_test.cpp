#include <gtest/gtest.h>

#include "app/json_text.h"
#include "app/settings.h"
#include "app/settings_file.h"
#include "base/file_replace.h"
#include "tools/test_env.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>

namespace {

using settings::KeyBinding;
using settings::SettingsSnapshot;
using test_support::read_file;
using test_support::ScopedEnv;
using test_support::TestFolder;
using test_support::write_file;

const std::filesystem::path FIXTURES = std::filesystem::path(ZELVIN_TEST_FIXTURES) / "settings";

std::string fixture(const char* name) {
    const std::optional<std::string> text = read_file(FIXTURES / name);
    EXPECT_TRUE(text.has_value()) << name;
    return text.value_or("");
}

// Layout and instrument indexes, as the window's tables have them.
constexpr size_t OTHER = 0, CONCH_SHELLS = 5;
constexpr size_t VIOLIN = 2, CELLO = 3, SAX = 4, CONCH = 18, ORGAN = 19;

// The snapshot whose text make-golden.py writes as changed.json.
SettingsSnapshot changed_snapshot() {
    SettingsSnapshot s;
    s.volume_percent = 0.1 + 0.2;
    s.exclusive = true;
    s.latency_ms = 3;
    s.midi_device = "Piano \"\xC3\x9C\" \\ \xE9\x8D\xB5\xE7\x9B\xA4\t\x01\x7F";
    s.octave_shift = -2;
    s.use_nearest_key = false;
    s.monitor_dynamics = false;
    s.monitor_full_piano = true;
    s.monitor_reverb = 12.5;
    s.midi_to_keys = true;
    s.monitor_sound = true;
    s.relay = true;
    s.key_maps[OTHER] = {{48, 'A'}, {100, 'Z'}, {61, 0x0E01}, {7, '"'}};
    s.key_maps[CONCH_SHELLS] = {{0, '\\'}};
    s.instrument_volumes[CELLO] = 120.0;
    s.instrument_volumes[SAX] = 0.0;
    s.instrument_volumes[ORGAN] = 1.0 / 3.0;
    s.instrument_volumes[CONCH] = 200.0;
    s.instrument_volumes[VIOLIN] = 55.005;  // within 0.01 of its default: left out
    return s;
}

TEST(SettingsText, MatchesPythonsJsonByteForByte) {
    EXPECT_EQ(settings::settings_json(SettingsSnapshot{}), fixture("defaults.json"));
    EXPECT_EQ(settings::settings_json(changed_snapshot()), fixture("changed.json"));
}

TEST(SettingsText, NotFiniteIsNullAndDefaultsWithinAHundredthAreLeftOut) {
    SettingsSnapshot s;
    s.volume_percent = std::numeric_limits<double>::infinity();
    s.monitor_reverb = std::numeric_limits<double>::quiet_NaN();
    s.instrument_volumes[0] = std::numeric_limits<double>::quiet_NaN();  // piano
    s.instrument_volumes[CELLO] = 90.009;
    s.instrument_volumes[SAX] = 83.991;
    s.instrument_volumes[ORGAN] = 75.0101;
    const std::string text = settings::settings_json(s);
    EXPECT_NE(text.find("\"Volume\": null"), std::string::npos) << text;
    EXPECT_NE(text.find("\"MonitorReverb\": null,"), std::string::npos) << text;
    EXPECT_NE(text.find("\"InstrumentVolumes\": {\n    \"organ\": 75.0101,\n    \"piano\": null\n  },"),
              std::string::npos)
        << text;
}

TEST(SettingsText, NoteBoundTwiceAndKeysThatAreNoCharacter) {
    SettingsSnapshot s;
    s.key_maps[1] = {{60, 'A'}, {60, 'B'}, {61, 0xD800}, {62, 0x110000}};
    const std::string text = settings::settings_json(s);
    EXPECT_NE(text.find("\"piano\": {\n      \"60\": \"A\",\n      \"61\": \"\xEF\xBF\xBD\",\n      \"62\": \"\xEF\xBF\xBD\"\n    }"),
              std::string::npos)
        << text;
}

TEST(SettingsText, MalformedUtf8InADeviceNameStaysReadable) {
    SettingsSnapshot s;
    s.midi_device = "Keys \xFF\xC3";
    const std::string text = settings::settings_json(s);
    EXPECT_NE(text.find("\"MidiDevice\": \"Keys \xEF\xBF\xBD\xEF\xBF\xBD\","), std::string::npos) << text;
    EXPECT_EQ(settings::Settings::parse(text).midi_device, "Keys \xEF\xBF\xBD\xEF\xBF\xBD");
}

// Python writes exponent forms without a point ("1e-05"); the file always has
// one ("1.0e-05"). Every other form must be Python's exactly.
std::string with_point(std::string python) {
    const size_t e = python.find('e');
    if (e != std::string::npos && python.find('.') == std::string::npos) python.insert(e, ".0");
    return python;
}

TEST(SettingsText, FloatFormsAgainstPython) {
    std::istringstream lines(fixture("floats.txt"));
    std::string line;
    size_t count = 0;
    while (std::getline(lines, line)) {
        const size_t tab = line.find('\t');
        ASSERT_NE(tab, std::string::npos) << line;
        const double value = std::strtod(line.substr(0, tab).c_str(), nullptr);
        std::string ours;
        settings::append_json_float(ours, value);
        EXPECT_EQ(ours, with_point(line.substr(tab + 1))) << line;
        ++count;
    }
    EXPECT_GT(count, 1000u);
}

TEST(SettingsText, FloatsReadBackExactly) {
    std::mt19937_64 bits(7);
    for (int i = 0; i < 20000; ++i) {
        const uint64_t raw = bits();
        double value;
        std::memcpy(&value, &raw, sizeof value);
        if (!std::isfinite(value)) continue;
        std::string text;
        settings::append_json_float(text, value);
        EXPECT_NE(text.find('.'), std::string::npos) << text;
        EXPECT_EQ(std::strtod(text.c_str(), nullptr), value) << text;
    }
}

// What the window would set up from the file: the snapshot the next save
// would write.
SettingsSnapshot as_window_holds(const settings::Settings& loaded) {
    SettingsSnapshot s;
    s.volume_percent = loaded.volume_percent;
    s.exclusive = loaded.exclusive;
    s.latency_ms = loaded.latency_ms;
    s.midi_device = loaded.midi_device;
    s.octave_shift = loaded.octave_shift;
    s.use_nearest_key = loaded.use_nearest_key;
    s.monitor_dynamics = loaded.monitor_dynamics;
    s.monitor_full_piano = loaded.monitor_full_piano;
    s.monitor_reverb = loaded.monitor_reverb;
    s.midi_to_keys = loaded.midi_to_keys;
    s.monitor_sound = loaded.monitor_sound;
    s.relay = loaded.relay;
    const auto maps = settings::key_maps_by_layout(loaded.midi_key_maps);
    for (size_t i = 0; i < maps.size(); ++i) s.key_maps[i] = maps[i].value_or(std::vector<KeyBinding>{});
    s.instrument_volumes = settings::instrument_percents(loaded.instrument_volumes);
    return s;
}

TEST(SettingsFile, SavedValuesLoadBack) {
    TestFolder folder;
    const ScopedEnv appdata("APPDATA", (folder.path() / "roaming").string());
    SettingsSnapshot saved = changed_snapshot();
    saved.volume_percent = 287.123456789;
    // Sorted as the load sorts them, so that the round trip compares equal.
    saved.key_maps[OTHER] = {{7, '"'}, {48, 'A'}, {61, 0x0E01}, {100, 'Z'}};
    settings::save_settings(saved);

    const std::filesystem::path file = folder.path() / "roaming" / "Mellowin" / "settings.json";
    ASSERT_TRUE(std::filesystem::exists(file));
    EXPECT_FALSE(std::filesystem::exists(sys::replacement_path(file)));
    const settings::Settings loaded = settings::Settings::load();
    EXPECT_EQ(loaded.volume_percent, 287.123456789);  // "Boost" 100 leaves it as it is

    SettingsSnapshot expected = saved;
    expected.instrument_volumes[VIOLIN] = 55.0;  // not written, so back at its default
    const SettingsSnapshot back = as_window_holds(loaded);
    EXPECT_EQ(settings::settings_json(back), settings::settings_json(expected));
    EXPECT_EQ(back.key_maps, expected.key_maps);
    EXPECT_EQ(back.instrument_volumes, expected.instrument_volumes);
    EXPECT_EQ(back.midi_device, expected.midi_device);
}

TEST(SettingsFile, ReplacesTheOldFile) {
    TestFolder folder;
    const std::filesystem::path file = folder.path() / "new" / "settings.json";
    write_file(file, std::string(5000, 'x'));
    settings::write_settings(file, SettingsSnapshot{});
    EXPECT_EQ(read_file(file), fixture("defaults.json"));
}

// Something that cannot be opened for writing stands where the temporary
// file goes: the write stops before the rename and the old file stays whole.
TEST(SettingsFile, FailedWriteLeavesTheOldFileWhole) {
    TestFolder folder;
    const std::filesystem::path file = folder.path() / "settings.json";
    const std::string old = fixture("changed.json");
    write_file(file, old);
    std::filesystem::create_directories(sys::replacement_path(file));
    settings::write_settings(file, SettingsSnapshot{});
    EXPECT_EQ(read_file(file), old);
    EXPECT_TRUE(std::filesystem::is_directory(sys::replacement_path(file)));
}

TEST(SettingsFile, StaleTemporaryFileIsReplaced) {
    TestFolder folder;
    const std::filesystem::path file = folder.path() / "settings.json";
    write_file(sys::replacement_path(file), "{\"Volume\": 1, \"half written");
    settings::write_settings(file, SettingsSnapshot{});
    EXPECT_EQ(read_file(file), fixture("defaults.json"));
    EXPECT_FALSE(std::filesystem::exists(sys::replacement_path(file)));
}

TEST(LanguageFile, TwoBytesInAFolderMadeForThem) {
    TestFolder folder;
    const ScopedEnv appdata("APPDATA", (folder.path() / "a" / "b").string());
    const std::filesystem::path file = folder.path() / "a" / "b" / "Mellowin" / "lang.txt";
    settings::save_language(true);
    EXPECT_EQ(read_file(file), "en");
    settings::save_language(false);
    EXPECT_EQ(read_file(file), "th");
    EXPECT_FALSE(std::filesystem::exists(sys::replacement_path(file)));
}

}  // namespace
