#pragma once
// Half-millisecond sleeps for pacing the benchmark's 3 ms periods.

namespace selftest {

class HalfMillisecondSleeper {
public:
    HalfMillisecondSleeper();
    ~HalfMillisecondSleeper();
    HalfMillisecondSleeper(const HalfMillisecondSleeper&) = delete;
    HalfMillisecondSleeper& operator=(const HalfMillisecondSleeper&) = delete;

    // Sleeps about 0.5 ms: on a high-resolution timer where there is one,
    // else at least 0.5 ms with the system's coarser sleep.
    void sleep();

private:
    void* timer_ = nullptr;
};

// One processor pause inside a spin on the clock.
inline void spin_pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

}  // namespace selftest
