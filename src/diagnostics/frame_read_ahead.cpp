#include "diagnostics/frame_read_ahead.h"

#include <utility>

namespace selftest {

FrameReadAhead::FrameReadAhead(FillBatch fill, size_t depth, ReadOn where)
    : fill_(std::move(fill)), batches_(depth < 2 ? 2 : depth), wake_at_(batches_.size() / 2) {
    for (size_t i = 0; i < batches_.size(); ++i) free_.push_back(i);
    if (where == ReadOn::CallerThread) return;
    util::ThreadOptions options;
    options.name = "replay reader";
    util::Result<util::Thread> started = util::Thread::start(std::move(options), [this] { read_loop(); });
    if (started) reader_ = std::move(*started);
}

FrameReadAhead::~FrameReadAhead() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    reader_wake_.notify_one();
    if (reader_.joinable()) reader_.join();
}

void FrameReadAhead::read_loop() {
    for (;;) {
        size_t index;
        {
            std::unique_lock lock(mutex_);
            if (free_.empty()) reader_wake_.wait(lock, [this] { return stopping_ || free_.size() >= wake_at_; });
            if (stopping_) return;
            index = free_.front();
            free_.pop_front();
        }
        FrameBatch& batch = batches_[index];
        batch.clear();
        const bool more = fill_(batch);
        bool wake;
        {
            std::lock_guard lock(mutex_);
            filled_.push_back(index);
            finished_ = !more;
            wake = finished_ || filled_.size() >= wake_at_;
        }
        if (wake) consumer_wake_.notify_one();
        if (!more) return;
    }
}

const FrameBatch* FrameReadAhead::next() {
    if (!reader_.joinable()) {
        // No reader thread: fill the one batch in place.
        if (finished_) return nullptr;
        FrameBatch& batch = batches_[0];
        batch.clear();
        finished_ = !fill_(batch);
        return batch.empty() && finished_ ? nullptr : &batch;
    }
    std::unique_lock lock(mutex_);
    if (held_ != SIZE_MAX) {
        free_.push_back(std::exchange(held_, SIZE_MAX));
        if (free_.size() >= wake_at_) reader_wake_.notify_one();
    }
    if (filled_.empty()) consumer_wake_.wait(lock, [this] { return finished_ || filled_.size() >= wake_at_; });
    if (filled_.empty()) return nullptr;
    held_ = filled_.front();
    filled_.pop_front();
    return &batches_[held_];
}

}  // namespace selftest
