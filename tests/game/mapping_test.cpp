/*
 * Checks how a mapping turns an instrument and a signed game key id into a note. One group of
 * tests compares the built-in text with a table written independently as arithmetic runs of keys,
 * and another puts various files in a temporary directory to see when loading falls back to that
 * text. The rest parse small JSON strings to pin down number ranges, duplicate names, letter case
 * and the two ways of looking up a key, by instrument name and by type. Each test builds its own
 * mapping, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include "game/mapping.h"
#include "base/utf8.h"

namespace {

using player::Mapping;

// The key at index k is first + step * k and plays notes[k]. With first 2971 and step 256, index 2
// is key 3483. The order of notes therefore matters, and inserting one shifts the key of every
// later note.
struct KeyRun {
    int32_t first;
    int32_t step;
    std::vector<uint32_t> notes;
};

struct DefaultInstrument {
    int32_t type;
    const char* name;
    std::vector<KeyRun> runs;
};

const std::vector<uint32_t> WHITE = {48, 50, 52, 53, 55, 57, 59, 60, 62, 64, 65, 67, 69, 71, 72};
const std::vector<uint32_t> NATURALS = {60, 62, 64, 65, 67, 69, 71, 72, 74, 76, 77,
                                        79, 81, 83, 84, 48, 50, 52, 53, 55, 57, 59};
const std::vector<uint32_t> SHARPS = {61, 63, 66, 68, 70, 73, 75, 78, 80, 82, 49, 51, 54, 56, 58};

std::vector<uint32_t> concat(std::vector<uint32_t> a, const std::vector<uint32_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The built-in table, written as runs of game key ids.
const std::vector<DefaultInstrument>& default_instruments() {
    // Built on the first call, which comes from a running test, so the note lists above are
    // already constructed when they are copied in.
    static const std::vector<DefaultInstrument> table = {
        {1, "piano", {{-7579, -256, NATURALS}, {26011, 256, SHARPS}}},
        {2, "congaBongos", {{-15259, -256, {63, 62, 64, 65, 60, 61, 66, 67}}}},
        {3, "cajon", {{2971, 256, {64, 63, 60, 65, 61, 66, 62, 67}}}},
        {4, "xylophone", {{5019, 256, {48, 50, 52, 53, 55, 57, 59, 60}}}},
        {5, "hang", {{9631, 256, WHITE}}},
        {6, "harp", {{19871, 256, concat(NATURALS, SHARPS)}}},
        {7, "organ", {{-7584, -256, NATURALS}, {-15264, -256, SHARPS}}},
        {11, "lunghe", {{-1439, -256, WHITE}}},
        {12, "acousticBass", {{-20379, -256, WHITE}}},
        {13, "sopranoRecorder", {{-25499, -256, WHITE}}},
        {14, "concertina", {{-29339, -256, WHITE}}},
        {15, "xiao", {{-14239, -256, WHITE}}},
        {16, "Kalimba", {{-19359, -256, WHITE}}},
        {17, "lyre", {{-23199, -256, WHITE}}},
        {18, "bagpipes", {{-27039, -256, WHITE}}},
        {19, "cello", {{-32159, -256, {48, 50, 52, 53, 55, 57, 59}}, {1183, 256, {60, 62, 64, 65, 67, 69, 71, 72}}}},
        {20, "violin", {{4511, 256, WHITE}}},
        {21, "sax", {{13471, 256, WHITE}}},
        {22, "conchShells", {{32671, 256, {60, 62, 64, 65, 67}}, {-1184, -256, {69, 71, 72}}}},
        {23, "ocarina", {{-2464, -256, WHITE}}},
    };
    return table;
}

// Lookups take unsigned keys, while the tables are written with signed ones. The cast wraps modulo
// 2^32, so -1 becomes 0xFFFFFFFF.
uint32_t key_bits(int32_t key) { return static_cast<uint32_t>(key); }

class TempDir {
public:
    TempDir() {
        std::random_device rd;
        // Two random draws make it unlikely that parallel runs share a directory and remove each
        // other's files.
        path_ = std::filesystem::temp_directory_path() /
                ("zelvin-mapping-" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        // The error_code overload reports failure without throwing, since an exception leaving a
        // destructor would end the whole test program.
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }
    void write(const std::string& name, const std::string& bytes) const {
        // The stream closes when this method returns, so the bytes are in the file before a test
        // loads or resizes it.
        std::ofstream out(path_ / name, std::ios::binary);
        out << bytes;
    }

private:
    std::filesystem::path path_;
};

TEST(MappingDefault, MatchesTheKeyRuns) {
    std::string_view text = Mapping::default_text();
    // The exact size and the CRLF line breaks pin the text itself, so an edit or a line-ending
    // conversion that leaves the parsed result alone can still fail here.
    EXPECT_EQ(text.size(), 8004u);
    EXPECT_TRUE(util::is_valid_utf8(text));
    EXPECT_NE(text.find("\r\n  \"instruments\": {\r\n"), std::string_view::npos);

    Mapping m = Mapping::parse(text);
    ASSERT_EQ(m.instrument_count(), 20u);
    size_t keys = 0;
    for (const auto& inst : default_instruments()) {
        SCOPED_TRACE(inst.name);
        // Stops the test before the next line dereferences a missing name.
        ASSERT_TRUE(m.instrument_name(inst.type));
        EXPECT_EQ(*m.instrument_name(inst.type), inst.name);
        for (const KeyRun& run : inst.runs) {
            for (size_t k = 0; k < run.notes.size(); ++k) {
                int32_t key = run.first + run.step * static_cast<int32_t>(k);
                EXPECT_EQ(m.note_for_key(inst.name, key_bits(key)), run.notes[k]) << "key " << key;
                ++keys;
            }
        }
    }
    // Guards against a run lost from the expected table, which the loop alone would not notice.
    // Piano, for example, adds 22 naturals and 15 sharps, 37 of the 338.
    EXPECT_EQ(keys, 338u);
    // The unused types 8 to 10 inside the range, and one just past each end of 1 to 23.
    for (int32_t type : {0, 8, 9, 10, 24}) EXPECT_FALSE(m.instrument_name(type)) << type;
}

TEST(MappingDefault, WorkedExamples) {
    Mapping m = Mapping::parse(Mapping::default_text());
    // (11419 - 7579) / 256 = 15, and entry 15 of the naturals is 48. For the sharps on the next
    // line, (28571 - 26011) / 256 = 10, and entry 10 is 49.
    EXPECT_EQ(m.note_for_key("piano", key_bits(-11419)), 48u);
    EXPECT_EQ(m.note_for_key("piano", 28571), 49u);
    EXPECT_EQ(m.note_for_key("cello", key_bits(-32159)), 48u);
    EXPECT_EQ(m.note_for_key("cello", 1183), 60u);
    // The table spells this name with a capital K; lookup by name ignores case.
    EXPECT_EQ(m.note_for_key("kalimba", key_bits(-19359)), 48u);
}

// The instrument count tells the outcomes apart: 20 means the built-in text was used, and any
// other count comes from the file. Each block has its own directory, so no mapping.json carries
// over to the next case.
TEST(MappingLoad, FileBesideTheExecutableOrBuiltIn) {
    {
        TempDir dir;
        Mapping m = Mapping::load(dir.path());
        EXPECT_EQ(m.instrument_count(), 20u);
        EXPECT_EQ(m.note_for_key("piano", key_bits(-11419)), 48u);
    }
    {
        TempDir dir;
        dir.write("mapping.json", "{");
        EXPECT_EQ(Mapping::load(dir.path()).instrument_count(), 0u) << "invalid JSON is not replaced";
    }
    {
        TempDir dir;
        // Type 9 is absent from the built-in text, so a count of 1 also shows that a good file
        // replaces the defaults and is not merged with them.
        dir.write("mapping.json", R"({"instruments": {"9": "harp"}, "notes": {"harp": {"5": 70}}})");
        Mapping m = Mapping::load(dir.path());
        EXPECT_EQ(m.instrument_count(), 1u);
        EXPECT_EQ(m.note_for_key("harp", 5), 70u);
    }
    {
        TempDir dir;
        dir.write("mapping.json", "{\"instruments\": {\"9\": \"h\xFF\"}}");
        EXPECT_EQ(Mapping::load(dir.path()).instrument_count(), 20u) << "invalid UTF-8 falls back";
    }
    {
        TempDir dir;
        std::filesystem::create_directory(dir.path() / "mapping.json");
        EXPECT_EQ(Mapping::load(dir.path()).instrument_count(), 20u) << "unreadable falls back";
    }
    {
        TempDir dir;
        dir.write("mapping.json", R"({"instruments": {"9": "harp"}})");
        // Grows the file to one byte over 16 MiB. The added zero bytes are valid UTF-8, so the
        // fallback is not due to the encoding check.
        std::filesystem::resize_file(dir.path() / "mapping.json", 16 * 1024 * 1024 + 1);
        EXPECT_EQ(Mapping::load(dir.path()).instrument_count(), 20u) << "a huge file is not read";
    }
#if !defined(_WIN32)
    {
        TempDir dir;
        // Opening a FIFO for reading normally blocks until a writer appears, and there is none
        // here, so a loader that did so would hang the test instead of failing it.
        ASSERT_EQ(mkfifo((dir.path() / "mapping.json").c_str(), 0600), 0);
        EXPECT_EQ(Mapping::load(dir.path()).instrument_count(), 20u) << "a FIFO is not waited on";
    }
#endif
}

TEST(MappingParse, NotAnObjectIsEmpty) {
    for (const char* text : {"", "{", "[]", "42", "\"x\"", "null", "{\"instruments\": 5}"}) {
        SCOPED_TRACE(text);
        Mapping m = Mapping::parse(text);
        EXPECT_EQ(m.instrument_count(), 0u);
        EXPECT_TRUE(m.instrument_names().empty());
    }
}

// Each name is tried on the number parser directly and then as a JSON member, so the two must
// agree on what counts as a type. A sign and leading zeros are accepted, but the entire text must
// be used and the value must fit 32 bits. The names are pasted into the JSON unescaped, so a new
// case must not contain quotes or backslashes.
TEST(MappingParse, InstrumentTypeNames) {
    struct Case {
        const char* name;
        std::optional<int32_t> type;
    };
    const Case cases[] = {
        {"1", 1}, {"+5", 5}, {"-7", -7}, {"007", 7}, {"2147483647", 2147483647},
        {"-2147483648", INT32_MIN}, {"2147483648", std::nullopt}, {"-2147483649", std::nullopt},
        {"1x", std::nullopt}, {"+", std::nullopt}, {"-", std::nullopt}, {"", std::nullopt},
        {" 1", std::nullopt}, {"1 ", std::nullopt}, {"+-1", std::nullopt}, {"99999999999999999999", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(player::parse_decimal_i32(c.name), c.type);
        Mapping m = Mapping::parse(std::string(R"({"instruments": {")") + c.name + R"(": "harp"}})");
        EXPECT_EQ(m.instrument_count(), c.type ? 1u : 0u);
        if (c.type) {
            EXPECT_EQ(*m.instrument_name(*c.type), "harp");
        }
    }
}

TEST(MappingParse, MembersAreTakenInNameOrder) {
    Mapping m = Mapping::parse(R"({
        "_comment": "ignored",
        "other": {"1": "x"},
        "instruments": {"5": "first", "+5": "plus", "6": 7, "8": "Piano"},
        "notes": {
            "Piano": {"1000": 61},
            "piano": {"1000": 62, "1001": 63},
            "harp": {"1": 60.0, "2": "60", "3": 60, "4": null, "5": -1,
                     "6": 4294967357, "7": 9223372036854775807, "8": 9223372036854775808},
            "lyre": "not an object"
        }
    })");
    // "+5" sorts before "5", so "5" wins.
    EXPECT_EQ(*m.instrument_name(5), "first");
    // The value is the number 7, not a string, so the member is dropped. That leaves types 5 and
    // 8, the count of 2 below.
    EXPECT_FALSE(m.instrument_name(6));
    EXPECT_EQ(m.instrument_count(), 2u);

    EXPECT_EQ(m.note_for_key("piano", 1000), 62u) << "lower-case name sorts later and wins";
    EXPECT_EQ(m.note_for_key("PIANO", 1001), 63u);
    EXPECT_EQ(m.note_for_key("Piano", 1001), 63u);

    // A skipped entry behaves like an absent one: keys up to 127 then return themselves. The harp
    // keys differ from 60 so that a skip cannot be mistaken for a stored note.
    EXPECT_EQ(m.note_for_key("harp", 1), 1u) << "60.0 skipped; key stands for itself";
    EXPECT_EQ(m.note_for_key("harp", 2), 2u) << "string skipped";
    EXPECT_EQ(m.note_for_key("harp", 3), 60u);
    EXPECT_EQ(m.note_for_key("harp", 5), 0xFFFFFFFFu) << "stored as written";
    // 4294967357 is 2^32 + 61, which leaves 61.
    EXPECT_EQ(m.note_for_key("harp", 6), 61u) << "low 32 bits";
    EXPECT_EQ(m.note_for_key("harp", 7), 0xFFFFFFFFu);
    EXPECT_EQ(m.note_for_key("harp", 8), 8u) << "beyond 2^63 - 1 skipped";

    // An instrument with an empty key map, and one without any.
    EXPECT_EQ(m.note_for_key("lyre", 127), 127u);
    EXPECT_EQ(m.note_for_key("lyre", 128), std::nullopt);
    EXPECT_EQ(m.note_for_key("nothing", 0), 0u);
    EXPECT_EQ(m.note_for_key("nothing", 128), std::nullopt);
    // As unsigned bits -1 is far above 127, so it does not stand for itself.
    EXPECT_EQ(m.note_for_key("nothing", key_bits(-1)), std::nullopt);
}

// The key table found by instrument type is the one its name finds, capitals
// and all, and a type whose name has none maps keys as that name would.
TEST(MappingParse, InstrumentTypeFindsTheKeyTableOfItsName) {
    Mapping m = Mapping::parse(R"({
        "instruments": {"1": "PIANO", "2": "harp", "3": "Piano"},
        "notes": {"piano": {"1000": 62, "7": 90}}
    })");
    ASSERT_EQ(m.instrument(4), nullptr);
    for (int32_t type : {1, 2, 3}) {
        SCOPED_TRACE(type);
        const Mapping::Instrument* inst = m.instrument(type);
        ASSERT_NE(inst, nullptr);
        EXPECT_EQ(inst->name, m.instrument_name(type));
        // Covers a key that is only in the table, one where the table overrides the key's own
        // number, both sides of the 127 limit and a negative key. For harp, which has no table, 7
        // maps to 7 instead of 90.
        for (uint32_t key : {1000u, 7u, 127u, 128u, key_bits(-1)}) {
            EXPECT_EQ(Mapping::note_in(inst->keys.get(), key), m.note_for_key(*inst->name, key)) << key;
        }
    }
    EXPECT_EQ(Mapping::note_in(m.instrument(1)->keys.get(), 1000), 62u);
    EXPECT_EQ(m.instrument(2)->keys, nullptr);

    // A copy shares the tables and finds the same notes.
    const Mapping copy = m;
    EXPECT_EQ(Mapping::note_in(copy.instrument(3)->keys.get(), 7), 90u);
}

// Small types are found by index and the others by hash; both, gaps and
// their edges give the same answers as the names do.
TEST(MappingParse, InstrumentTypesOnBothSidesOfTheSmallTable) {
    const Mapping m = Mapping::parse(R"({
        "instruments": {"0": "lyre", "2": "harp", "255": "flute", "256": "drum", "-1": "bell", "100000": "gong"}
    })");
    // The types sit on and next to the border between 255 and 256, in the gaps at 1 and 3, below
    // zero and at both ends of the 32-bit range.
    for (int32_t type : {-2, -1, 0, 1, 2, 3, 254, 255, 256, 257, 100000, INT32_MIN, INT32_MAX}) {
        SCOPED_TRACE(type);
        const Mapping::Instrument* inst = m.instrument(type);
        const util::SharedText& name = m.instrument_name(type);
        ASSERT_EQ(inst != nullptr, name != nullptr);
        if (inst) {
            EXPECT_EQ(inst->name, name);
        }
    }
    EXPECT_EQ(*m.instrument(255)->name, "flute");
    EXPECT_EQ(m.instrument(1), nullptr);
    EXPECT_EQ(*Mapping(m).instrument(0)->name, "lyre");
}

TEST(MappingParse, NegativeKeyIdsMatchAsSigned) {
    Mapping m = Mapping::parse(R"({"notes": {"cello": {"-32159": 48}}})");
    // 0xFFFF8261 is 2^32 - 32159, the same bits as the signed key in the JSON.
    EXPECT_EQ(m.note_for_key("cello", 0xFFFF8261u), 48u);
}

TEST(MappingParse, InstrumentNamesSortedAndDistinct) {
    Mapping m = Mapping::parse(R"({"instruments": {"1": "piano", "2": "harp", "3": "piano", "4": "pian", "5": "Zither"}})");
    std::vector<std::string> names;
    for (const auto& n : m.instrument_names()) names.push_back(*n);
    // Five types give four names because piano is listed once. Order is by byte value, so capital
    // Z precedes the lower-case names, and pian precedes the longer piano.
    EXPECT_EQ(names, (std::vector<std::string>{"Zither", "harp", "pian", "piano"}));

    std::vector<std::string> defaults;
    for (const auto& n : Mapping::parse(Mapping::default_text()).instrument_names()) defaults.push_back(*n);
    EXPECT_EQ(defaults.size(), 20u);
    EXPECT_TRUE(std::is_sorted(defaults.begin(), defaults.end()));
}

}  // namespace
