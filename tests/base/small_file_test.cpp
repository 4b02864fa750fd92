/*
 * Runs sys::read_small_file on one kind of file system object after another and checks that it
 * returns the bytes of a regular file within the limit and an error otherwise. Each row makes its
 * object through a function, in a numbered folder of its own, so one row's leftovers cannot affect
 * the next.
 */
#include <gtest/gtest.h>

#include "base/small_file.h"
#include "tools/test_env.h"

#include <filesystem>
#include <optional>
#include <string>
#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace {

namespace fs = std::filesystem;

TEST(SmallFile, ReadsOnlyRegularFilesUpToTheLimit) {
    test_support::TestFolder folder;
    // The limit is inclusive: the ten bytes 0123456789 are read, and an eleventh turns the result
    // into an error.
    constexpr size_t LIMIT = 10;
    const struct {
        const char* name;
        void (*make)(const fs::path&);
        std::optional<std::string> content;  // none: an error
    } cases[] = {
        {"empty file", [](const fs::path& p) { test_support::write_file(p, ""); }, ""},
        {"bytes kept as they are", [](const fs::path& p) { test_support::write_file(p, std::string("a\0\r\n", 4)); },
         std::string("a\0\r\n", 4)},
        {"exactly the limit", [](const fs::path& p) { test_support::write_file(p, "0123456789"); }, "0123456789"},
        {"one byte over", [](const fs::path& p) { test_support::write_file(p, "0123456789x"); }, std::nullopt},
        {"missing", [](const fs::path&) {}, std::nullopt},
        {"a folder", [](const fs::path& p) { fs::create_directories(p); }, std::nullopt},
#if !defined(_WIN32)
        {"a FIFO without writer", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, std::nullopt},
        {"a link to a device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, std::nullopt},
        {"a link to a file", [](const fs::path& p) {
             // Links are followed, and what they lead to decides: this regular target is read, a
             // device is refused.
             test_support::write_file(p.parent_path() / "target", "linked");
             fs::create_symlink(p.parent_path() / "target", p);
         }, "linked"},
#endif
    };
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = folder.path() / std::to_string(i++);
        fs::create_directories(dir);
        c.make(dir / "file");
        // A plain blocking open of the FIFO row would wait for a writer that never comes, so the
        // test would hang here rather than fail.
        const util::Result<std::string> read = sys::read_small_file(dir / "file", LIMIT);
        ASSERT_EQ(read.ok(), c.content.has_value()) << (read ? *read : read.error());
        if (read) {
            EXPECT_EQ(*read, *c.content);
        }
    }
}

}  // namespace
