#pragma once
// The operating-system side of the crash log: the stack walk, the hook for
// faults the system raises (signals, exceptions), and the final abort.

#include <filesystem>
#include <string>

namespace sys {

// The calling thread's call stack, one frame per line, no final line break.
std::string capture_stack();

// Routes the system's fatal faults on every thread to one report in
// `data_dir` + "error.log" (precomputed: the handler allocates nothing).
void install_fatal_fault_hook(const std::filesystem::path& data_dir);

// Ends the process abnormally at once, without the fault hook reporting the
// abort again.
[[noreturn]] void abort_process();

// Blocks the calling thread until the process ends.
[[noreturn]] void park_thread_forever();

// Gives the calling thread a stack of its own for the fault hook while the
// object lives, so that a stack overflow on that thread is reported too.
// Every thread started through util::Thread holds one for its whole run; a
// thread that already has one keeps it.
class ThreadFaultStack {
public:
    ThreadFaultStack();
    ~ThreadFaultStack();
    ThreadFaultStack(const ThreadFaultStack&) = delete;
    ThreadFaultStack& operator=(const ThreadFaultStack&) = delete;

private:
    void* memory_ = nullptr;
};

}  // namespace sys
