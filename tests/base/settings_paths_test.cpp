/*
 * Checks which folder the program's data goes to and how the executable's folder is found.
 * choose_data_dir and dir_of_executable are tested on plain arguments, while data_dir,
 * lang_file_path and exe_dir are tested against the real environment and the running test program.
 * The expected order is APPDATA, then the configuration home, then the executable's folder, with
 * Mellowin appended to whichever is chosen.
 */
#include <gtest/gtest.h>

#include "base/settings_paths.h"
#include "tools/test_env.h"

#include <optional>

namespace {

using std::filesystem::path;
using test_support::ScopedEnv;

TEST(DataFolder, ChoiceOrder) {
    // An empty path joined with Mellowin is just the relative path Mellowin, which is why the
    // second row expects no leading folder.
    const struct {
        std::optional<std::string> appdata;
        std::optional<path> config_home;
        path expected;
    } cases[] = {
        {"/a/b", path("/c"), "/a/b/Mellowin"},
        {"", path("/c"), "Mellowin"},  // used as a path even when empty
        {std::nullopt, path("/c"), "/c/Mellowin"},
        {std::nullopt, std::nullopt, "/opt/zelvin/Mellowin"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(settings::choose_data_dir(c.appdata, c.config_home, "/opt/zelvin"), c.expected);
    }
}

TEST(ExecutableDir, ParentOrDot) {
    EXPECT_EQ(settings::dir_of_executable(path("/opt/zelvin/Zelvin")), path("/opt/zelvin"));
    EXPECT_EQ(settings::dir_of_executable(path("/Zelvin")), path("/"));
    // A bare name has an empty parent path, so a dot is given for the current folder; an unknown
    // executable gives the same answer.
    EXPECT_EQ(settings::dir_of_executable(path("Zelvin")), path("."));
    EXPECT_EQ(settings::dir_of_executable(std::nullopt), path("."));
}

TEST(ExecutableDir, HoldsTheRunningProgram) {
    const path dir = settings::exe_dir();
    EXPECT_TRUE(dir.is_absolute());
#if defined(_WIN32)
    EXPECT_TRUE(std::filesystem::exists(dir / "zelvin_tests.exe"));
#else
    EXPECT_TRUE(std::filesystem::exists(dir / "zelvin_tests"));
#endif
}

#if defined(__linux__)
TEST(DataFolder, FollowsTheEnvironment) {
    const path exe_fallback = settings::exe_dir() / "Mellowin";
    // An empty or relative XDG_CONFIG_HOME is passed over in favour of .config under HOME, and an
    // empty HOME counts as unset, while an empty APPDATA is still taken.
    const struct {
        const char* name;
        std::optional<std::string> appdata, xdg, home;
        path expected;
    } cases[] = {
        {"APPDATA wins", "/win/appdata", "/xdg", "/home/u", "/win/appdata/Mellowin"},
        {"empty APPDATA", "", "/xdg", "/home/u", "Mellowin"},
        {"XDG_CONFIG_HOME", std::nullopt, "/xdg", "/home/u", "/xdg/Mellowin"},
        {"empty XDG_CONFIG_HOME", std::nullopt, "", "/home/u", "/home/u/.config/Mellowin"},
        {"relative XDG_CONFIG_HOME", std::nullopt, "conf", "/home/u", "/home/u/.config/Mellowin"},
        {"HOME", std::nullopt, std::nullopt, "/home/u", "/home/u/.config/Mellowin"},
        {"nothing set", std::nullopt, std::nullopt, std::nullopt, exe_fallback},
        {"empty HOME", std::nullopt, std::nullopt, "", exe_fallback},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row sets or clears all three variables, so the machine's own values cannot decide
        // the result.
        ScopedEnv appdata("APPDATA", c.appdata);
        ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
        ScopedEnv home("HOME", c.home);
        EXPECT_EQ(settings::data_dir(), c.expected);
        EXPECT_EQ(settings::lang_file_path(), c.expected / "lang.txt");
    }
}
#endif

#if defined(_WIN32)
TEST(DataFolder, FollowsTheEnvironment) {
    // Without APPDATA the folder beside the executable is expected at once, with no configuration
    // home in between.
    const path exe_fallback = settings::exe_dir() / "Mellowin";
    const struct {
        const char* name;
        std::optional<std::string> appdata;
        path expected;
    } cases[] = {
        {"APPDATA", "C:\\Users\\u\\AppData\\Roaming", "C:\\Users\\u\\AppData\\Roaming\\Mellowin"},
        {"empty APPDATA", "", "Mellowin"},
        {"no APPDATA", std::nullopt, exe_fallback},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv appdata("APPDATA", c.appdata);
        EXPECT_EQ(settings::data_dir(), c.expected);
        EXPECT_EQ(settings::lang_file_path(), c.expected / "lang.txt");
    }
}
#endif

}  // namespace
