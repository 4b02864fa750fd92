#if defined(_WIN32)
#include <gtest/gtest.h>

#include <windows.h>

#include <regex>

#include "base/win_error.h"

namespace {

TEST(WindowsErrorText, CodeWithTheSystemsMessageOnOneLine) {
    const std::string text = sys::windows_error_text(ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(std::regex_match(text, std::regex("error 2: [^\r\n]*[^\r\n ]"))) << text;
}

TEST(WindowsErrorText, CodeAloneWhenTheSystemHasNoMessage) {
    // A customer code (bit 29) that no system message table holds.
    EXPECT_EQ(sys::windows_error_text(0x2000ABCDu), "error 536914893");
}

}  // namespace
#endif
