#pragma once
// Appending to a log file that is opened and closed for every entry.

#include "base/result.h"

#include <filesystem>
#include <string_view>

namespace sys {

enum class AppendAccess {
    Shared,   // other openers may read, write and delete the file meanwhile
    Private,  // created readable by the owner only; a link in the file's place is refused
};

// Appends `bytes` to `path`, creating the file when it is missing. A write
// that is interrupted is retried; any other error ends the attempt.
util::Result<void> append_to_file(const std::filesystem::path& path, std::string_view bytes, AppendAccess access);

}  // namespace sys
