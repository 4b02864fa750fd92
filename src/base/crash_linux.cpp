/*
 * Supplies the stack text, the signal hook and the process end for the fatal path. Installation
 * stores the paths and the local time offset in globals before it registers the handler, which
 * then writes its report piece by piece to a raw descriptor. The handler passes the same gate as a
 * failed check, so a signal and a check together leave one report.
 */
#include "base/crash_backend.h"

#include "base/crash.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace sys {

namespace {

// The signal handler may not allocate or take locks, so everything it needs
// is prepared when the hook is installed.
constexpr int FATAL_SIGNALS[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};
constexpr int MAX_FRAMES = 64;
constexpr size_t PATH_CAPACITY = 4096;
constexpr size_t FAULT_STACK_SIZE = 64 * 1024;

char report_dir[PATH_CAPACITY];
// An empty string here tells the handler to write no report and go straight to the abort.
char report_file[PATH_CAPACITY];
std::atomic<long> utc_offset_seconds{0};

bool thread_has_fault_stack() {
    // With a null first argument sigaltstack changes nothing and only reports the calling thread's
    // current setting.
    stack_t current{};
    return sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0;
}

const char* signal_name(int sig) {
    switch (sig) {
        case SIGSEGV: return "SIGSEGV";
        case SIGBUS: return "SIGBUS";
        case SIGFPE: return "SIGFPE";
        case SIGILL: return "SIGILL";
        case SIGABRT: return "SIGABRT";
        case SIGTRAP: return "SIGTRAP";
        case SIGSYS: return "SIGSYS";
        default: return "signal";
    }
}

void write_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        // An interrupted write is repeated and a partial one continues from where it stopped. Any
        // other failure drops the rest, so a full disk cannot hold up the abort.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        size -= static_cast<size_t>(n);
    }
}

void write_text(int fd, const char* text) { write_all(fd, text, std::strlen(text)); }

void write_decimal(int fd, uint64_t value) {
    char digits[24];
    size_t n = 0;
    // Digits fill the buffer from its end: 507 lands in the last three places and is written from
    // there. The loop body runs before the test, so 0 still prints one digit, and 24 places hold
    // the 20 digits of the largest value.
    do {
        digits[sizeof digits - 1 - n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    write_all(fd, digits + sizeof digits - n, n);
}

// mkdir -p on the prepared path, errors ignored.
void create_report_dir() {
    char path[PATH_CAPACITY];
    std::memcpy(path, report_dir, sizeof path);
    // Starting at 1 skips a leading slash, which would otherwise leave an empty path. For "/a/b"
    // the loop makes "/a" and the call after it makes "/a/b".
    for (size_t i = 1; path[i] != '\0'; ++i) {
        if (path[i] != '/') continue;
        path[i] = '\0';
        ::mkdir(path, 0755);
        path[i] = '/';
    }
    ::mkdir(path, 0755);
}

uint64_t time_of_day_ms_now() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const long long local = static_cast<long long>(now.tv_sec) + utc_offset_seconds.load();
    const long long day = 86400;
    // Adding a day before the second remainder keeps the result in 0 to 86399 even for a negative
    // local time: -1 becomes 86399.
    const long long seconds = ((local % day) + day) % day;
    return static_cast<uint64_t>(seconds) * 1000 + static_cast<uint64_t>(now.tv_nsec / 1000000);
}

void on_fatal_signal(int sig, siginfo_t*, void*) {
    switch (crash::enter_fatal_path()) {
        case crash::FatalEntry::First: break;
        case crash::FatalEntry::Recursive: abort_process();
        case crash::FatalEntry::Concurrent: park_thread_forever();
    }
    if (report_file[0] != '\0') {
        create_report_dir();
        const int fd = ::open(report_file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) {
            write_text(fd, "[");
            write_decimal(fd, time_of_day_ms_now());
            write_text(fd, "] panicked at ");
            write_text(fd, crash::UNKNOWN_LOCATION);
            write_text(fd, ":\nfatal signal ");
            write_decimal(fd, static_cast<uint64_t>(sig));
            write_text(fd, " (");
            write_text(fd, signal_name(sig));
            write_text(fd, ")\n");
            void* frames[MAX_FRAMES];
            const int count = backtrace(frames, MAX_FRAMES);
            // Each frame ends with its line break; the report's empty line follows.
            backtrace_symbols_fd(frames, count, fd);
            // With no frames the two line breaks stand for an empty stack line and the closing
            // empty line, as format_report would produce.
            write_text(fd, count > 0 ? "\n" : "\n\n");
            ::close(fd);
        }
    }
    abort_process();
}

bool copy_path(char (&out)[PATH_CAPACITY], const std::string& text) {
    // The extra 1 counts the terminator. An embedded null is refused because the handler would see
    // a shortened path.
    if (text.size() + 1 > PATH_CAPACITY || text.find('\0') != std::string::npos) {
        out[0] = '\0';
        return false;
    }
    std::memcpy(out, text.c_str(), text.size() + 1);
    return true;
}

}  // namespace

