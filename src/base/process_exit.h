#pragma once
// Ends the process at once with `code` after flushing standard output. The
// modes end this way so that detached worker threads never race static
// destructors.

namespace util {

[[noreturn]] void fast_exit(int code);

}  // namespace util
