#include <gtest/gtest.h>

#include "app/entry.h"
#include "tools/run_program.h"
#include "tools/test_env.h"
#include "tools/test_support.h"
#include "texts/texts.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <vector>
#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace {

using Args = std::vector<std::string>;

struct LanguageCase {
    const char* name;
    Args args;
    std::optional<std::string> lang_file;  // none: cannot be read
    bool english;
    bool reads_file;
};

TEST(SelectLanguage, ArgumentDecidesElseTheLanguageFile) {
    const LanguageCase cases[] = {
        {"--lang en after a mode", {"Zelvin", "--selftest", "--lang", "en"}, "th", true, false},
        {"--lang en first", {"Zelvin", "--lang", "en", "--selftest"}, std::nullopt, true, false},
        {"--lang in the program path slot", {"--lang", "en"}, std::nullopt, true, false},
        {"upper case EN", {"Zelvin", "--lang", "EN"}, "en", false, false},
        {"longer word", {"Zelvin", "--lang", "english"}, "en", false, false},
        {"empty value", {"Zelvin", "--lang", ""}, "en", false, false},
        {"only the first --lang counts", {"Zelvin", "--lang", "th", "--lang", "en"}, "en", false, false},
        {"--lang as value of --lang", {"Zelvin", "--lang", "--lang", "en"}, "en", false, false},
        {"--lang last falls back to file", {"Zelvin", "--lang"}, "en", true, true},
        {"no arguments at all", {}, "en", true, true},
        {"file with line break", {"Zelvin"}, "en\n", true, true},
        {"file with spaces and CRLF", {"Zelvin"}, "  en \r\n", true, true},
        {"file with Unicode spaces", {"Zelvin"}, "\xE3\x80\x80" "en\xC2\xA0", true, true},
        {"file in upper case", {"Zelvin"}, "EN", false, true},
        {"file says th", {"Zelvin"}, "th", false, true},
        {"file with text inside", {"Zelvin"}, "e n", false, true},
        {"empty file", {"Zelvin"}, "", false, true},
        {"file not UTF-8", {"Zelvin"}, "en\xFF", false, true},
        {"file missing", {"Zelvin"}, std::nullopt, false, true},
        {"other option is no language", {"Zelvin", "--langen"}, "th", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int reads = 0;
        const bool english = entry::choose_english(c.args, [&] {
            ++reads;
            return c.lang_file;
        });
        EXPECT_EQ(english, c.english);
        EXPECT_EQ(reads, c.reads_file ? 1 : 0);
    }
}

TEST(SelectLanguage, ReadsTheDataFolderAndNeverCreatesIt) {
    test_support::TestFolder folder;
    test_support::ScopedEnv appdata("APPDATA", folder.path().string());
    const Args args = {"Zelvin"};
    EXPECT_FALSE(entry::select_language(args));
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "Mellowin"));

    test_support::write_file(folder.path() / "Mellowin" / "lang.txt", "en\n");
    EXPECT_TRUE(entry::select_language(args));
    EXPECT_TRUE(texts::english_ui());
    const Args thai = {"Zelvin", "--lang", "th"};
    EXPECT_FALSE(entry::select_language(thai));
    EXPECT_FALSE(texts::english_ui());
}

