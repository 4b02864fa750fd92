/*
 * Decodes compressed recordings into the ring of each voice, away from the mixing. A queued job is
 * adopted into the thread's own list, where each pass tops up its ring until the voice lets go or
 * the recording ends; the stream then goes to the pool for reuse. Jobs and pool have separate
 * mutexes, and neither is held while decoding. The ring is passed between writer and reader by
 * atomics alone, so it must have one writer at a time.
 */
#include "audio/decoder.h"

#include <algorithm>

namespace audio {

void WakeEvent::signal() {
    {
        // Setting the flag under the lock keeps a waiter from missing it between its check and its
        // sleep. Several signals before a wait merge into one.
        std::lock_guard lock(mutex_);
        signalled_ = true;
    }
    condition_.notify_one();
}

bool WakeEvent::wait_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // The predicate ignores spurious wake-ups and returns at once when a signal is already stored.
    const bool woke = condition_.wait_for(lock, timeout, [this] { return signalled_; });
    signalled_ = false;
    return woke;
}

void DecoderShared::queue(DecoderJob job) {
    {
        std::lock_guard lock(jobs_mutex);
        jobs.push_back(std::move(job));
    }
    wake_event.signal();
}

std::unique_ptr<OpusStream> DecoderShared::take_pooled() {
    std::lock_guard lock(pool_mutex);
    if (pool.empty()) return nullptr;
    std::unique_ptr<OpusStream> stream = std::move(pool.back());
    pool.pop_back();
    return stream;
}

void DecoderShared::return_to_pool(std::unique_ptr<OpusStream> stream) {
    std::unique_ptr<OpusStream> surplus;
    {
        std::lock_guard lock(pool_mutex);
        if (pool.size() < POOL_LIMIT) {
            pool.push_back(std::move(stream));
        } else {
            surplus = std::move(stream);
        }
    }
    // A surplus stream is destroyed after the lock is released.
}

FillStep fill_ring(OpusStream& stream, VoiceRing& ring) {
    if (stream.consumed() >= stream.decoded()) {
        // A failed decode is treated like the end of the recording. The release store lets a
        // reader that sees `finished` also see the samples written before it.
        if (stream.end() || !stream.decode_next_packet()) {
            ring.finished.store(true, std::memory_order_release);
            return FillStep::Stopped;
        }
    }
    const uint64_t write = ring.write.load(std::memory_order_relaxed);
    // Both positions are running totals that are not wrapped, so their difference is the number of
    // unread samples.
    const uint64_t room = VoiceRing::CAPACITY - (write - ring.read.load(std::memory_order_acquire));
    const std::span<const int16_t> pending = stream.pending();
    // Rounded down to an even count so that a stereo pair is never split: room for 7 samples takes
    // 6.
    const uint64_t n = std::min<uint64_t>(room, pending.size()) & ~uint64_t{1};
    // A full ring stops the filling without being marked finished, so its job stays in the list.
    if (n == 0) return FillStep::Stopped;
    const uint64_t start = write % VoiceRing::CAPACITY;
    // The copy may wrap: 10 samples starting 4 before the end put 4 there and 6 at the front.
    const uint64_t first = std::min(n, VoiceRing::CAPACITY - start);
    std::copy_n(pending.begin(), first, ring.samples.begin() + static_cast<std::ptrdiff_t>(start));
    std::copy_n(pending.begin() + static_cast<std::ptrdiff_t>(first), n - first, ring.samples.begin());
    // Published only after the samples are in place; otherwise the reader could play old data.
    ring.write.store(write + n, std::memory_order_release);
    stream.consume(n);
    return FillStep::Continued;
}

namespace decoder {

void ActiveJobs::adopt(DecoderShared& shared) {
    std::lock_guard lock(shared.jobs_mutex);
    for (DecoderJob& job : shared.jobs) jobs_.push_back(std::move(job));
    shared.jobs.clear();
}

void ActiveJobs::retire(DecoderShared& shared, size_t index) {
    // The job is moved out first, then the last one fills the gap, so removal shifts nothing but
    // changes the order. The index check avoids moving a job onto itself.
    DecoderJob job = std::move(jobs_[index]);
    if (index + 1 != jobs_.size()) jobs_[index] = std::move(jobs_.back());
    jobs_.pop_back();
    shared.return_to_pool(std::move(job.stream));
}

void ActiveJobs::pass(DecoderShared& shared) {
    size_t i = 0;
    while (i < jobs_.size()) {
        DecoderJob& job = jobs_[i];
        VoiceRing& ring = *job.ring;
        if (ring.released.load(std::memory_order_acquire)) {
            retire(shared, i);
            // The index stays put, because the former last job may now stand there.
            continue;
        }
        while (ring.unread() < LEAD_SAMPLES && fill_ring(*job.stream, ring) == FillStep::Continued) {
        }
        if (ring.finished.load(std::memory_order_relaxed)) {
            retire(shared, i);
            continue;
        }
        ++i;
    }
}

void decoder_thread(const std::shared_ptr<DecoderShared>& shared) {
    if (shared->stop.load()) return;
    ActiveJobs active;
    while (true) {
        // The result is not needed: a signal and a timeout lead to the same work.
        shared->wake_event.wait_for(PERIOD);
        active.adopt(*shared);
        if (active.size() == 0) {
            if (shared->stop.load()) return;
            continue;
        }
        active.pass(*shared);
        if (shared->stop.load()) {
            // Jobs left at this point are dropped together with their streams, not returned to the
            // pool.
            active.clear();
            return;
        }
    }
}

}  // namespace decoder

}  // namespace audio
