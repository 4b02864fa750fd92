#pragma once
// Named worker threads with a chosen stack size. A Thread owns its running
// thread and joins it when destroyed.

#include "result.h"

#include <cstddef>
#include <memory>
#include <string>
#include <utility>

namespace sys {

struct ThreadOptions {
    std::string name;       // shown by debuggers and system tools
    size_t stack_size = 0;  // bytes; 0 keeps the system's default
};

// What a thread runs. It is moved into the thread and destroyed there after
// run() returns, or by start() when the thread cannot be created.
class ThreadTask {
public:
    virtual ~ThreadTask() = default;
    virtual void run() = 0;
};

struct NativeThread;
struct NativeThreadJoin {
    void operator()(NativeThread* thread) const;  // joins, then frees
};

class Thread {
public:
    Thread() = default;

    // Starts `task` on a new thread; the error is the system's text.
    static util::Result<Thread> start(const ThreadOptions& options, std::unique_ptr<ThreadTask> task);

    template <class F>
    static util::Result<Thread> start(const ThreadOptions& options, F body) {
        struct Task final : ThreadTask {
            explicit Task(F f) : body(std::move(f)) {}
            void run() override { body(); }
            F body;
        };
        return start(options, std::unique_ptr<ThreadTask>(new Task(std::move(body))));
    }

    bool joinable() const { return native_ != nullptr; }
    void join() { native_.reset(); }

private:
    std::unique_ptr<NativeThread, NativeThreadJoin> native_;
};

// Raises the calling thread's scheduling priority above normal where the
// system allows it; a refusal is ignored.
void raise_current_thread_priority();

}  // namespace sys
