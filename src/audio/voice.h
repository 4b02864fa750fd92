#pragma once
// One sounding note, and the lock-free ring through which the "decoder"
// thread feeds a voice that plays a compressed recording.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <variant>

#include "audio/sample_slot.h"

namespace audio {

// Single producer (the note start while priming, then the "decoder" thread),
// single consumer (the mixer). Both counters only grow and stay even; each is
// published with release order after the samples it covers are stored or
// taken, so the samples themselves need no lock.
struct VoiceRing {
    static constexpr uint64_t CAPACITY = 8192;  // samples: 4096 frames, about 85 ms

    std::array<int16_t, CAPACITY> samples{};
    std::atomic<uint64_t> write{0};
    std::atomic<uint64_t> read{0};
    std::atomic<bool> finished{false};  // the writer has no further samples
    std::atomic<bool> released{false};  // the reading voice is gone

    // Unread samples, as the writer sees them.
    uint64_t unread() const {
        return write.load(std::memory_order_relaxed) - read.load(std::memory_order_acquire);
    }
};

// The voice's reference to its ring. Giving it up, however that happens,
// tells the writer that nobody reads the ring any more.
class RingHandle {
public:
    explicit RingHandle(std::shared_ptr<VoiceRing> ring) : ring_(std::move(ring)) {}
    RingHandle(RingHandle&& other) noexcept = default;
    RingHandle& operator=(RingHandle&& other) noexcept {
        if (this != &other) {
            release();
            ring_ = std::move(other.ring_);
        }
        return *this;
    }
    RingHandle(const RingHandle&) = delete;
    RingHandle& operator=(const RingHandle&) = delete;
    ~RingHandle() { release(); }

    VoiceRing& operator*() const { return *ring_; }
    VoiceRing* operator->() const { return ring_.get(); }
    const std::shared_ptr<VoiceRing>& shared() const { return ring_; }

private:
    void release() {
        if (ring_) ring_->released.store(true, std::memory_order_release);
        ring_.reset();
    }
    std::shared_ptr<VoiceRing> ring_;
};

struct Voice {
    std::variant<SharedPcm, RingHandle> source;
    uint64_t position = 0;  // next sample of a PCM source, always even
    uint32_t player = 0;    // 0 is never looked up in the player gains
    float gain = 1.0f;      // overwritten with the current fade gain while releasing
    float fade_length = 1.0f;
    float fade_remaining = 0.0f;
    float fade_start = 0.0f;
    float lowpass_coef = 0.0f;  // 0: no filter
    float lowpass_left = 0.0f;
    float lowpass_right = 0.0f;
    float reverb_send = 0.0f;  // 0 or less: none
    uint16_t instrument = 0;
    uint8_t note = 0;
    bool releasing = false;
    bool hold = false;  // ignores note-offs

    // Fades out over `frames` from the current gain; the voice then ends.
    void start_fade(float frames) {
        releasing = true;
        fade_start = gain;
        fade_length = frames;
        fade_remaining = frames;
    }
};

}  // namespace audio
