#pragma once
// Texts for Windows system error codes. Windows only.

#include <cstdint>
#include <string>

namespace sys {

// "error {code}: {the system's message}", or "error {code}" when the system
// has no message for it.
std::string windows_error_text(uint32_t code);

// The calling thread's last error, as above.
std::string last_windows_error_text();

}  // namespace sys
