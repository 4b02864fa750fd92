#include "base/small_file.h"

#include "base/text_format.h"
#include "base/win_error.h"
#include "base/win_handle.h"

#include <windows.h>

namespace sys {

namespace {

util::Error too_large(size_t max_bytes) { return util::make_error(util::format("larger than {} bytes", max_bytes)); }

}  // namespace

util::Result<std::string> read_small_file(const std::filesystem::path& path, size_t max_bytes) {
    // Without FILE_FLAG_BACKUP_SEMANTICS a folder does not open at all. A
    // pipe or a device that does open is refused by its type before any
    // read could wait on it.
    const WinHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return util::make_error(last_windows_error_text());
    if (GetFileType(file.get()) != FILE_TYPE_DISK) return util::make_error("not a regular file");
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file.get(), &info)) return util::make_error(last_windows_error_text());
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return util::make_error("not a regular file");
    const uint64_t size = (uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    if (size > max_bytes) return too_large(max_bytes);

    // The file may grow while it is read: the limit holds for what is read.
    std::string text;
    text.reserve(static_cast<size_t>(size));
    char chunk[16384];
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(file.get(), chunk, sizeof chunk, &n, nullptr)) return util::make_error(last_windows_error_text());
        if (n == 0) return text;
        if (n > max_bytes - text.size()) return too_large(max_bytes);
        text.append(chunk, n);
    }
}

}  // namespace sys
