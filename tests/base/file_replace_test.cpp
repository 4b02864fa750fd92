/*
 * Checks that sys::replace_file either puts the whole new content in place or leaves the old file
 * as it was. The content first goes to the sibling path given by replacement_path and is then
 * renamed over the target, so the tests also look at whether that temporary file is gone. Failures
 * are forced at successive steps: making the temporary file, writing it and renaming it.
 */
#include <gtest/gtest.h>

#include "base/file_replace.h"
#include "tools/test_env.h"

#include <filesystem>
#include <string>
#if defined(__linux__)
#include <csignal>
#include <sys/resource.h>
#endif

namespace {

using test_support::read_file;
using test_support::TestFolder;
using test_support::write_file;

TEST(FileReplace, CreatesAndReplaces) {
    TestFolder folder;
    const std::filesystem::path file = folder.path() / "data.json";
    ASSERT_TRUE(sys::replace_file(file, "first").ok());
    EXPECT_EQ(read_file(file), "first");
    const std::string big(300000, 'b');
    ASSERT_TRUE(sys::replace_file(file, big).ok());
    EXPECT_EQ(read_file(file), big);
    // Going from 300000 bytes to none shows that no tail of the longer old content survives.
    ASSERT_TRUE(sys::replace_file(file, "").ok());
    EXPECT_EQ(read_file(file), "");
    EXPECT_FALSE(std::filesystem::exists(sys::replacement_path(file)));
    EXPECT_EQ(sys::replacement_path(file).filename(), "data.json.tmp");
}

TEST(FileReplace, FailuresLeaveTheOldFile) {
    TestFolder folder;
    const std::filesystem::path file = folder.path() / "data.json";
    write_file(file, "old");

    // The temporary file cannot be made.
    std::filesystem::create_directories(sys::replacement_path(file));
    EXPECT_FALSE(sys::replace_file(file, "new").ok());
    EXPECT_EQ(read_file(file), "old");
    std::filesystem::remove(sys::replacement_path(file));

    // The rename cannot replace a folder; the temporary file goes again.
    const std::filesystem::path folder_target = folder.path() / "taken";
    std::filesystem::create_directories(folder_target / "inside");
    EXPECT_FALSE(sys::replace_file(folder_target, "new").ok());
    EXPECT_TRUE(std::filesystem::is_directory(folder_target / "inside"));
    EXPECT_FALSE(std::filesystem::exists(sys::replacement_path(folder_target)));

    // No folder to write into.
    const util::Result<void> missing = sys::replace_file(folder.path() / "none" / "data.json", "new");
    EXPECT_FALSE(missing.ok());
    EXPECT_FALSE(missing.error().empty());
}

#if defined(__linux__)
// A real write cut short half-way: the file-size limit stops it after the
// first kilobyte, the way a full disk would.
TEST(FileReplace, WriteCutShortLeavesTheOldFile) {
    TestFolder folder;
    const std::filesystem::path file = folder.path() / "data.json";
    write_file(file, "old and whole");

    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    // Only the soft limit is lowered, so an unprivileged process can raise it back afterwards.
    small.rlim_cur = 1024;
    // Past the soft limit the kernel sends SIGXFSZ, whose default action ends the process; when it
    // is ignored, the write fails with EFBIG instead.
    void (*old_handler)(int) = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const util::Result<void> result = sys::replace_file(file, std::string(100000, 'n'));
    // Restored before the assertions, since the limit holds for the whole process and a failed
    // ASSERT would return with it still in place.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, old_handler);

    ASSERT_FALSE(result.ok());
    EXPECT_NE(result.error().find("write"), std::string::npos) << result.error();
    EXPECT_EQ(read_file(file), "old and whole");
    EXPECT_FALSE(std::filesystem::exists(sys::replacement_path(file)));
}
#endif

}  // namespace
