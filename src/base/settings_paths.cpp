#include "base/settings_paths.h"

#include "base/environment.h"
#include "base/system_paths.h"
#include "base/utf8_path.h"

namespace settings {

std::filesystem::path dir_of_executable(const std::optional<std::filesystem::path>& executable) {
    if (!executable) return ".";
    std::filesystem::path parent = executable->parent_path();
    if (parent.empty()) return ".";
    return parent;
}

std::filesystem::path exe_dir() { return dir_of_executable(sys::executable_path()); }

std::filesystem::path choose_data_dir(const std::optional<std::string>& appdata,
                                      const std::optional<std::filesystem::path>& user_config_home,
                                      const std::filesystem::path& exe_dir) {
    if (appdata) return util::path_from_utf8(*appdata) / DATA_FOLDER_NAME;
    if (user_config_home) return *user_config_home / DATA_FOLDER_NAME;
    return exe_dir / DATA_FOLDER_NAME;
}

std::filesystem::path data_dir() {
    const std::optional<std::string> appdata = sys::environment_variable("APPDATA");
    if (appdata) return choose_data_dir(appdata, std::nullopt, {});
    const std::optional<std::filesystem::path> config_home = sys::user_config_home();
    if (config_home) return choose_data_dir(std::nullopt, config_home, {});
    return choose_data_dir(std::nullopt, std::nullopt, exe_dir());
}

std::filesystem::path settings_path() { return data_dir() / SETTINGS_FILE_NAME; }

std::filesystem::path lang_file_path() { return data_dir() / LANG_FILE_NAME; }

}  // namespace settings
