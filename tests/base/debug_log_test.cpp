/*
 * Checks that diag::debug_log writes only while ZELVIN_DEBUG is set, an empty value included, and
 * that it leaves a symbolic link at the log's path alone. The fixture points the temporary-folder
 * variable at a fresh test folder, so the tests look for zelvin_debug.log there and not in the
 * machine's real one.
 */
#include <gtest/gtest.h>

#include "base/debug_log.h"
#include "tools/test_env.h"
#include "tools/test_support.h"

namespace {

using test_support::ScopedEnv;

class DebugLog : public testing::Test {
protected:
    // Declared first because the initialisers of tmpdir and log both call folder.path(), and
    // members are built in this order.
    test_support::TestFolder folder;
    // The variable the system's temporary folder comes from first.
    ScopedEnv tmpdir{zv_test::ON_WINDOWS ? "TMP" : "TMPDIR", folder.path().string()};
    std::filesystem::path log = folder.path() / "zelvin_debug.log";
};

TEST_F(DebugLog, OffWithoutTheVariable) {
    ScopedEnv debug("ZELVIN_DEBUG", std::nullopt);
    diag::debug_log("window created");
    EXPECT_FALSE(std::filesystem::exists(log));
}

TEST_F(DebugLog, EmptyValueTurnsItOnAndAppendsLines) {
    ScopedEnv debug("ZELVIN_DEBUG", "");
    diag::debug_log("window created");
    diag::debug_log("loop ended 18");
    EXPECT_EQ(test_support::read_file(log), "window created\nloop ended 18\n");
#if !defined(_WIN32)
    // Masking with perms::all drops the set-id and sticky bits, so exactly mode 0600 is compared.
    const auto perms = std::filesystem::status(log).permissions();
    EXPECT_EQ(perms & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
#endif
}

TEST_F(DebugLog, RefusesALinkInItsPlace) {
    ScopedEnv debug("ZELVIN_DEBUG", "1");
    const auto target = folder.path() / "victim.txt";
    test_support::write_file(target, "keep");
    std::error_code ec;
    std::filesystem::create_symlink(target, log, ec);
    // Windows lets only privileged or developer-mode accounts make links.
    if (ec) GTEST_SKIP() << "cannot create a link here: " << ec.message();
    diag::debug_log("window created");
    EXPECT_EQ(test_support::read_file(target), "keep");
    EXPECT_TRUE(std::filesystem::is_symlink(log));
}

}  // namespace
