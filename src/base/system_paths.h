#pragma once
// Folders the system knows about the running program and its user.

#include <filesystem>
#include <optional>

namespace sys {

// Full path of the running executable file, when the system can tell it.
std::optional<std::filesystem::path> executable_path();

// The per-user folder under which programs keep their settings when the
// APPDATA variable is not set; none where the platform has no such folder
// (the executable's directory serves instead).
std::optional<std::filesystem::path> user_config_home();

// The user's temporary folder.
std::filesystem::path temp_dir();

}  // namespace sys
