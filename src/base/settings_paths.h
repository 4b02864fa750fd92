#pragma once
// Where the program keeps its files: the executable's directory (mapping
// file, custom samples) and the per-user data folder "Mellowin" (settings,
// language, crash log). Nothing here creates a folder: the data folder is
// created only by the code that writes into it.

#include <filesystem>
#include <optional>
#include <string>

namespace settings {

inline constexpr const char* DATA_FOLDER_NAME = "Mellowin";
inline constexpr const char* SETTINGS_FILE_NAME = "settings.json";
inline constexpr const char* LANG_FILE_NAME = "lang.txt";

// The directory holding the running executable, or "." when it cannot be
// told or has no parent.
std::filesystem::path exe_dir();

// The data folder: APPDATA (used even when empty), else the platform's
// per-user settings folder, else the executable's directory; joined with
// "Mellowin".
std::filesystem::path data_dir();

// Data folder + "settings.json".
std::filesystem::path settings_path();

// Data folder + "lang.txt".
std::filesystem::path lang_file_path();

// The choice behind data_dir, from what the environment gave.
std::filesystem::path choose_data_dir(const std::optional<std::string>& appdata,
                                      const std::optional<std::filesystem::path>& user_config_home,
                                      const std::filesystem::path& exe_dir);

// The choice behind exe_dir, from the executable's path when known.
std::filesystem::path dir_of_executable(const std::optional<std::filesystem::path>& executable);

}  // namespace settings
