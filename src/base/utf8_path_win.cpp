#include "base/utf8_path.h"

#include "base/wide_text.h"

namespace util {

std::filesystem::path path_from_utf8(std::string_view text) { return std::filesystem::path(sys::wide_from_utf8(text)); }

std::string path_to_utf8(const std::filesystem::path& path) { return sys::utf8_from_wide(path.native()); }

std::optional<std::string> path_to_exact_utf8(const std::filesystem::path& path) {
    return sys::exact_utf8_from_wide(path.native());
}

}  // namespace util
