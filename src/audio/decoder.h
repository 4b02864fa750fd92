#pragma once
// The "decoder" thread keeps every streamed voice's ring ahead of playback,
// and the state it shares with note starts: the queue of new jobs, the pool
// of idle streams and the wake event.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "audio/opus_stream.h"
#include "audio/voice.h"

namespace audio {

// Auto-reset: a wait consumes the signal; a signal given while nobody waits
// is kept for the next wait, so no wake-up is lost.
class WakeEvent {
public:
    void signal();
    // True when signalled, false when the time ran out.
    bool wait_for(std::chrono::milliseconds timeout);

private:
    std::mutex mutex_;
    std::condition_variable condition_;
    bool signalled_ = false;
};

struct DecoderJob {
    std::shared_ptr<VoiceRing> ring;
    std::unique_ptr<OpusStream> stream;
};

struct DecoderShared {
    static constexpr size_t POOL_LIMIT = 16;

    std::mutex jobs_mutex;
    std::vector<DecoderJob> jobs;
    std::mutex pool_mutex;
    std::vector<std::unique_ptr<OpusStream>> pool;
    WakeEvent wake_event;
    std::atomic<bool> stop{false};

    // Hands a primed job to the thread and wakes it.
    void queue(DecoderJob job);
    // The most recently returned idle stream, or null.
    std::unique_ptr<OpusStream> take_pooled();
    // Keeps the stream for reuse unless the pool is full.
    void return_to_pool(std::unique_ptr<OpusStream> stream);
};

enum class FillStep { Continued, Stopped };

// One step of moving decoded samples into a ring: decodes the next packet
// when the stream has nothing pending, marks the ring finished at the end of
// the recording, and copies as much as the ring has room for.
FillStep fill_ring(OpusStream& stream, VoiceRing& ring);

namespace decoder {

inline constexpr uint64_t LEAD_SAMPLES = 5760;  // 60 ms ahead of the mixer
inline constexpr std::chrono::milliseconds PERIOD{5};

// The thread's own list of jobs it feeds; split out of the thread body so a
// pass can run without a thread.
class ActiveJobs {
public:
    // Moves every queued job, in queue order, to the end of the list.
    void adopt(DecoderShared& shared);
    // Tops up every ring and retires the jobs whose voice is gone or whose
    // recording is exhausted.
    void pass(DecoderShared& shared);
    void clear() { jobs_.clear(); }
    size_t size() const { return jobs_.size(); }

private:
    void retire(DecoderShared& shared, size_t index);
    std::vector<DecoderJob> jobs_;
};

// The body of the "decoder" thread; returns once `stop` is set.
void decoder_thread(const std::shared_ptr<DecoderShared>& shared);

}  // namespace decoder

}  // namespace audio
