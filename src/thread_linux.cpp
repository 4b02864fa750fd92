#include "thread.h"


#include <cerrno>
#include <cstring>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace sys {

struct NativeThread {
    pthread_t id;
};

namespace {

// Linux limits thread names to 15 bytes.
constexpr size_t MAX_NAME = 15;
// Nice steps above the process's own level for an above-normal thread.
constexpr int ABOVE_NORMAL_STEPS = 2;

struct StartBlock {
    std::unique_ptr<ThreadTask> task;
    std::string name;
};

void* thread_main(void* arg) {
    std::unique_ptr<StartBlock> block(static_cast<StartBlock*>(arg));
    if (!block->name.empty()) pthread_setname_np(pthread_self(), block->name.substr(0, MAX_NAME).c_str());
    block->task->run();
    block.reset();
    return nullptr;
}

}  // namespace

void NativeThreadJoin::operator()(NativeThread* thread) const {
    pthread_join(thread->id, nullptr);
    delete thread;
}

util::Result<Thread> Thread::start(const ThreadOptions& options, std::unique_ptr<ThreadTask> task) {
    auto block = std::make_unique<StartBlock>(StartBlock{std::move(task), options.name});
    pthread_attr_t attr;
    int rc = pthread_attr_init(&attr);
    if (rc != 0) return util::make_error(std::strerror(rc));
    if (options.stack_size != 0) rc = pthread_attr_setstacksize(&attr, options.stack_size);
    auto native = std::make_unique<NativeThread>();
    if (rc == 0) rc = pthread_create(&native->id, &attr, thread_main, block.get());
    pthread_attr_destroy(&attr);
    if (rc != 0) return util::make_error(std::strerror(rc));
    block.release();  // the thread owns it now
    Thread thread;
    thread.native_.reset(native.release());
    return thread;
}

void raise_current_thread_priority() {
    const auto tid = static_cast<id_t>(syscall(SYS_gettid));
    errno = 0;
    const int nice_now = getpriority(PRIO_PROCESS, tid);
    if (errno != 0) return;
    (void)setpriority(PRIO_PROCESS, tid, nice_now - ABOVE_NORMAL_STEPS);
}

}  // namespace sys
