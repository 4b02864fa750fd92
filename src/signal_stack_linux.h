#pragma once
// An alternate stack for signal handlers on the calling thread, so that a
// fatal signal caused by a stack overflow can still be reported.

#include <csignal>
#include <cstddef>
#include <cstdlib>

namespace sys {

inline constexpr size_t SIGNAL_STACK_SIZE = 64 * 1024;

inline bool thread_has_signal_stack() {
    stack_t current{};
    return sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0;
}

// Gives the calling thread an alternate signal stack for as long as the
// object lives, unless the thread already has one (a sanitizer's, say).
class ThreadSignalStack {
public:
    ThreadSignalStack() {
        if (thread_has_signal_stack()) return;
        memory_ = std::malloc(SIGNAL_STACK_SIZE);
        if (memory_ == nullptr) return;
        stack_t stack{};
        stack.ss_sp = memory_;
        stack.ss_size = SIGNAL_STACK_SIZE;
        if (sigaltstack(&stack, nullptr) != 0) {
            std::free(memory_);
            memory_ = nullptr;
        }
    }
    ~ThreadSignalStack() {
        if (memory_ == nullptr) return;
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        sigaltstack(&off, nullptr);
        std::free(memory_);
    }
    ThreadSignalStack(const ThreadSignalStack&) = delete;
    ThreadSignalStack& operator=(const ThreadSignalStack&) = delete;

private:
    void* memory_ = nullptr;
};

}  // namespace sys
