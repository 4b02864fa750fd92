/*
 * Exercises sys::append_to_file in both access modes: text goes to the end of a file made on
 * demand, and a missing parent folder comes back as an error with a text. On Windows it also shows
 * how the two modes differ while another handle is open on the file.
 */
#include <gtest/gtest.h>

#include "base/file_append.h"
#include "tools/test_env.h"

namespace {

using sys::AppendAccess;

TEST(AppendToFile, CreatesThenAppends) {
    for (const AppendAccess access : {AppendAccess::Shared, AppendAccess::Private}) {
        test_support::TestFolder folder;
        const auto path = folder.path() / "log.txt";
        ASSERT_TRUE(sys::append_to_file(path, "first\n", access));
        // An empty append must succeed and add nothing; the comparison at the end would show any
        // stray byte.
        ASSERT_TRUE(sys::append_to_file(path, "", access));
        ASSERT_TRUE(sys::append_to_file(path, "second\n", access));
        EXPECT_EQ(test_support::read_file(path), "first\nsecond\n");
    }
}

TEST(AppendToFile, MissingFolderIsAnError) {
    test_support::TestFolder folder;
    const auto result = sys::append_to_file(folder.path() / "not" / "there.log", "x", AppendAccess::Shared);
    ASSERT_FALSE(result);
    EXPECT_FALSE(result.error().empty());
}

#if defined(_WIN32)
// The crash log may be held open by anyone who reads, writes or deletes it;
// the debug log lets others only read it meanwhile.
TEST(AppendToFile, SharingWithAnotherOpener) {
    test_support::TestFolder folder;
    const auto path = folder.path() / "held.log";
    // This handle has write and delete access and shares everything, so the outcome depends on
    // what the append itself shares: a Private append cannot open beside a holder with such
    // access.
    const HANDLE held = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(sys::append_to_file(path, "report\n", AppendAccess::Shared));
    EXPECT_FALSE(sys::append_to_file(path, "line\n", AppendAccess::Private));
    CloseHandle(held);
    EXPECT_EQ(test_support::read_file(path), "report\n");
}
#endif

}  // namespace
