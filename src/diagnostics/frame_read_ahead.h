#pragma once
// Reading a capture file ahead of its replay. The capture library's reading
// (buffered file reads, a copy per packet) costs about as much as decoding
// the packets, so a thread of its own reads frames into batches a few steps
// ahead while the replay decodes the previous ones. The batches are handed
// over whole, in file order, so the replay sees exactly the packets and
// time stamps of a plain loop.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <span>
#include <vector>

#include "base/thread.h"

namespace selftest {

// Captured frames copied out of the library's buffer, with their capture
// times in milliseconds.
class FrameBatch {
public:
    static constexpr size_t MAX_FRAMES = 2048;
    static constexpr size_t MAX_BYTES = size_t{1} << 20;

    struct Frame {
        uint64_t time_ms;
        size_t offset;
        size_t size;
    };

    void clear() {
        bytes_.clear();
        frames_.clear();
    }
    // Always takes the frame, however large; `full` says when to stop adding.
    void add(uint64_t time_ms, std::span<const uint8_t> frame) {
        frames_.push_back(Frame{time_ms, bytes_.size(), frame.size()});
        bytes_.insert(bytes_.end(), frame.begin(), frame.end());
    }
    bool full() const { return frames_.size() >= MAX_FRAMES || bytes_.size() >= MAX_BYTES; }
    bool empty() const { return frames_.empty(); }

    std::span<const Frame> frames() const { return frames_; }
    std::span<const uint8_t> bytes_of(const Frame& f) const { return std::span(bytes_).subspan(f.offset, f.size); }

private:
    std::vector<uint8_t> bytes_;
    std::vector<Frame> frames_;
};

// Fills one empty batch on the reading thread (up to `full`); false once the
// source has no more frames (the batch may still hold its last ones).
using FillBatch = std::function<bool(FrameBatch&)>;

// Runs `fill` on a "replay reader" thread, at most `depth` batches ahead of
// the consumer. With ReadOn::CallerThread, or if no thread can be started,
// `next` fills the batches on the caller's thread instead: slower, same
// result.
//
// A side that has to wait is woken only once half the batches are ready for
// it, not for each one, so that both sides run in long stretches rather than
// paying a wake-up per batch.
class FrameReadAhead {
public:
    enum class ReadOn { OwnThread, CallerThread };

    explicit FrameReadAhead(FillBatch fill, size_t depth = 8, ReadOn where = ReadOn::OwnThread);
    // Stops the reader (it finishes the batch it is filling) and joins it.
    ~FrameReadAhead();
    FrameReadAhead(const FrameReadAhead&) = delete;
    FrameReadAhead& operator=(const FrameReadAhead&) = delete;

    // The next batch in file order, or null after the last. The batch stays
    // valid until the following call, which hands it back to the reader.
    const FrameBatch* next();

    bool reads_on_own_thread() const { return reader_.joinable(); }

private:
    void read_loop();

    FillBatch fill_;
    std::vector<FrameBatch> batches_;

    size_t wake_at_;  // batches ready before a waiting side is woken

    std::mutex mutex_;
    std::condition_variable reader_wake_;
    std::condition_variable consumer_wake_;
    std::deque<size_t> free_;    // batches the reader may fill
    std::deque<size_t> filled_;  // batches waiting for the consumer, in order
    size_t held_ = SIZE_MAX;     // the batch the consumer has, if any
    bool finished_ = false;      // the reader has queued its last batch
    bool stopping_ = false;

    util::Thread reader_;
};

}  // namespace selftest
