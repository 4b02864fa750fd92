#include "base/console.h"

#include <windows.h>

#include <cstdio>
#include <fcntl.h>
#include <io.h>

namespace sys {

namespace {

// A handle the process was started with that leads somewhere: a pipe or a
// file of a redirection, or a console of a console parent.
bool is_usable(HANDLE handle) {
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

// Binds one standard stream: an inherited redirection is kept as it is (the
// C runtime bound it at start-up); otherwise the stream is opened on the
// console just attached.
void bind_stream(DWORD which, FILE* stream, bool attached) {
    if (is_usable(GetStdHandle(which))) return;
    if (!attached) return;
    if (std::freopen("CONOUT$", "w", stream) == nullptr) return;
    // Whoever asks the system for the standard handle finds the console too.
    const intptr_t os_handle = _get_osfhandle(_fileno(stream));
    if (os_handle != -1) SetStdHandle(which, reinterpret_cast<HANDLE>(os_handle));
}

void write_bytes_unchanged(FILE* stream) {
    const int fd = _fileno(stream);
    if (fd < 0) return;  // no stream at all: nothing to set
    std::fflush(stream);
    (void)_setmode(fd, _O_BINARY);
}

}  // namespace

// Zelvin.exe is a GUI-subsystem program: Windows gives it no console of its
// own, and a console parent's window shows its output only once the process
// has attached to it.
void attach_parent_console() {
    const bool attached = AttachConsole(ATTACH_PARENT_PROCESS) != 0;
    bind_stream(STD_OUTPUT_HANDLE, stdout, attached);
    bind_stream(STD_ERROR_HANDLE, stderr, attached);
    // The modes write UTF-8 and mean "\n" as one byte: no code page
    // conversion, no CR inserted, whether the output goes to a console, a
    // pipe or a file.
    if (attached) SetConsoleOutputCP(CP_UTF8);
    write_bytes_unchanged(stdout);
    write_bytes_unchanged(stderr);
}

}  // namespace sys
