#include "base/file_append.h"

#include "base/win_error.h"
#include "base/win_handle.h"

#include <windows.h>

#include <algorithm>

namespace sys {

namespace {

}  // namespace

util::Result<void> append_to_file(const std::filesystem::path& path, std::string_view bytes, AppendAccess access) {
    // FILE_APPEND_DATA alone makes every write land at the end of the file,
    // also while another process appends to it.
    DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    DWORD flags = FILE_ATTRIBUTE_NORMAL;
    if (access == AppendAccess::Private) {
        // The file inherits the owner-only permissions of the user's own
        // temporary folder. A link planted under the name is opened as the
        // link itself, never followed, and then refused below.
        share = FILE_SHARE_READ;
        flags |= FILE_FLAG_OPEN_REPARSE_POINT;
    }
    const WinHandle file(CreateFileW(path.c_str(), FILE_APPEND_DATA, share, nullptr, OPEN_ALWAYS,
                                      flags, nullptr));
    if (!file.valid()) return util::make_error(last_windows_error_text());

    if (access == AppendAccess::Private) {
        BY_HANDLE_FILE_INFORMATION info{};
        if (!GetFileInformationByHandle(file.get(), &info)) return util::make_error(last_windows_error_text());
        if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            return util::make_error("a link stands in the file's place");
        }
    }

    size_t done = 0;
    while (done < bytes.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
        DWORD written = 0;
        if (!WriteFile(file.get(), bytes.data() + done, chunk, &written, nullptr)) {
            return util::make_error(last_windows_error_text());
        }
        if (written == 0) return util::make_error("nothing written");
        done += written;
    }
    return {};
}

}  // namespace sys
