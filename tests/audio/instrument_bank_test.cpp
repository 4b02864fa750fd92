/*
 * Tests how the bank maps instrument names to indices, how files in a custom folder replace
 * built-in notes, and the limits on names, volumes and added instruments. Tests write files with
 * add() and then query the bank; the order matters, because a file added after an instrument's
 * samples were first asked for is not picked up. Looking up an unknown name registers it, so a
 * query can change the bank's size. Instrument volumes are global rather than part of a bank, so
 * the fixture resets them after each test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <limits>
#include <set>
#include <string>

#include "audio/custom_samples.h"
#include "audio/instrument_bank.h"
#include "audio/audio_test_util.h"

#include "tools/test_support.h"

namespace {

using audio::InstrumentBank;
using audio::SampleSlot;
using audio_test::read_fixture;
using audio_test::TempDir;

// Also the index that the first unknown name receives.
constexpr uint32_t BUILT_IN_COUNT = 20;

// A bank of the built-in tables whose custom "samples" folder is a fresh
// temporary folder.
struct BankFixture : ::testing::Test {
    // Member order matters: root is built from dir and bank from root, and destruction runs in
    // reverse, so the bank goes before its folder.
    TempDir dir;
    std::filesystem::path root = dir.path() / "samples";
    InstrumentBank bank{audio::EMBEDDED_SAMPLES, audio::INSTRUMENT_PARAMS, root};

    void add(const std::string& instrument, const std::string& file, const std::vector<uint8_t>& bytes) {
        dir.write(std::filesystem::path("samples") / instrument / file, bytes);
    }
    // The access object is a temporary that ends with the statement, so the bank is free again
    // before a caller goes on to notes_of. An unknown name is added by this call.
    uint32_t index(const std::string& name) { return bank.lock().index_of(name); }
    // Collects the notes whose slot holds anything, whether built in or custom.
    std::set<uint32_t> notes_of(uint32_t index) {
        auto access = bank.lock();
        std::set<uint32_t> notes;
        for (uint32_t n = 0; n < audio::NOTE_COUNT; ++n) {
            if (!access.slot(index, n).empty()) notes.insert(n);
        }
        return notes;
    }
    void TearDown() override {
        // Without this a volume set in one test would carry over into later tests of the same
        // process.
        for (auto& v : audio::INSTRUMENT_VOLUMES) v.store(1.0f);
    }
};

// Both ends are included, and n % 12 == 0 is a C: 48 to 60 gives 48, 50, 52, 53, 55, 57, 59 and
// 60.
std::set<uint32_t> white_keys(uint32_t from, uint32_t to) {
    static const std::set<uint32_t> steps = {0, 2, 4, 5, 7, 9, 11};
    std::set<uint32_t> out;
    for (uint32_t n = from; n <= to; ++n) {
        if (steps.count(n % 12)) out.insert(n);
    }
    return out;
}

std::set<uint32_t> every_key(uint32_t from, uint32_t to) {
    std::set<uint32_t> out;
    for (uint32_t n = from; n <= to; ++n) out.insert(n);
    return out;
}

TEST_F(BankFixture, BuiltInInstrumentsHaveTheirIndicesNotesAndParameters) {
    struct Row {
        const char* name;
        uint32_t index;
        std::set<uint32_t> notes;
        float gain;
        float release;
    };
    // Indices follow the names alphabetically with case ignored, which is why Kalimba sits between
    // harp and lunghe. Renaming or inserting an instrument shifts the indices after it.
    const std::vector<Row> rows = {
        {"acousticBass", 0, white_keys(48, 72), 0.5f, 1.0f},   {"bagpipes", 1, white_keys(48, 72), 0.68f, 1.0f},
        {"cajon", 2, every_key(60, 67), 1.38f, 1.0f},          {"cello", 3, white_keys(48, 72), 0.9f, 1.0f},
        {"concertina", 4, white_keys(48, 72), 1.17f, 1.0f},    {"conchShells", 5, white_keys(60, 72), 0.41f, 1.0f},
        {"congaBongos", 6, every_key(60, 67), 1.01f, 1.0f},    {"hang", 7, white_keys(48, 72), 1.2f, 1.0f},
        {"harp", 8, every_key(48, 84), 1.9f, 2.0f},            {"Kalimba", 9, white_keys(48, 72), 3.6f, 1.0f},
        {"lunghe", 10, white_keys(48, 72), 0.85f, 2.0f},       {"lyre", 11, white_keys(48, 72), 2.5f, 1.0f},
        {"ocarina", 12, white_keys(48, 72), 0.65f, 1.0f},      {"organ", 13, every_key(48, 84), 0.75f, 0.25f},
        {"piano", 14, every_key(48, 84), 1.0f, 2.0f},          {"sax", 15, white_keys(48, 72), 0.84f, 0.5f},
        {"sopranoRecorder", 16, white_keys(48, 72), 0.93f, 1.0f}, {"violin", 17, white_keys(48, 72), 0.55f, 1.0f},
        {"xiao", 18, white_keys(48, 72), 0.74f, 1.0f},         {"xylophone", 19, white_keys(48, 60), 1.33f, 1.0f},
    };
    for (const Row& row : rows) {
        {
            // Confined to this block so that the access object is gone before notes_of locks the
            // bank itself.
            auto access = bank.lock();
            ASSERT_EQ(access.index_of(row.name), row.index) << row.name;
            const auto& entry = access.entry(row.index);
            EXPECT_EQ(entry.name, row.name);
            EXPECT_EQ(entry.gain, row.gain) << row.name;
            EXPECT_EQ(entry.release_seconds, row.release) << row.name;
            // Each row contains note 60, so this expects an embedded recording for every
            // instrument.
            EXPECT_EQ(access.slot(row.index, 60).kind() == SampleSlot::Kind::Embedded, row.notes.count(60) == 1);
        }
        EXPECT_EQ(notes_of(row.index), row.notes) << row.name;
    }
    // Still 20 after all the lookups, so each name found its existing entry and none was appended.
    EXPECT_EQ(bank.lock().size(), BUILT_IN_COUNT);
}

TEST_F(BankFixture, NamesMatchWithAsciiLettersFolded) {
    auto access = bank.lock();
    EXPECT_EQ(access.index_of("kalimba"), 9u);
    EXPECT_EQ(access.index_of("KALIMBA"), 9u);
    EXPECT_EQ(access.index_of("Kalimba"), 9u);
    EXPECT_EQ(access.index_of("PIANO"), 14u);
    EXPECT_EQ(access.size(), BUILT_IN_COUNT);
    // Only ASCII letters fold: a different byte is a different instrument.
    EXPECT_EQ(access.index_of("piano "), BUILT_IN_COUNT);
    // The line before appended "piano " at index 20; this spelling folds to that same entry
    // instead of creating index 21.
    EXPECT_EQ(access.index_of("Piano "), BUILT_IN_COUNT);
}

TEST_F(BankFixture, UnknownNameIsAppendedWithDefaultsAndNoSamples) {
    // This query already registers the name, which is why the size below is 21.
    EXPECT_FALSE(audio::instrument_has_samples(bank, "theremin"));
    auto access = bank.lock();
    ASSERT_EQ(access.size(), BUILT_IN_COUNT + 1);
    const auto& entry = access.entry(BUILT_IN_COUNT);
    EXPECT_EQ(entry.name, "theremin");
    EXPECT_EQ(entry.gain, 1.0f);
    EXPECT_EQ(entry.release_seconds, 1.0f);
    EXPECT_EQ(access.index_of("THEREMIN"), BUILT_IN_COUNT);
}

TEST_F(BankFixture, CustomFolderGivesSoundToAnUnknownInstrument) {
    add("theremin", "64.wav", read_fixture("wav/stereo.wav"));
    // The folder is named as the instrument was first registered.
    EXPECT_TRUE(audio::instrument_has_samples(bank, "theremin"));
    EXPECT_TRUE(audio::instrument_has_samples(bank, "THEREMIN"));
    EXPECT_EQ(notes_of(BUILT_IN_COUNT), std::set<uint32_t>{64});
}

TEST_F(BankFixture, CustomFolderReplacesEveryBuiltInNoteOfItsInstrument) {
    add("piano", "60.wav", read_fixture("wav/mono.wav"));
    const uint32_t piano = bank.lock().index_of("piano");
    EXPECT_EQ(notes_of(piano), std::set<uint32_t>{60});
    // Kept as a value so it can be read after the temporary lock is gone.
    const SampleSlot slot = bank.lock().slot(piano, 60);
    ASSERT_EQ(slot.kind(), SampleSlot::Kind::Pcm);
    const auto expected = audio_test::as_s16(read_fixture("wav/mono.s16"));
    // Mono input is doubled to stereo: input sample i lands at 2i and 2i + 1, so sample 5 appears
    // at 10 and 11.
    ASSERT_EQ(slot.pcm_samples()->size(), expected.size() * 2);
    EXPECT_EQ((*slot.pcm_samples())[10], expected[5]);
    EXPECT_EQ((*slot.pcm_samples())[11], expected[5]);
    // Other instruments keep their built-in recordings.
    EXPECT_EQ(notes_of(index("harp")), every_key(48, 84));
}

TEST_F(BankFixture, FolderWithoutAcceptedFilesLeavesTheBuiltInNotes) {
    add("harp", "60.flac", {1, 2, 3});
    // The name is a valid note, so it is the content that gets this file turned down. Had either
    // file been accepted, harp would be left with that one note instead of all 37.
    add("harp", "61.wav", read_fixture("wav/rate44100.wav"));
    EXPECT_EQ(notes_of(index("harp")), every_key(48, 84));
}

TEST_F(BankFixture, FileNamesChooseNotesAndOggOpusBeatsWav) {
    const auto wav = read_fixture("wav/mono.wav");
    // These bytes are no Ogg stream: the scan keeps .opus files as raw bytes without parsing them,
    // so they are accepted all the same.
    const std::vector<uint8_t> opus = {'n', 'o', 't', ' ', 'c', 'h', 'e', 'c', 'k', 'e', 'd'};
    add("lyre", "60.opus", opus);
    // Directory iteration order is unspecified, so the preference for .opus must hold whichever of
    // the two files is met first.
    add("lyre", "60.WAV", wav);
    add("lyre", "+61.wav", wav);
    add("lyre", "0062.Opus", opus);
    // Each name breaks one rule: above 127, a minus sign, a second dot in the stem, a stray
    // letter, a wrong extension, a sign without digits, a leading dot that leaves no extension, or
    // no extension at all.
    for (const char* ignored : {"128.wav", "-1.wav", "60.0.wav", "x60.wav", "60.flac", "+.wav", ".wav", "63"}) {
        add("lyre", ignored, wav);
    }
    std::filesystem::create_directories(root / "lyre" / "70.opus");  // a folder is not a file
    const uint32_t lyre = bank.lock().index_of("lyre");
    EXPECT_EQ(notes_of(lyre), (std::set<uint32_t>{60, 61, 62}));
    auto access = bank.lock();
    EXPECT_EQ(access.slot(lyre, 60).kind(), SampleSlot::Kind::OggFile);
    EXPECT_EQ(access.slot(lyre, 61).kind(), SampleSlot::Kind::Pcm);
    EXPECT_EQ(access.slot(lyre, 62).kind(), SampleSlot::Kind::OggFile);
    EXPECT_EQ(*access.slot(lyre, 60).ogg_file_bytes(), opus);
}

TEST_F(BankFixture, FileNamesThatAreNotUtf8AreSkippedAndTheScanGoesOn) {
    // Wine keeps its files under UTF-8 names on the Linux side, so a Windows
    // name with an unpaired surrogate cannot be made there; the entry test
    // below hands such names to the scan's step for one entry instead.
    ZV_SKIP_ON_WINDOWS("names of bytes that are not UTF-8");
    const auto wav = read_fixture("wav/mono.wav");
    // FF and C0 occur nowhere in valid UTF-8, and E0 80 is a broken sequence inside the extension.
    // The good names are mixed with the bad, so a scan that gave up at a bad entry could lose
    // notes expected below.
    for (const char* file : {"50.wav", "52.wav", "54.wav", "51\xFF.wav", "\xC0\xB5.wav", "53.wa\xE0\x80", "\xFF"}) {
        add("harp", file, wav);
    }
    EXPECT_EQ(notes_of(index("harp")), (std::set<uint32_t>{50, 52, 54}));
}

TEST(CustomSampleEntry, NamesUtf8CannotSpellAreSkippedWithoutThrowing) {
    TempDir dir;
    dir.write("60.wav", read_fixture("wav/mono.wav"));
    std::map<uint8_t, SampleSlot> found;
    // A good file goes first, to show that the step does accept entries; the size staying at 1
    // later then means the other names were skipped.
    audio::take_custom_file(found, dir.path() / "60.wav");
    ASSERT_EQ(found.size(), 1u);
#if defined(_WIN32)
    // The first values of the high and low surrogate ranges. Alone, or with the low one first,
    // they form no character and have no UTF-8 form.
    constexpr wchar_t HIGH = 0xD800;
    constexpr wchar_t LOW = 0xDC00;
    const std::wstring names[] = {std::wstring{L'6', L'1', HIGH} + L".wav", std::wstring{LOW} + L".wav",
                                  std::wstring(L"62.wa") + HIGH, std::wstring(L"63.wav") + LOW + HIGH};
#else
    // ED A0 80 is the byte pattern that would encode the surrogate D800, which UTF-8 forbids; the
    // others contain stray or cut-off bytes.
    const std::string names[] = {"61\xFF.wav", "\xED\xA0\x80.wav", "62.wa\xE0\x80", "63.wav\xC0"};
#endif
    for (const auto& name : names) {
        EXPECT_NO_THROW(audio::take_custom_file(found, dir.path() / name));
    }
    EXPECT_EQ(found.size(), 1u);
}

TEST_F(BankFixture, CustomFolderIsScannedOncePerInstrument) {
    // This query scans while cello has no custom folder yet, and that outcome is kept, so the file
    // added next changes nothing.
    EXPECT_TRUE(audio::instrument_has_samples(bank, "cello"));
    add("cello", "60.wav", read_fixture("wav/mono.wav"));
    EXPECT_EQ(notes_of(index("cello")), white_keys(48, 72));
}

TEST_F(BankFixture, UnsafeNamesNeverReachTheFileSystem) {
    const auto wav = read_fixture("wav/mono.wav");
    // A usable file waits behind every refused name: "../outside" leads here, the dotted and
    // slashed forms lead to x, and the 33-letter folder exists too. A lookup that reached the disk
    // would therefore return true and fail the test.
    dir.write("outside/60.wav", wav);
    add("x", "60.wav", wav);
    const std::string long_name(33, 'a');
    dir.write(std::filesystem::path("samples") / long_name / "60.wav", wav);
    for (const std::string name : {"../outside", "x/.", "./x", "x/", long_name.c_str()}) {
        EXPECT_FALSE(audio::instrument_has_samples(bank, name)) << name;
    }
    // The plain name works, so the refusals above come from the spelling and not from the files.
    EXPECT_TRUE(audio::instrument_has_samples(bank, "x"));
}

TEST(InstrumentNames, SafeNameIsOneShortComponentOfLettersDigitsUnderscoreAndDash) {
    // The last name has exactly 32 characters, the longest allowed; the bad list ends with the
    // same name one character longer.
    for (const char* ok : {"piano", "Kalimba", "a", "my_harp-2", "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345"}) {
        EXPECT_TRUE(audio::is_safe_instrument_name(ok)) << ok;
    }
    for (const char* bad : {"", "..", ".", "a/b", "a\\b", "C:", "piano ", "pi.ano", "\xc3\xa9",
                            "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456"}) {
        EXPECT_FALSE(audio::is_safe_instrument_name(bad)) << bad;
    }
}

TEST(InstrumentNames, FileStemRules) {
    struct Case {
        const char* file;
        std::optional<uint8_t> note;
    };
    // One leading plus and any number of leading zeros are allowed, and the value must lie in 0 to
    // 127. The long row of nines must be refused rather than wrap into range, while the long row
    // of zeros before 60 shows that the digit count itself is no limit.
    const std::vector<Case> cases = {
        {"60.wav", 60},   {"+61.wav", 61}, {"000.opus", 0},   {"127.wav", 127},    {"0127.wav", 127},
        {"128.wav", {}},  {"-1.wav", {}},  {"+-1.wav", {}},   {"++1.wav", {}},     {"+.wav", {}},
        {"-.wav", {}},    {"60.0.wav", {}}, {"x60.wav", {}},  {"6 0.wav", {}},     {".wav", {}},
        {"60", {}},       {"99999999999999999999999.wav", {}}, {"000000000000000000000060.wav", 60},
    };
    for (const Case& c : cases) {
        const auto parts = audio::split_file_name(c.file);
        // Without an extension the stem is not even looked at, so "60" gives no note although it
        // is a number.
        const std::optional<uint8_t> note =
            parts.extension ? audio::note_from_file_stem(parts.stem) : std::nullopt;
        EXPECT_EQ(note, c.note) << c.file;
    }
    // The split is at the last dot, but a leading dot does not count as one. An empty extension,
    // as in "60.", differs from having none.
    EXPECT_EQ(audio::split_file_name(".wav").stem, ".wav");
    EXPECT_FALSE(audio::split_file_name(".wav").extension);
    EXPECT_EQ(audio::split_file_name("60.0.wav").stem, "60.0");
    EXPECT_EQ(audio::split_file_name("60.").extension, "");
}

TEST_F(BankFixture, InstrumentVolumesAreClampedAndOnlyFirst64IndicesHaveOne) {
    const uint32_t cello = bank.lock().index_of("cello");
    struct Case {
        float given;
        float stored;
    };
    // The range is 0 to 8. NaN compares false with both bounds, so a plain clamp would let it
    // through; it has to end as 0.
    for (const Case c : {Case{9.5f, 8.0f}, Case{-1.0f, 0.0f}, Case{0.5f, 0.5f},
                         Case{std::numeric_limits<float>::quiet_NaN(), 0.0f}}) {
        audio::set_instrument_volume(bank, "CELLO", c.given);
        EXPECT_EQ(audio::INSTRUMENT_VOLUMES[cello].load(), c.stored) << c.given;
    }
    // Adds 44 names to fill indices 20 to 63, so that the next new name gets index 64.
    for (uint32_t i = BUILT_IN_COUNT; i < 64; ++i) bank.lock().index_of("extra" + std::to_string(i));
    EXPECT_EQ(bank.lock().index_of("extra63"), 63u);
    audio::set_instrument_volume(bank, "extra63", 2.0f);
    EXPECT_EQ(audio::INSTRUMENT_VOLUMES[63].load(), 2.0f);
    audio::set_instrument_volume(bank, "beyond", 2.0f);  // index 64: no volume slot
    EXPECT_EQ(bank.lock().index_of("beyond"), 64u);
}

TEST_F(BankFixture, AddedInstrumentsAreCapped) {
    for (size_t i = 0; i < InstrumentBank::MAX_ADDED_INSTRUMENTS; ++i) {
        ASSERT_EQ(bank.lock().index_of("name" + std::to_string(i)), BUILT_IN_COUNT + i);
    }
    // A valid sample is in place, so the false result below comes from the cap and not from a
    // missing file.
    add("onemore", "60.wav", read_fixture("wav/mono.wav"));
    EXPECT_EQ(bank.lock().index_of("onemore"), InstrumentBank::NO_INSTRUMENT);
    EXPECT_FALSE(audio::instrument_has_samples(bank, "onemore"));
    // With no instrument to apply to, the call must have no effect instead of using NO_INSTRUMENT
    // as an array index; the slot lookup below likewise yields an empty slot.
    audio::set_instrument_volume(bank, "onemore", 0.0f);
    EXPECT_TRUE(bank.lock().slot(InstrumentBank::NO_INSTRUMENT, 60).empty());
    // Names already known keep working.
    EXPECT_EQ(bank.lock().index_of("name7"), BUILT_IN_COUNT + 7);
    EXPECT_EQ(bank.lock().index_of("harp"), 8u);
    EXPECT_EQ(bank.lock().size(), BUILT_IN_COUNT + InstrumentBank::MAX_ADDED_INSTRUMENTS);
}

}  // namespace
