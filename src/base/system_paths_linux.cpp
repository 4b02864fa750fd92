#include "base/system_paths.h"

#include "base/environment.h"
#include "base/utf8_path.h"

#include <system_error>

namespace sys {

std::optional<std::filesystem::path> executable_path() {
    std::error_code ec;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || path.empty()) return std::nullopt;
    return path;
}

std::optional<std::filesystem::path> user_config_home() {
    // The XDG base directory rules: an empty or relative XDG_CONFIG_HOME is
    // to be ignored, and the default is $HOME/.config.
    if (auto xdg = environment_variable("XDG_CONFIG_HOME"); xdg && !xdg->empty() && xdg->front() == '/') {
        return util::path_from_utf8(*xdg);
    }
    if (auto home = environment_variable("HOME"); home && !home->empty()) {
        return util::path_from_utf8(*home) / ".config";
    }
    return std::nullopt;
}

std::filesystem::path temp_dir() {
    if (auto tmp = environment_variable("TMPDIR"); tmp && !tmp->empty()) return util::path_from_utf8(*tmp);
    return "/tmp";
}

}  // namespace sys
