#include "base/crash_backend.h"

#include "base/crash.h"
#include "base/time_of_day.h"

#include <windows.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <system_error>

namespace sys {

namespace {

// The exception filter runs on a thread that has just failed, perhaps out of
// stack or inside the heap: everything it needs is prepared when the hook is
// installed, and it writes through fixed buffers only.
constexpr ULONG MAX_FRAMES = 62;
constexpr size_t PATH_CAPACITY = 4096;
constexpr size_t LINE_CAPACITY = 512;
// Stack kept back on every thread for the filter, so that a stack overflow is
// reported as well.
constexpr ULONG FAULT_STACK_GUARANTEE = 32 * 1024;
// The exit code of the C runtime's abort().
constexpr UINT ABORT_EXIT_CODE = 3;

wchar_t report_dir[PATH_CAPACITY];
wchar_t report_file[PATH_CAPACITY];

// ---- Text in fixed buffers --------------------------------------------------

class LineBuffer {
public:
    void text(const char* s) {
        while (*s != '\0' && size_ < LINE_CAPACITY) data_[size_++] = *s++;
    }
    void hex(uint64_t value, int min_digits) {
        char digits[16];
        int n = 0;
        do {
            digits[n++] = "0123456789ABCDEF"[value & 0xF];
            value >>= 4;
        } while (value != 0 || n < min_digits);
        while (n > 0 && size_ < LINE_CAPACITY) data_[size_++] = digits[--n];
    }
    void decimal(uint64_t value) {
        char digits[20];
        int n = 0;
        do {
            digits[n++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        while (n > 0 && size_ < LINE_CAPACITY) data_[size_++] = digits[--n];
    }
    const char* data() const { return data_; }
    size_t size() const { return size_; }
    void clear() { size_ = 0; }

private:
    char data_[LINE_CAPACITY];
    size_t size_ = 0;
};

// One frame: its number, its address, and the module it lies in with the
// offset into it, which is what addr2line and a map file need.
void format_frame(LineBuffer& line, unsigned index, uint64_t address) {
    line.text("#");
    line.decimal(index);
    line.text(" 0x");
    line.hex(address, 16);
    HMODULE module = nullptr;
    if (address == 0 ||
        !GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(static_cast<uintptr_t>(address)), &module) ||
        module == nullptr) {
        return;
    }
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return;
    const wchar_t* name = path;
    for (const wchar_t* p = path; *p != L'\0'; ++p) {
        if (*p == L'\\' || *p == L'/') name = p + 1;
    }
    char utf8_name[3 * MAX_PATH];
    const int name_bytes = WideCharToMultiByte(CP_UTF8, 0, name, -1, utf8_name, sizeof utf8_name, nullptr, nullptr);
    if (name_bytes <= 0) return;
    line.text(" ");
    line.text(utf8_name);
    line.text("+0x");
    line.hex(address - reinterpret_cast<uintptr_t>(module), 1);
}

// ---- The report file --------------------------------------------------------

void write_all(HANDLE file, const char* data, size_t size) {
    while (size > 0) {
        DWORD written = 0;
        if (!WriteFile(file, data, static_cast<DWORD>(size), &written, nullptr) || written == 0) return;
        data += written;
        size -= written;
    }
}

// Creates the prepared folder with its missing parents, errors ignored.
// Only the one reporting thread gets here, so the prepared path is cut in
// place instead of copied onto a stack that may be nearly gone.
void create_report_dir() {
    wchar_t* path = report_dir;
    for (size_t i = 1; path[i] != L'\0'; ++i) {
        if (path[i] != L'\\' && path[i] != L'/') continue;
        const wchar_t kept = path[i];
        path[i] = L'\0';
        CreateDirectoryW(path, nullptr);
        path[i] = kept;
    }
    CreateDirectoryW(path, nullptr);
}

const char* exception_name(DWORD code) {
    switch (code) {
        case EXCEPTION_ACCESS_VIOLATION: return "EXCEPTION_ACCESS_VIOLATION";
        case EXCEPTION_STACK_OVERFLOW: return "EXCEPTION_STACK_OVERFLOW";
        case EXCEPTION_ILLEGAL_INSTRUCTION: return "EXCEPTION_ILLEGAL_INSTRUCTION";
        case EXCEPTION_PRIV_INSTRUCTION: return "EXCEPTION_PRIV_INSTRUCTION";
        case EXCEPTION_INT_DIVIDE_BY_ZERO: return "EXCEPTION_INT_DIVIDE_BY_ZERO";
        case EXCEPTION_INT_OVERFLOW: return "EXCEPTION_INT_OVERFLOW";
        case EXCEPTION_IN_PAGE_ERROR: return "EXCEPTION_IN_PAGE_ERROR";
        case EXCEPTION_DATATYPE_MISALIGNMENT: return "EXCEPTION_DATATYPE_MISALIGNMENT";
        case EXCEPTION_ARRAY_BOUNDS_EXCEEDED: return "EXCEPTION_ARRAY_BOUNDS_EXCEEDED";
        case EXCEPTION_FLT_DIVIDE_BY_ZERO: return "EXCEPTION_FLT_DIVIDE_BY_ZERO";
        case EXCEPTION_FLT_INVALID_OPERATION: return "EXCEPTION_FLT_INVALID_OPERATION";
        case EXCEPTION_FLT_OVERFLOW: return "EXCEPTION_FLT_OVERFLOW";
        case EXCEPTION_FLT_UNDERFLOW: return "EXCEPTION_FLT_UNDERFLOW";
        case EXCEPTION_FLT_INEXACT_RESULT: return "EXCEPTION_FLT_INEXACT_RESULT";
        case EXCEPTION_FLT_DENORMAL_OPERAND: return "EXCEPTION_FLT_DENORMAL_OPERAND";
        case EXCEPTION_FLT_STACK_CHECK: return "EXCEPTION_FLT_STACK_CHECK";
        case EXCEPTION_BREAKPOINT: return "EXCEPTION_BREAKPOINT";
        case EXCEPTION_NONCONTINUABLE_EXCEPTION: return "EXCEPTION_NONCONTINUABLE_EXCEPTION";
        case EXCEPTION_INVALID_DISPOSITION: return "EXCEPTION_INVALID_DISPOSITION";
        case EXCEPTION_GUARD_PAGE: return "EXCEPTION_GUARD_PAGE";
        case 0xC0000374: return "STATUS_HEAP_CORRUPTION";
        case 0xC0000409: return "STATUS_STACK_BUFFER_OVERRUN";
        default: return "exception";
    }
}

// The calling thread's stack. A null return address ends the walk: what
// follows it is not a frame.
ULONG captured_stack(uint64_t (&frames)[MAX_FRAMES]) {
    void* raw[MAX_FRAMES];
    const ULONG count = RtlCaptureStackBackTrace(0, MAX_FRAMES, raw, nullptr);
    ULONG kept = 0;
    while (kept < count && raw[kept] != nullptr) {
        frames[kept] = reinterpret_cast<uintptr_t>(raw[kept]);
        ++kept;
    }
    return kept;
}

// The stack at the fault itself, unwound from the faulting thread's context
// rather than from the filter, whose own frames would come first.
ULONG stack_from_context(const CONTEXT& fault, uint64_t (&frames)[MAX_FRAMES]) {
    CONTEXT context = fault;
    ULONG count = 0;
    while (count < MAX_FRAMES && context.Rip != 0) {
        frames[count++] = context.Rip;
        DWORD64 image_base = 0;
        PRUNTIME_FUNCTION function = RtlLookupFunctionEntry(context.Rip, &image_base, nullptr);
        if (function == nullptr) {
            // A leaf function (or a jump to nowhere): the return address is
            // on top of the stack.
            if (context.Rsp == 0) break;
            context.Rip = *reinterpret_cast<const DWORD64*>(context.Rsp);
            context.Rsp += 8;
        } else {
            void* handler_data = nullptr;
            DWORD64 establisher = 0;
            RtlVirtualUnwind(UNW_FLAG_NHANDLER, image_base, context.Rip, function, &context, &handler_data,
                             &establisher, nullptr);
        }
    }
    return count;
}

// Appends one report for a fault that carries no source location and ends
// the process. The stack is unwound from `fault` when there is one, else
// taken here; either only once this thread is the one that reports, since a
// walk over a broken stack may fault again.
[[noreturn]] void report_system_fault(const LineBuffer& message, const CONTEXT* fault) {
    switch (crash::enter_fatal_path()) {
        case crash::FatalEntry::First: break;
        case crash::FatalEntry::Recursive: abort_process();
        case crash::FatalEntry::Concurrent: park_thread_forever();
    }
    if (report_file[0] != L'\0') {
        create_report_dir();
        const HANDLE file = CreateFileW(report_file, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            SYSTEMTIME now{};
            GetLocalTime(&now);
            LineBuffer line;
            line.text("[");
            line.decimal(util::time_of_day_ms(now.wHour, now.wMinute, now.wSecond, now.wMilliseconds));
            line.text("] panicked at ");
            line.text(crash::UNKNOWN_LOCATION);
            line.text(":\n");
            write_all(file, line.data(), line.size());
            write_all(file, message.data(), message.size());
            write_all(file, "\n", 1);
            uint64_t frames[MAX_FRAMES];
            const ULONG count = fault != nullptr ? stack_from_context(*fault, frames) : captured_stack(frames);
            for (ULONG i = 0; i < count; ++i) {
                line.clear();
                format_frame(line, i, frames[i]);
                line.text("\n");
                write_all(file, line.data(), line.size());
            }
            // The report's empty line (after a stack line, or after the
            // empty stack).
            write_all(file, count > 0 ? "\n" : "\n\n", count > 0 ? 1 : 2);
            CloseHandle(file);
        }
    }
    abort_process();
}

LONG WINAPI on_unhandled_exception(EXCEPTION_POINTERS* info) {
    const DWORD code = info != nullptr && info->ExceptionRecord != nullptr ? info->ExceptionRecord->ExceptionCode : 0;
    LineBuffer message;
    message.text("fatal exception 0x");
    message.hex(code, 8);
    message.text(" (");
    message.text(exception_name(code));
    message.text(")");
    report_system_fault(message, info != nullptr ? info->ContextRecord : nullptr);
}

// abort() from the C runtime or a library.
void on_abort_signal(int sig) {
    LineBuffer message;
    message.text("fatal signal ");
    message.decimal(static_cast<uint64_t>(sig));
    message.text(" (SIGABRT)");
    report_system_fault(message, nullptr);
}

bool copy_path(wchar_t (&out)[PATH_CAPACITY], const std::wstring& text) {
    if (text.size() + 1 > PATH_CAPACITY || text.find(L'\0') != std::wstring::npos) {
        out[0] = L'\0';
        return false;
    }
    std::wmemcpy(out, text.c_str(), text.size() + 1);
    return true;
}

}  // namespace

std::string capture_stack() {
    uint64_t frames[MAX_FRAMES];
    const ULONG count = captured_stack(frames);
    std::string text;
    LineBuffer line;
    for (ULONG i = 0; i < count; ++i) {
        if (i > 0) text.push_back('\n');
        line.clear();
        format_frame(line, i, frames[i]);
        text.append(line.data(), line.size());
    }
    return text;
}

void install_fatal_fault_hook(const std::filesystem::path& data_dir) {
    std::error_code ec;
    const std::filesystem::path dir = std::filesystem::absolute(data_dir, ec);
    const std::filesystem::path& chosen = ec ? data_dir : dir;
    if (!copy_path(report_dir, chosen.wstring()) ||
        !copy_path(report_file, (chosen / crash::CRASH_LOG_NAME).wstring())) {
        report_dir[0] = L'\0';
        report_file[0] = L'\0';
    }

    // No dialog of any kind: not the system's crash box, not the one for a
    // missing drive, not the C runtime's message box on abort().
    SetErrorMode(GetErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    _set_error_mode(_OUT_TO_STDERR);

    // The first stack walk loads what the walk needs, which the filter must
    // not have to do.
    void* warm[1];
    RtlCaptureStackBackTrace(0, 1, warm, nullptr);

    ULONG guarantee = FAULT_STACK_GUARANTEE;
    SetThreadStackGuarantee(&guarantee);

    SetUnhandledExceptionFilter(on_unhandled_exception);
    std::signal(SIGABRT, on_abort_signal);
}

void abort_process() {
    TerminateProcess(GetCurrentProcess(), ABORT_EXIT_CODE);
    // Terminating the own process does not return; should it, this thread
    // still must not go on.
    park_thread_forever();
}

void park_thread_forever() {
    for (;;) Sleep(INFINITE);
}

// Windows has no separate signal stack: the thread keeps back part of its own
// stack for the exception filter instead, for the rest of its life.
ThreadFaultStack::ThreadFaultStack() {
    ULONG guarantee = FAULT_STACK_GUARANTEE;
    SetThreadStackGuarantee(&guarantee);
}

ThreadFaultStack::~ThreadFaultStack() = default;

}  // namespace sys
