#include <gtest/gtest.h>

#include "base/file_replace.h"
#include "tools/test_env.h"

#include <filesystem>
#include <string>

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

}  // namespace
