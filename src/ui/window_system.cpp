#include "ui/window_system.h"

#include "base/utf8.h"

namespace ui {

bool is_openable_url(std::string_view url) {
    // The browser is handed the text through the shell: nothing that could
    // end the address early or smuggle a second one in, and nothing that the
    // conversion to UTF-16 would have to guess at.
    constexpr std::string_view SCHEME = "https://";
    if (!url.starts_with(SCHEME) || url.size() == SCHEME.size()) return false;
    if (!util::is_valid_utf8(url)) return false;
    size_t pos = 0;
    while (pos < url.size()) {
        const char32_t cp = util::next_code_point(url, pos);
        const bool control = cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
        if (control || util::is_white_space(cp)) return false;
    }
    return true;
}

std::vector<std::string> restart_arguments(const std::vector<std::string>& args) {
    // Dropping "--lang" and then its possible values is the same as dropping
    // all three wherever they stand.
    std::vector<std::string> kept;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg != "--lang" && arg != "th" && arg != "en") kept.push_back(arg);
    }
    return kept;
}

}  // namespace ui
