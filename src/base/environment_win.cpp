#include "base/environment.h"

#include "base/wide_text.h"

#include <windows.h>

namespace sys {

// The process's own environment block rather than the C runtime's copy: it
// is what child processes inherit, and unlike the runtime it can hold a
// variable whose value is empty.
std::optional<std::string> environment_variable(const std::string& name) {
    const std::wstring wide_name = wide_from_utf8(name);
    std::wstring value(64, L'\0');
    for (;;) {
        SetLastError(ERROR_SUCCESS);
        const DWORD length = GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
        if (length == 0) {
            // Zero is both "not set" and "set to the empty text".
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::string();
        }
        if (length < value.size()) {
            value.resize(length);
            return utf8_from_wide(value);
        }
        value.resize(length);  // too small: length is the size needed, with the terminator
    }
}

}  // namespace sys