// A language file that is no small regular file cannot be read: the start
// goes on in Thai instead of dying on the size of a folder or waiting for a
// writer of a FIFO.
TEST(SelectLanguage, OnlyASmallRegularLanguageFileIsRead) {
    namespace fs = std::filesystem;
    test_support::TestFolder folder;
    test_support::ScopedEnv appdata("APPDATA", folder.path().string());
    const fs::path lang = folder.path() / "Mellowin" / "lang.txt";
    const Args args = {"Zelvin"};

    const struct {
        const char* name;
        void (*make)(const fs::path&);
    } cases[] = {
        {"a folder", [](const fs::path& p) { fs::create_directories(p / "en"); }},
        {"en padded past the size limit",
         [](const fs::path& p) { test_support::write_file(p, "en" + std::string(64 * 1024, ' ')); }},
#if !defined(_WIN32)
        {"a FIFO", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
        {"a link to an endless device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder.path() / "Mellowin");
        fs::create_directories(folder.path() / "Mellowin");
        c.make(lang);
        auto chosen = std::async(std::launch::async, [&] { return entry::select_language(args); });
        if (chosen.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            ADD_FAILURE() << "the start waits on the language file";
#if !defined(_WIN32)
            // Let a reader blocked on the FIFO go.
            std::ofstream(lang).put('x');
#endif
        }
        EXPECT_FALSE(chosen.get());
    }

    // The written form and a little white space still count.
    fs::remove(lang);
    test_support::write_file(lang, "en" + std::string(100, ' '));
    EXPECT_TRUE(entry::select_language(args));
}

TEST(ArgsWithoutLang, DropsProgramPathAndEveryLangFlag) {
    const struct {
        Args args;
        Args expected;
    } cases[] = {
        {{}, {}},
        {{"Zelvin"}, {}},
        {{"Zelvin", "--lang", "en"}, {"en"}},
        {{"Zelvin", "--demo", "--lang", "en", "--lang"}, {"--demo", "en"}},
        {{"Zelvin", "--LANG", "--lang=en", ""}, {"--LANG", "--lang=en", ""}},
        {{"--lang", "--lang"}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(entry::args_without_lang(c.args), c.expected);
}

const entry::ModeEntry* match(const Args& args) { return entry::match_mode(args, entry::mode_table()); }

TEST(ModeDispatch, MatchesTheSecondArgumentExactly) {
    using entry::Mode;
    const struct {
        Args args;
        std::optional<Mode> mode;
    } cases[] = {
        {{"Zelvin", "--offline", "f.pcapng"}, Mode::OfflineReplay},
        {{"Zelvin", "--offline"}, Mode::OfflineReplay},  // the mode prints its own usage text
        {{"Zelvin", "--memtest", "hall"}, Mode::MemoryTest},
        {{"Zelvin", "--selftest", "--lang", "en"}, Mode::SelfTest},
        {{"Zelvin", "--miditest"}, Mode::MidiTest},
        {{"Zelvin", "--roomtest", "wss://relay.example"}, Mode::RoomTest},
        {{"Zelvin", "--roomtest", ""}, Mode::RoomTest},
        {{"Zelvin", "--gameconns"}, Mode::GameConnections},
        {{"Zelvin", "--outputtest"}, Mode::OutputTest},
        {{"Zelvin", "--capturetest", "443"}, Mode::CaptureTest},
        {{"Zelvin", "--decodebench"}, Mode::DecodeBenchmark},
        {{"Zelvin", "--roomtest"}, std::nullopt},
        {{"Zelvin", "--lang", "en", "--selftest"}, std::nullopt},
        {{"Zelvin", "--SELFTEST"}, std::nullopt},
        {{"Zelvin", "--selftestx"}, std::nullopt},
        {{"Zelvin", "--selftes"}, std::nullopt},
        {{"Zelvin", "selftest"}, std::nullopt},
        {{"Zelvin", std::string("--selftest\0", 11)}, std::nullopt},
        {{"Zelvin", "--demo"}, std::nullopt},
        {{"--selftest"}, std::nullopt},  // the program path is never a mode
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const entry::ModeEntry* row = match(c.args);
        ASSERT_EQ(row != nullptr, c.mode.has_value());
        if (row != nullptr) {
            EXPECT_EQ(row->mode, *c.mode);
        }
    }
}

int fake_mode(std::span<const std::string>) { return 7; }

TEST(ModeDispatch, OnlyModesWithABodyRunElseTheWindowOpens) {
    const entry::ModeEntry table[] = {
        {"--selftest", entry::Mode::SelfTest, entry::ModeArgs::Any, fake_mode},
        {"--miditest", entry::Mode::MidiTest, entry::ModeArgs::Any, nullptr},
        {"--roomtest", entry::Mode::RoomTest, entry::ModeArgs::NeedsOneMore, fake_mode},
    };
    EXPECT_EQ(entry::choose_mode(Args{"Z", "--selftest"}, table), &table[0]);
    EXPECT_EQ(entry::choose_mode(Args{"Z", "--miditest"}, table), nullptr);
    EXPECT_EQ(entry::choose_mode(Args{"Z", "--roomtest"}, table), nullptr);
    EXPECT_EQ(entry::choose_mode(Args{"Z", "--roomtest", "url"}, table), &table[2]);
    EXPECT_EQ(entry::choose_mode(Args{"Z"}, table), nullptr);
}

TEST(ModeDispatch, TableIsGroupedByLengthInItsOrder) {
    const std::vector<std::string> expected = {"--offline",  "--memtest",    "--selftest",
                                               "--miditest", "--roomtest",   "--gameconns",
                                               "--outputtest", "--capturetest", "--decodebench"};
    std::vector<std::string> names;
    for (const auto& row : entry::mode_table()) names.emplace_back(row.name);
    EXPECT_EQ(names, expected);
}

// The real program with a folder where its language file should be: the
// start goes on (here into the replay's usage text) in Thai.
TEST(ProgramStart, SurvivesALanguageFileThatIsAFolder) {
    test_support::TestFolder folder;
    std::filesystem::create_directories(folder.path() / "Mellowin" / "lang.txt");
    const auto run = testtools::run_program(zv_test::zelvin_binary().string(), {"--offline"},
                                            {{"APPDATA", folder.path().string()}});
    EXPECT_EQ(run.exit_code, 2) << run.out;
    EXPECT_TRUE(run.out.starts_with("usage: ")) << run.out;
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "Mellowin" / "error.log"));
}

#if !defined(_WIN32)
// Anything but a mode opens the window; without a display the program only
// says why nothing opened, touches no data folder and ends normally.
TEST(ProgramStart, WithoutADisplayOnlySaysWhy) {
    test_support::TestFolder folder;
    const std::string appdata = (folder.path() / "appdata").string();
    const std::string out = (folder.path() / "out.txt").string();
    for (const std::string args : {"", "--roomtest", "--lang en --selftest", "--SELFTEST", "--unknown", "--demo"}) {
        SCOPED_TRACE(args);
        const std::string command = "env -u DISPLAY APPDATA='" + appdata + "' '" + ZELVIN_BINARY + "' " + args +
                                    " >'" + out + "' 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0);
        EXPECT_EQ(test_support::read_file(out).value_or("missing"),
                  "Zelvin: the window cannot be opened: cannot open the X display (DISPLAY is not set)\n");
    }
    EXPECT_FALSE(std::filesystem::exists(appdata));
}
#endif

}  // namespace
