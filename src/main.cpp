// Entry point of Zelvin: hands the arguments, as UTF-8, to the portable
// start-up, which never returns.

#include "app/entry.h"

#include <string>
#include <vector>

#if defined(_WIN32)
#include "base/wide_text.h"
#endif

#if defined(_WIN32)
// Zelvin.exe is a GUI-subsystem program (-mwindows) with a wide entry point
// (-municode): the C runtime splits the command line and calls wmain, whose
// arguments are the only faithful form of non-ASCII paths.
int wmain(int argc, wchar_t** argv) { entry::run(sys::utf8_args(argc, argv)); }
#else
int main(int argc, char** argv) { entry::run(std::vector<std::string>(argv, argv + argc)); }
#endif