std::string capture_stack() {
    void* frames[MAX_FRAMES];
    const int count = backtrace(frames, MAX_FRAMES);
    std::string text;
    // The strings share one allocation, so a single free releases them all. On a null result the
    // raw addresses are printed instead.
    char** symbols = backtrace_symbols(frames, count);
    for (int i = 0; i < count; ++i) {
        if (i > 0) text.push_back('\n');
        if (symbols != nullptr) {
            text += symbols[i];
        } else {
            char address[32];
            std::snprintf(address, sizeof address, "%p", frames[i]);
            text += address;
        }
    }
    std::free(symbols);
    return text;
}

void install_fatal_fault_hook(const std::filesystem::path& data_dir) {
    std::error_code ec;
    // An absolute path keeps the report in the same place if the working directory changes later.
    const std::filesystem::path dir = std::filesystem::absolute(data_dir, ec);
    const std::filesystem::path& chosen = ec ? data_dir : dir;
    // Both paths are kept or neither is: a 4090-character folder fits by itself, but "/error.log"
    // takes it to 4100, and then both are cleared.
    if (!copy_path(report_dir, chosen.string()) ||
        !copy_path(report_file, (chosen / crash::CRASH_LOG_NAME).string())) {
        report_dir[0] = '\0';
        report_file[0] = '\0';
    }

    // The handler turns UTC into local time with the offset known now.
    const time_t now = time(nullptr);
    tm local{};
    if (localtime_r(&now, &local) != nullptr) utc_offset_seconds.store(local.tm_gmtoff);

    // The first backtrace loads the unwinder, which a signal handler must not.
    void* warm[1];
    backtrace(warm, 1);

    // The main thread's alternate stack lives as long as the process.
    if (!thread_has_fault_stack()) {
        alignas(16) static char main_signal_stack[FAULT_STACK_SIZE];
        stack_t stack{};
        stack.ss_sp = main_signal_stack;
        stack.ss_size = sizeof main_signal_stack;
        sigaltstack(&stack, nullptr);
    }

    struct sigaction action {};
    action.sa_sigaction = on_fatal_signal;
    // SA_ONSTACK moves the handler to the alternate stack, without which a stack overflow would
    // leave it no room to run.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int sig : FATAL_SIGNALS) sigaction(sig, &action, nullptr);
}

// The default action is restored first, or the abort would enter on_fatal_signal again. SIGABRT is
// also blocked while its own handler runs, hence the unblocking.
void abort_process() {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(SIGABRT, &action, nullptr);
    sigset_t abort_only;
    sigemptyset(&abort_only);
    sigaddset(&abort_only, SIGABRT);
    pthread_sigmask(SIG_UNBLOCK, &abort_only, nullptr);
    std::abort();
}

void park_thread_forever() {
    // pause() returns after any handled signal, so one call would not hold the thread.
    for (;;) ::pause();
}

ThreadFaultStack::ThreadFaultStack() {
    // A thread that has one already (a sanitizer's, say) keeps it.
    if (thread_has_fault_stack()) return;
    memory_ = std::malloc(FAULT_STACK_SIZE);
    if (memory_ == nullptr) return;
    stack_t stack{};
    stack.ss_sp = memory_;
    stack.ss_size = FAULT_STACK_SIZE;
    // memory_ stays set only if this object installed the stack, which is what the destructor goes
    // by.
    if (sigaltstack(&stack, nullptr) != 0) {
        std::free(memory_);
        memory_ = nullptr;
    }
}

// The setting belongs to the calling thread, so the object must be destroyed on the thread that
// created it. The stack is switched off before the memory is freed, or a later signal could run on
// released memory.
ThreadFaultStack::~ThreadFaultStack() {
    if (memory_ == nullptr) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
    std::free(memory_);
}

}  // namespace sys
