#include "base/small_file.h"

#include "base/text_format.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sys {

namespace {

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return fd_; }

private:
    int fd_;
};

util::Error errno_error() { return util::make_error(std::strerror(errno)); }

}  // namespace

util::Result<std::string> read_small_file(const std::filesystem::path& path, size_t max_bytes) {
    // Non-blocking, so that opening a FIFO does not wait for a writer; the
    // type is then told from the open descriptor, never from the name, which
    // might be replaced in between.
    int raw;
    do {
        raw = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (raw < 0 && errno == EINTR);
    if (raw < 0) return errno_error();
    const FileDescriptor fd(raw);

    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return errno_error();
    if (!S_ISREG(info.st_mode)) return util::make_error("not a regular file");
    if (info.st_size < 0 || static_cast<uint64_t>(info.st_size) > max_bytes) {
        return util::make_error(util::format("larger than {} bytes", max_bytes));
    }

    // The file may grow while it is read: the limit holds for what is read,
    // not only for the size told at the start.
    std::string text;
    text.reserve(static_cast<size_t>(info.st_size));
    char chunk[16384];
    for (;;) {
        const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno_error();
        if (n == 0) return text;
        if (static_cast<size_t>(n) > max_bytes - text.size()) {
            return util::make_error(util::format("larger than {} bytes", max_bytes));
        }
        text.append(chunk, static_cast<size_t>(n));
    }
}

}  // namespace sys
