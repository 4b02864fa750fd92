#include "base/file_replace.h"

namespace sys {

std::filesystem::path replacement_path(const std::filesystem::path& path) {
    std::filesystem::path tmp = path;
    tmp += ".tmp";
    return tmp;
}

}  // namespace sys
