#include "base/debug_log.h"

#include "base/environment.h"
#include "base/file_append.h"
#include "base/system_paths.h"

#include <string>

namespace diag {

void debug_log(std::string_view message) {
    if (!sys::environment_variable("ZELVIN_DEBUG")) return;
    std::string line(message);
    line.push_back('\n');
    // The temporary folder is shared with other users: the file is created
    // private, and a link planted under its name is not followed.
    (void)sys::append_to_file(sys::temp_dir() / DEBUG_LOG_NAME, line, sys::AppendAccess::Private);
}

}  // namespace diag
