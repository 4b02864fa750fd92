#include "base/file_append.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace sys {

util::Result<void> append_to_file(const std::filesystem::path& path, std::string_view bytes, AppendAccess access) {
    int flags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC;
    mode_t mode = 0644;
    if (access == AppendAccess::Private) {
        flags |= O_NOFOLLOW;
        mode = 0600;
    }
    int fd;
    do {
        fd = ::open(path.c_str(), flags, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return util::make_error(std::strerror(errno));

    util::Result<void> result;
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            result = util::make_error(n < 0 ? std::strerror(errno) : "nothing written");
            break;
        }
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    return result;
}

}  // namespace sys
