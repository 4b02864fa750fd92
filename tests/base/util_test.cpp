/*
 * Tests three small helpers: Result with its ZV_TRY_ASSIGN macro, UTF-8 checking and decoding, and
 * the text formatter. Each UTF-8 row goes through is_valid_utf8, decode_utf8 and sanitize_utf8,
 * with the expected sanitised text built from the decoded code points, so decoding and sanitising
 * are held to one rule for bad bytes.
 */
#include <gtest/gtest.h>

#include "base/result.h"
#include "base/text_format.h"
#include "base/utf8.h"

namespace {

util::Result<int> parse_digit(char c) {
    if (c < '0' || c > '9') return util::make_error(std::string("not a digit: ") + c);
    return c - '0';
}

// ZV_TRY_ASSIGN returns parse_digit's error from this function at once, so for '3' and 'x' the sum
// is not reached and the caller sees "not a digit: x".
util::Result<int> sum_digits(char a, char b) {
    ZV_TRY_ASSIGN(int x, parse_digit(a));
    ZV_TRY_ASSIGN(int y, parse_digit(b));
    return x + y;
}

TEST(Result, CarriesValueOrErrorThroughTry) {
    auto good = sum_digits('3', '4');
    ASSERT_TRUE(good);
    EXPECT_EQ(*good, 7);
    auto bad = sum_digits('3', 'x');
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "not a digit: x");
}

struct Utf8Case {
    const char* name;
    std::string input;
    bool valid;
    std::u32string decoded;
};

TEST(Utf8, ValidatesAndReplacesMaximalSubparts) {
    // The longest prefix that could still begin a valid sequence becomes one U+FFFD: E0 B9 cut
    // short gives one, but 80 cannot follow E0, so E0 80 AF gives three.
    const Utf8Case cases[] = {
        {"ascii", "abc", true, U"abc"},
        {"thai", "\xE0\xB9\x84\xE0\xB8\x97\xE0\xB8\xA2", true, U"ไทย"},
        {"four byte", "\xF0\x9F\x8E\xB9", true, U"\U0001F3B9"},
        {"replacement char itself", "\xEF\xBF\xBD", true, U"\uFFFD"},
        {"lone continuation", "a\x80z", false, U"a\uFFFDz"},
        {"overlong two byte", "\xC0\xAF", false, U"\uFFFD\uFFFD"},
        {"overlong three byte", "\xE0\x80\xAF", false, U"\uFFFD\uFFFD\uFFFD"},
        {"surrogate", "\xED\xA0\x80", false, U"\uFFFD\uFFFD\uFFFD"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false, U"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"truncated at end", "x\xE0\xB9", false, U"x\uFFFD"},
        {"truncated before ascii", "\xF0\x9F\x8E" "a", false, U"\uFFFDa"},
        {"invalid lead", "\xFF", false, U"\uFFFD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(util::is_valid_utf8(c.input), c.valid);
        EXPECT_EQ(util::decode_utf8(c.input), c.decoded);
        std::string expected;
        for (char32_t cp : c.decoded) util::append_utf8(expected, cp);
        EXPECT_EQ(util::sanitize_utf8(c.input), expected);
    }
}

TEST(TextFormat, FillsPlaceholdersWithSpecs) {
    EXPECT_EQ(util::format("{} of {}", 3, "five"), "3 of five");
    EXPECT_EQ(util::format("{:.1} s", 2.25), "2.2 s");  // exact binary value rounds half to even
    // The nearest float to 1.0005 is about 1.00049996, just under the half, so it rounds down.
    EXPECT_EQ(util::format("{:.3}", 1.0005f), "1.000");
    EXPECT_EQ(util::format("{:.0}%", 99.6), "100%");
    EXPECT_EQ(util::format("{:02}:{:02}:{:02}.{:03}", 1, 2, 3, 4), "01:02:03.004");
    EXPECT_EQ(util::format("[{:>2}]", 5), "[ 5]");
    EXPECT_EQ(util::format("[{:>2}]", 123), "[123]");
    // The sign counts towards the width of 3, and the padding zero goes after it.
    EXPECT_EQ(util::format("{:03}", -7), "-07");
    EXPECT_EQ(util::format("{{}} {}", true), "{} true");
    EXPECT_EQ(util::format("{} {}", uint64_t{18446744073709551615u}, int64_t{-9223372036854775807 - 1}),
              "18446744073709551615 -9223372036854775808");
    EXPECT_EQ(util::format("{} {}", 1), "1 {}");   // missing argument stays
    EXPECT_EQ(util::format("{0}", 1), "{0}");      // not a placeholder of this formatter
    EXPECT_EQ(util::format("{}", 'x'), "x");
    EXPECT_EQ(util::format("{}", 0.1), "0.1");
}

}  // namespace
