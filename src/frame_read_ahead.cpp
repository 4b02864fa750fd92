/*
 * Fills frame batches on a reader thread ahead of the consumer that calls next. Batch indices
 * circulate from free_ through filled_ to held_ and back under mutex_, and changed_ wakes
 * whichever side waits. If the thread cannot be started, next fills a batch itself on each call.
 */
#include "frame_read_ahead.h"

#include <utility>

namespace selftest {

// At least two batches, so one can be filled while the consumer holds another.
FrameReadAhead::FrameReadAhead(FillBatch fill, size_t depth) : fill_(std::move(fill)), batches_(depth < 2 ? 2 : depth) {
    for (size_t i = 0; i < batches_.size(); ++i) free_.push_back(i);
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
    changed_.notify_all();
    if (reader_.joinable()) reader_.join();
}

void FrameReadAhead::read_loop() {
    for (;;) {
        size_t index;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return stopping_ || !free_.empty(); });
            if (stopping_) return;
            index = free_.front();
            free_.pop_front();
        }
        // Filled without the lock: the index is in neither queue now, so next cannot hand this
        // batch out.
        FrameBatch& batch = batches_[index];
        batch.clear();
        const bool more = fill_(batch);
        {
            std::lock_guard lock(mutex_);
            filled_.push_back(index);
            finished_ = !more;
        }
        changed_.notify_all();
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
    // The batch handed out last returns to the reader here, so its pointer is good only until this
    // call.
    if (held_ != SIZE_MAX) {
        free_.push_back(std::exchange(held_, SIZE_MAX));
        changed_.notify_all();
    }
    changed_.wait(lock, [this] { return finished_ || !filled_.empty(); });
    // Reached only once finished_ is set and every filled batch has been delivered.
    if (filled_.empty()) return nullptr;
    held_ = filled_.front();
    filled_.pop_front();
    return &batches_[held_];
}

}  // namespace selftest
