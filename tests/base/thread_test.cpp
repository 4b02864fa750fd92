/*
 * Checks util::Thread: the body runs, destruction joins, impossible stack sizes come back as
 * errors, and each priority level gives the scheduling expected of the system. On Linux the
 * started thread reads its own policy, real-time priority and nice value into a Scheduling, which
 * the test looks at after the join. Lowering nice or entering SCHED_FIFO takes rights the process
 * may lack, so scratch threads probe for them and the tests expect either the raised level or the
 * unchanged one. On Windows the thread's priority is compared directly.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <regex>
#include <string>

#include "base/thread.h"

#if defined(__linux__)
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <thread>
#elif defined(_WIN32)
#include <windows.h>
#endif

namespace {

TEST(ThreadThreads, RunsBodyWithStackSizeAndJoinsOnDestruction) {
    std::atomic<int> ran{0};
    {
        auto t = util::Thread::start({"zv-test", 256 * 1024, util::ThreadPriority::Highest},
                                     [&] { ran.store(1); });
        ASSERT_TRUE(t) << t.error();
    }
    // The thread object went out of scope with the block, and its destructor waited for the body,
    // so the store must be visible here.
    EXPECT_EQ(ran.load(), 1);
}

TEST(ThreadThreads, RejectsImpossibleStackSize) {
    auto t = util::Thread::start({"zv-bad", 1, util::ThreadPriority::Normal}, [] {});
    EXPECT_FALSE(t);
}

// A stack no system can reserve: the start fails with the system's own words.
TEST(ThreadThreads, StartFailureNamesTheSystemError) {
    bool ran = false;
    // Two to the power 62 bytes is 4 EiB, beyond the address space of present systems; the shift
    // needs a size_t of 64 bits.
    auto t = util::Thread::start({"zv-huge", size_t{1} << 62, util::ThreadPriority::Normal}, [&] { ran = true; });
    ASSERT_FALSE(t);
    EXPECT_FALSE(ran);
    const std::string& text = t.error();
    EXPECT_EQ(text.rfind("cannot start thread: ", 0), 0u) << text;
#if defined(_WIN32)
    // The code with the system's message for it, never the bare code.
    EXPECT_TRUE(std::regex_match(text, std::regex("cannot start thread: error \\d+: [^\r\n]+"))) << text;
#endif
}

#if defined(__linux__)

// The -1 defaults remain when pthread_getschedparam fails, so a failed query cannot pass for
// SCHED_OTHER, which is 0 on Linux.
struct Scheduling {
    int policy = -1;
    int real_time_priority = -1;
    int nice = 0;
};

Scheduling scheduling_of_this_thread() {
    Scheduling seen;
    sched_param param{};
    if (pthread_getschedparam(pthread_self(), &seen.policy, &param) == 0) seen.real_time_priority = param.sched_priority;
    // On Linux a nice value belongs to a thread, so the id from gettid picks this thread alone;
    // getpid in process_nice picks the main thread.
    seen.nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    return seen;
}

// The join orders the body's write to seen before the return, so a plain variable is enough. If
// the start fails, the expectation is recorded and the defaults are returned.
Scheduling scheduling_seen_by(util::ThreadPriority priority) {
    Scheduling seen;
    auto t = util::Thread::start({"zv-sched", 256 * 1024, priority}, [&] { seen = scheduling_of_this_thread(); });
    EXPECT_TRUE(t) << t.error();
    if (t) t.value().join();
    return seen;
}

int process_nice() { return getpriority(PRIO_PROCESS, static_cast<id_t>(getpid())); }

// Whether this process may lower a thread's nice value and enter SCHED_FIFO
// (root, or the matching resource limits), tried on a scratch thread.
bool may_lower_nice() {
    bool allowed = false;
    std::thread([&] {
        const id_t self = static_cast<id_t>(gettid());
        allowed = setpriority(PRIO_PROCESS, self, getpriority(PRIO_PROCESS, self) - 1) == 0;
    }).join();
    return allowed;
}

bool may_use_fifo() {
    bool allowed = false;
    std::thread([&] {
        sched_param param{};
        param.sched_priority = sched_get_priority_min(SCHED_FIFO);
        allowed = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
    }).join();
    return allowed;
}

TEST(ThreadThreads, RaisedLevelsStayTimeSharingWithLowerNice) {
    const int base = process_nice();
    const Scheduling normal = scheduling_seen_by(util::ThreadPriority::Normal);
    const Scheduling above = scheduling_seen_by(util::ThreadPriority::AboveNormal);
    const Scheduling highest = scheduling_seen_by(util::ThreadPriority::Highest);
    for (const Scheduling& seen : {normal, above, highest}) EXPECT_EQ(seen.policy, SCHED_OTHER);
    EXPECT_EQ(normal.nice, base);
    // At -20 the probe's request for -21 is clamped and succeeds, yet no lower value exists, so
    // that base needs its own check.
    if (!may_lower_nice() || base == -20) {
        EXPECT_EQ(above.nice, base);
        EXPECT_EQ(highest.nice, base);
        GTEST_SKIP() << "this process may not lower a nice value";
    }
    EXPECT_LT(above.nice, base);
    EXPECT_LT(highest.nice, above.nice);
    EXPECT_GE(highest.nice, -20);
}

TEST(ThreadThreads, RealTimeLevelUsesFifoAtAModeratePriority) {
    const Scheduling seen = scheduling_seen_by(util::ThreadPriority::RealTime);
    if (!may_use_fifo()) {
        EXPECT_EQ(seen.policy, SCHED_OTHER);
        GTEST_SKIP() << "this process may not use SCHED_FIFO";
    }
    EXPECT_EQ(seen.policy, SCHED_FIFO);
    EXPECT_GE(seen.real_time_priority, sched_get_priority_min(SCHED_FIFO));
    // With Linux's usual maximum of 99 the bound is 99 / 2 = 49, so 48 is the highest priority
    // accepted.
    EXPECT_LT(seen.real_time_priority, sched_get_priority_max(SCHED_FIFO) / 2);
}

// Linux hands a new thread its creator's class and nice value; a Normal
// thread started from a real-time or raised one must still be normal.
TEST(ThreadThreads, NormalThreadDoesNotInheritItsCreatorsLevel) {
    const int base = process_nice();
    for (const auto creator : {util::ThreadPriority::RealTime, util::ThreadPriority::Highest}) {
        // Optional, so that an outer body that never ran is told apart from one that saw default
        // values.
        std::optional<Scheduling> seen;
        auto outer = util::Thread::start({"zv-creator", 256 * 1024, creator},
                                         [&] { seen = scheduling_seen_by(util::ThreadPriority::Normal); });
        ASSERT_TRUE(outer) << outer.error();
        outer.value().join();
        ASSERT_TRUE(seen.has_value());
        EXPECT_EQ(seen->policy, SCHED_OTHER);
        EXPECT_EQ(seen->nice, base);
    }
}

#elif defined(_WIN32)

TEST(ThreadThreads, LevelsMapToTheSystemsThreadPriorities) {
    const struct {
        util::ThreadPriority level;
        int expected;
    } cases[] = {
        {util::ThreadPriority::Normal, THREAD_PRIORITY_NORMAL},
        {util::ThreadPriority::AboveNormal, THREAD_PRIORITY_ABOVE_NORMAL},
        {util::ThreadPriority::Highest, THREAD_PRIORITY_HIGHEST},
        {util::ThreadPriority::RealTime, THREAD_PRIORITY_TIME_CRITICAL},
    };
    for (const auto& c : cases) {
        // GetThreadPriority returns this value on failure and no row expects it, so a body that
        // did not run fails the comparison.
        int seen = THREAD_PRIORITY_ERROR_RETURN;
        auto t = util::Thread::start({"zv-prio", 256 * 1024, c.level},
                                     [&] { seen = GetThreadPriority(GetCurrentThread()); });
        ASSERT_TRUE(t) << t.error();
        t.value().join();
        EXPECT_EQ(seen, c.expected) << static_cast<int>(c.level);
    }
}

#endif

}  // namespace
