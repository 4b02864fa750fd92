// Entry point of Zelvin.

#include <string>
#include <vector>

#if defined(_WIN32)
#include "sys/wide_text.h"
#endif

namespace {

int run(const std::vector<std::string>& args) {
    static_cast<void>(args);
    return 0;
}

}  // namespace

#if defined(_WIN32)
// Zelvin.exe is a GUI-subsystem program (-mwindows) with a wide entry point
// (-municode): the C runtime splits the command line and calls wmain, whose
// arguments are the only faithful form of non-ASCII paths.
int wmain(int argc, wchar_t** argv) { return run(sys::utf8_args(argc, argv)); }
#else
int main(int argc, char** argv) { return run({argv, argv + argc}); }
#endif
