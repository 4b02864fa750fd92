#include <gtest/gtest.h>

#include "base/utf8_path.h"

#include <filesystem>
#include <optional>
#include <string>

namespace {

using util::path_from_utf8;
using util::path_to_exact_utf8;
using util::path_to_utf8;

TEST(Utf8Path, ValidTextGoesBothWaysUnchanged) {
    for (const std::string text : {"", "samples/piano/60.wav", "\xE0\xB9\x84\xE0\xB8\x97\xE0\xB8\xA2.txt",
                                   "\xF0\x9F\x8E\xB9"}) {
        SCOPED_TRACE(text);
        const std::filesystem::path path = path_from_utf8(text);
        EXPECT_EQ(path_to_utf8(path), text);
        EXPECT_EQ(path_to_exact_utf8(path), text);
    }
}

// What one side cannot spell never throws: the exact form answers none, the
// other conversions put U+FFFD in its place where they must convert at all.
TEST(Utf8Path, TextOneSideCannotSpellNeverThrows) {
#if defined(_WIN32)
    const std::filesystem::path lone_surrogate(std::wstring{L'6', L'0', wchar_t(0xD800), L'.', L'w'});
    EXPECT_EQ(path_to_exact_utf8(lone_surrogate), std::nullopt);
    EXPECT_EQ(path_to_utf8(lone_surrogate), "60\xEF\xBF\xBD.w");
    EXPECT_EQ(path_from_utf8("60\xFF.w").native(), (std::wstring{L'6', L'0', wchar_t(0xFFFD), L'.', L'w'}));
#else
    const std::string bytes = "60\xFF.w";
    EXPECT_EQ(path_to_exact_utf8(std::filesystem::path(bytes)), std::nullopt);
    EXPECT_EQ(path_to_utf8(std::filesystem::path(bytes)), bytes);
    EXPECT_EQ(path_from_utf8(bytes).native(), bytes);
#endif
}

}  // namespace
