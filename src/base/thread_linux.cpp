#include "base/thread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/crash_backend.h"

namespace util {

struct Thread::Handle {
    pthread_t thread;
};

namespace {

struct StartArgs {
    std::function<void()> body;
    ThreadOptions options;
};

// How far below the process's nice value the raised time-sharing levels go.
constexpr int ABOVE_NORMAL_NICE_STEP = 5;
constexpr int HIGHEST_NICE_STEP = 10;
constexpr int MOST_FAVOURED_NICE = -20;
// Moderate on the 1..99 scale: above the ordinary time-sharing threads, well
// below the kernel's own interrupt threads.
constexpr int REAL_TIME_PRIORITY = 10;

int nice_step(ThreadPriority priority) {
    switch (priority) {
        case ThreadPriority::AboveNormal: return ABOVE_NORMAL_NICE_STEP;
        case ThreadPriority::Highest: return HIGHEST_NICE_STEP;
        case ThreadPriority::Normal:
        case ThreadPriority::RealTime: break;
    }
    return 0;
}

// Linux keeps the nice value per thread and a new thread inherits its
// creator's, so every level is set relative to the main thread's value (the
// process's own), not to whoever started the thread.
void apply_nice(ThreadPriority priority) {
    errno = 0;
    const int process_nice = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
    if (process_nice == -1 && errno != 0) return;
    const int wanted = std::max(MOST_FAVOURED_NICE, process_nice - nice_step(priority));
    const id_t self = static_cast<id_t>(gettid());
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, self);
    if (current == -1 && errno != 0) return;
    // Lowering the value needs CAP_SYS_NICE or an RLIMIT_NICE; without them
    // the thread keeps the value it has.
    if (current != wanted) (void)setpriority(PRIO_PROCESS, self, wanted);
}

// A thread started by a real-time thread would inherit its class; only the
// RealTime level may keep one.
void leave_real_time() {
    int policy = SCHED_OTHER;
    sched_param param{};
    if (pthread_getschedparam(pthread_self(), &policy, &param) != 0 || policy == SCHED_OTHER) return;
    param.sched_priority = 0;
    (void)pthread_setschedparam(pthread_self(), SCHED_OTHER, &param);
}

// SCHED_FIFO needs privileges or an RLIMIT_RTPRIO; with a lower limit the
// limit's own priority is taken, and with none the thread stays in the
// time-sharing class. The audio thread that asks for it blocks on the
// device, so the slot never spins.
void enter_real_time() {
    const int lowest = sched_get_priority_min(SCHED_FIFO);
    const int highest = sched_get_priority_max(SCHED_FIFO);
    sched_param param{};
    param.sched_priority = std::clamp(REAL_TIME_PRIORITY, lowest, highest);
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0) return;
    rlimit limit{};
    if (getrlimit(RLIMIT_RTPRIO, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return;
    const auto allowed = static_cast<int>(std::min<rlim_t>(limit.rlim_cur, static_cast<rlim_t>(highest)));
    if (allowed < lowest || allowed >= param.sched_priority) return;
    param.sched_priority = allowed;
    (void)pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
}

void apply_priority(ThreadPriority priority) {
    apply_nice(priority);
    if (priority == ThreadPriority::RealTime) {
        enter_real_time();
    } else {
        leave_real_time();
    }
}

void* thread_main(void* raw) {
    // Held for the whole run, so that a stack overflow in the body still
    // finds stack for the crash report.
    const sys::ThreadFaultStack fault_stack;
    std::unique_ptr<StartArgs> args(static_cast<StartArgs*>(raw));
    std::string name = args->options.name.substr(0, 15);
    (void)pthread_setname_np(pthread_self(), name.c_str());
    apply_priority(args->options.priority);
    args->body();
    return nullptr;
}

}  // namespace

Result<Thread> Thread::start(ThreadOptions options, std::function<void()> body) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return make_error("cannot create thread attributes");
    if (options.stack_size != 0) {
        const int rc = pthread_attr_setstacksize(&attr, options.stack_size);
        if (rc != 0) {
            pthread_attr_destroy(&attr);
            return make_error("invalid thread stack size: " + std::string(std::strerror(rc)));
        }
    }
    auto args = std::make_unique<StartArgs>(StartArgs{std::move(body), std::move(options)});
    auto handle = std::make_unique<Handle>();
    const int rc = pthread_create(&handle->thread, &attr, thread_main, args.get());
    pthread_attr_destroy(&attr);
    if (rc != 0) return make_error("cannot start thread: " + std::string(std::strerror(rc)));
    args.release();  // now owned by the thread
    return Thread(handle.release());
}

void Thread::join() {
    if (!handle_) return;
    pthread_join(handle_->thread, nullptr);
    delete handle_;
    handle_ = nullptr;
}

void Thread::detach() {
    if (!handle_) return;
    pthread_detach(handle_->thread);
    delete handle_;
    handle_ = nullptr;
}

}  // namespace util
