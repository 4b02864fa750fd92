#pragma once
// Named worker threads with a chosen stack size and scheduling priority.
// std::thread offers neither, and the audio and capture threads need both.

#include <functional>
#include <memory>
#include <string>

#include "base/result.h"

namespace util {

// Normal, AboveNormal and Highest stay in the system's time-sharing class, so
// no busy worker can starve the desktop; only RealTime, for the thread that
// feeds the sound device, asks for a real-time class. Raising is done where
// the system allows it and otherwise silently left out.
enum class ThreadPriority { Normal, AboveNormal, Highest, RealTime };

struct ThreadOptions {
    std::string name;          // shown by debuggers and the OS (at most 15 bytes on Linux)
    size_t stack_size = 0;     // bytes; 0 = the platform default
    ThreadPriority priority = ThreadPriority::Normal;
};

// Owns one running thread. Destroying a joinable Thread joins it; call
// detach() for threads that end by themselves. Every thread started here has
// stack set aside for the crash report, so that a stack overflow in it is
// reported like any other fault.
class Thread {
public:
    Thread() = default;
    ~Thread();
    Thread(Thread&& other) noexcept;
    Thread& operator=(Thread&& other) noexcept;
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    static Result<Thread> start(ThreadOptions options, std::function<void()> body);

    bool joinable() const { return handle_ != nullptr; }
    void join();
    void detach();

    struct Handle;  // per-platform

private:
    explicit Thread(Handle* handle) : handle_(handle) {}
    Handle* handle_ = nullptr;
};

}  // namespace util
