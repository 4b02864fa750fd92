#pragma once
// Reading a small file whole, such as the language or the mapping file, in a
// way that neither blocks nor grows without limit: whatever stands under the
// name, the read ends at once with its content or an error.

#include "base/result.h"

#include <cstddef>
#include <filesystem>
#include <string>

namespace sys {

// The bytes of the regular file at `path` (a link is followed). A folder, a
// FIFO, a device, a file of more than `max_bytes` bytes and any read error
// give an error; a FIFO is never waited on.
util::Result<std::string> read_small_file(const std::filesystem::path& path, size_t max_bytes);

}  // namespace sys
