#include <gtest/gtest.h>

#include <atomic>

#include "base/thread.h"

namespace {

TEST(ThreadThreads, RunsBodyWithStackSizeAndJoinsOnDestruction) {
    std::atomic<int> ran{0};
    {
        auto t = util::Thread::start({"zv-test", 256 * 1024, util::ThreadPriority::Highest},
                                     [&] { ran.store(1); });
        ASSERT_TRUE(t) << t.error();
    }
    EXPECT_EQ(ran.load(), 1);
}

TEST(ThreadThreads, RejectsImpossibleStackSize) {
    auto t = util::Thread::start({"zv-bad", 1, util::ThreadPriority::Normal}, [] {});
    EXPECT_FALSE(t);
}

}  // namespace
