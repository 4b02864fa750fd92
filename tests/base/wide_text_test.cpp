/*
 * Checks the conversion between UTF-8 and Windows wide text in both directions, with U+FFFD in
 * place of what cannot be converted, and the conversion of an argument vector. Off Windows the
 * tests are still built but skip themselves, so the same test names exist on each platform.
 */
#include <gtest/gtest.h>

#include <string>

#if defined(_WIN32)
#include "base/wide_text.h"
#endif

namespace {

#if defined(_WIN32)
struct WideCase {
    const char* name;
    std::string utf8;
    std::wstring wide;
};
#endif

TEST(WideText, ConvertsBothWays) {
#if !defined(_WIN32)
    GTEST_SKIP() << "Windows API text conversion";
#else
    using namespace std::string_literals;
    // The inner nul row needs the s literals: built from a plain literal, the string would end at
    // the nul and hold only the first letter.
    const WideCase cases[] = {
        {"empty", "", L""},
        {"ascii", "abc", L"abc"},
        {"thai", "\xE0\xB9\x84\xE0\xB8\x97\xE0\xB8\xA2", L"\x0E44\x0E17\x0E22"},
        {"surrogate pair", "\xF0\x9F\x8E\xB9", L"\xD83C\xDFB9"},
        {"inner nul", "a\0b"s, L"a\0b"s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sys::utf8_from_wide(c.wide), c.utf8);
        EXPECT_EQ(sys::wide_from_utf8(c.utf8), c.wide);
    }
#endif
}

TEST(WideText, ReplacesWhatCannotBeConverted) {
#if !defined(_WIN32)
    GTEST_SKIP() << "Windows API text conversion";
#else
    EXPECT_EQ(sys::utf8_from_wide(L"a\xD800z"), "a\xEF\xBF\xBDz");
    EXPECT_EQ(sys::utf8_from_wide(L"a\xDC00"), "a\xEF\xBF\xBD");
    EXPECT_EQ(sys::wide_from_utf8("a\xFFz"), L"a\xFFFDz");
#endif
}

TEST(WideText, ConvertsArgumentsInOrder) {
#if !defined(_WIN32)
    GTEST_SKIP() << "Windows API text conversion";
#else
    const wchar_t* argv[] = {L"C:\\Zelvin\\Zelvin.exe", L"--lang", L"en", L"C:\\\x0E44\\a.pcap", nullptr};
    const std::vector<std::string> expected = {"C:\\Zelvin\\Zelvin.exe", "--lang", "en",
                                               "C:\\\xE0\xB9\x84\\a.pcap"};
    EXPECT_EQ(sys::utf8_args(4, argv), expected);
    EXPECT_TRUE(sys::utf8_args(0, argv).empty());
    // With a count of zero the pointer must not be read, so null is accepted.
    EXPECT_TRUE(sys::utf8_args(0, nullptr).empty());
#endif
}

}  // namespace
