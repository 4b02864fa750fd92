#include "base/win_error.h"

#include "base/wide_text.h"

#include <windows.h>

namespace sys {

std::string windows_error_text(uint32_t code) {
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
        MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring message;
    if (length > 0 && buffer != nullptr) message.assign(buffer, length);
    LocalFree(buffer);
    // System messages end with a line break (and often a full stop before it).
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' ')) {
        message.pop_back();
    }
    std::string text = "error " + std::to_string(code);
    if (!message.empty()) text += ": " + utf8_from_wide(message);
    return text;
}

std::string last_windows_error_text() { return windows_error_text(GetLastError()); }

}  // namespace sys
