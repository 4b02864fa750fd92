#include "base/thread.h"

#include <pthread.h>
#include <sched.h>

#include <cerrno>
#include <cstring>

namespace util {

struct Thread::Handle {
    pthread_t thread;
};

namespace {

struct StartArgs {
    std::function<void()> body;
    ThreadOptions options;
};

void apply_priority(ThreadPriority priority) {
    if (priority == ThreadPriority::Normal) return;
    // Real-time scheduling needs privileges (or an RLIMIT_RTPRIO) that most
    // users do not have; failure leaves the thread at normal priority, which
    // is always acceptable. The threads that ask for it block on waits, so a
    // real-time slot never spins.
    sched_param param{};
    const int policy = SCHED_FIFO;
    param.sched_priority = priority == ThreadPriority::Highest ? sched_get_priority_max(policy) / 2
                                                               : sched_get_priority_min(policy);
    (void)pthread_setschedparam(pthread_self(), policy, &param);
}

void* thread_main(void* raw) {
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
