#include "base/thread.h"

#include <windows.h>

#include <string>

#include "base/crash_backend.h"
#include "base/wide_text.h"
#include "base/win_error.h"

namespace util {

struct Thread::Handle {
    HANDLE thread;
};

namespace {

struct StartArgs {
    std::function<void()> body;
    ThreadOptions options;
};

// SetThreadDescription exists from Windows 10 1607 on; older systems simply
// run unnamed threads.
void set_thread_name(const std::string& name) {
    using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    static const auto set_description = [] {
        HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
        return kernel ? reinterpret_cast<SetDescription>(
                            reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadDescription")))
                      : nullptr;
    }();
    if (set_description) {
        const std::wstring wide = sys::wide_from_utf8(name);
        (void)set_description(GetCurrentThread(), wide.c_str());
    }
}

void apply_priority(ThreadPriority priority) {
    switch (priority) {
        case ThreadPriority::Normal:
            return;
        case ThreadPriority::AboveNormal:
            (void)SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_ABOVE_NORMAL);
            return;
        case ThreadPriority::Highest:
            (void)SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST);
            return;
        case ThreadPriority::RealTime:
            // The top of the process's class; the sound backend adds its
            // Multimedia Class Scheduler task itself.
            (void)SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
            return;
    }
}

DWORD WINAPI thread_main(LPVOID raw) {
    // Held for the whole run, so that a stack overflow in the body still
    // leaves stack for the crash report.
    const sys::ThreadFaultStack fault_stack;
    std::unique_ptr<StartArgs> args(static_cast<StartArgs*>(raw));
    set_thread_name(args->options.name);
    apply_priority(args->options.priority);
    args->body();
    return 0;
}

}  // namespace

Result<Thread> Thread::start(ThreadOptions options, std::function<void()> body) {
    // Windows rounds tiny stacks up to its minimum, so reject the sizes that
    // no platform can honour, as the POSIX backend does.
    if (options.stack_size != 0 && options.stack_size < 16384) {
        return make_error("invalid thread stack size");
    }
    const SIZE_T stack = options.stack_size;
    auto args = std::make_unique<StartArgs>(StartArgs{std::move(body), std::move(options)});
    HANDLE thread = CreateThread(nullptr, stack, thread_main, args.get(),
                                 stack != 0 ? STACK_SIZE_PARAM_IS_A_RESERVATION : 0, nullptr);
    if (thread == nullptr) {
        const DWORD code = GetLastError();
        return make_error("cannot start thread: " + sys::windows_error_text(code));
    }
    args.release();  // now owned by the thread
    return Thread(new Handle{thread});
}

void Thread::join() {
    if (!handle_) return;
    WaitForSingleObject(handle_->thread, INFINITE);
    CloseHandle(handle_->thread);
    delete handle_;
    handle_ = nullptr;
}

void Thread::detach() {
    if (!handle_) return;
    CloseHandle(handle_->thread);
    delete handle_;
    handle_ = nullptr;
}

}  // namespace util
