#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "diagnostics/frame_read_ahead.h"

namespace {

using selftest::FrameBatch;
using selftest::FrameReadAhead;

// A source of `count` frames; frame i is (i % 200) + 1 bytes long, each byte
// the low byte of i, time stamp 1000 + i. One frame of `large_at` is bigger
// than a whole batch.
class NumberedFrames {
public:
    NumberedFrames(size_t count, size_t large_at = SIZE_MAX) : count_(count), large_at_(large_at) {}

    bool fill(FrameBatch& batch) {
        while (!batch.full()) {
            if (next_ == count_) return false;
            const size_t size = next_ == large_at_ ? FrameBatch::MAX_BYTES + 10 : next_ % 200 + 1;
            const std::vector<uint8_t> frame(size, static_cast<uint8_t>(next_));
            batch.add(1000 + next_, frame);
            ++next_;
        }
        return true;
    }

private:
    size_t count_;
    size_t large_at_;
    size_t next_ = 0;
};

// Every frame of the source, in order, whole.
void expect_all_frames(FrameReadAhead& ahead, size_t count, size_t large_at = SIZE_MAX) {
    size_t seen = 0;
    bool ordered = true;
    while (const FrameBatch* batch = ahead.next()) {
        for (const FrameBatch::Frame& f : batch->frames()) {
            const size_t size = seen == large_at ? FrameBatch::MAX_BYTES + 10 : seen % 200 + 1;
            const std::span<const uint8_t> bytes = batch->bytes_of(f);
            ordered = ordered && f.time_ms == 1000 + seen && bytes.size() == size &&
                      bytes.front() == static_cast<uint8_t>(seen) && bytes.back() == static_cast<uint8_t>(seen);
            ++seen;
        }
    }
    EXPECT_EQ(seen, count);
    EXPECT_TRUE(ordered);
    EXPECT_EQ(ahead.next(), nullptr) << "the end stays the end";
}

TEST(FrameReadAheadThreads, HandsOverEveryFrameInOrder) {
    struct Case {
        size_t count;
        size_t depth;
        size_t large_at;
    };
    // Empty source; less than a batch; exact multiples of a batch; many
    // batches through the smallest queue; a frame larger than a batch.
    const Case cases[] = {{0, 8, SIZE_MAX},
                          {5, 8, SIZE_MAX},
                          {FrameBatch::MAX_FRAMES, 4, SIZE_MAX},
                          {3 * FrameBatch::MAX_FRAMES, 2, SIZE_MAX},
                          {50000, 2, SIZE_MAX},
                          {50000, 8, SIZE_MAX},
                          {10000, 3, 4321}};
    for (const auto where : {FrameReadAhead::ReadOn::OwnThread, FrameReadAhead::ReadOn::CallerThread}) {
        for (const Case& c : cases) {
            const bool own = where == FrameReadAhead::ReadOn::OwnThread;
            SCOPED_TRACE(testing::Message() << "count " << c.count << " depth " << c.depth << " own thread " << own);
            NumberedFrames source(c.count, c.large_at);
            FrameReadAhead ahead([&source](FrameBatch& b) { return source.fill(b); }, c.depth, where);
            EXPECT_EQ(ahead.reads_on_own_thread(), own);
            expect_all_frames(ahead, c.count, c.large_at);
        }
    }
}

TEST(FrameReadAheadThreads, StopsAReaderThatIsAhead) {
    // The consumer takes one batch of an endless source and leaves: the
    // reader, blocked with the queue full, must be stopped and joined.
    std::atomic<size_t> fills{0};
    {
        FrameReadAhead ahead(
            [&fills](FrameBatch& b) {
                ++fills;
                const uint8_t byte = 7;
                while (!b.full()) b.add(1, std::span(&byte, 1));
                return true;
            },
            3);
        ASSERT_NE(ahead.next(), nullptr);
    }
    EXPECT_GE(fills.load(), 1u);
    EXPECT_LE(fills.load(), 3u) << "never more batches than the queue holds";
}

}  // namespace
