#pragma once
// The hall reverb: a stereo impulse response prepared once as the spectra of
// 256-frame partitions, and a uniformly partitioned FFT convolver whose
// multiply-accumulate work is spread over the renders that fill a block.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "audio/fft.h"
#include "base/result.h"

namespace audio {

namespace reverb {

inline constexpr size_t BLOCK_FRAMES = 256;
inline constexpr uint64_t IMPULSE_RATE = 48000;
inline constexpr uint64_t MAX_IMPULSE_FRAMES = 144000;  // 3 s at 48000 Hz
// Makes up for the unnormalised inverse transform as well as setting the level.
inline constexpr float IMPULSE_GAIN = 0.085f / 512.0f;
inline constexpr float INPUT_LOUD = 0.000001f;
inline constexpr float OUTPUT_LOUD = 0.00001f;
inline constexpr uint64_t QUIET_FRAMES_BEFORE_RELEASE = 48000;

// The first frames (at most MAX_IMPULSE_FRAMES) of a stereo 32-bit float
// RIFF/WAVE impulse, interleaved left, right and linearly resampled to
// 48000 Hz. NaN samples read as 0. An error text says why a file is refused.
util::Result<std::vector<float>> impulse_frames_48k(std::span<const uint8_t> wav);

}  // namespace reverb

class ReverbImpulse {
public:
    // Empty: no partitions; a convolver with it adds nothing.
    ReverbImpulse() = default;

    // The last impulse built, while anything still holds it; otherwise one
    // newly built from `wav` (an empty one when the file is refused). Callers
    // always pass the built-in impulse file; a live cached impulse is returned
    // without looking at `wav`. Safe from any thread.
    static std::shared_ptr<const ReverbImpulse> shared(std::span<const uint8_t> wav);

    static util::Result<ReverbImpulse> from_wav(std::span<const uint8_t> wav);
    // From interleaved stereo frames at 48000 Hz; at most MAX_IMPULSE_FRAMES are used.
    static ReverbImpulse from_frames(std::span<const float> interleaved);

    uint64_t partitions() const { return partitions_; }
    // Partition p's 257 bins start at p * 257.
    std::span<const reverb::Complex> spectra_left() const { return spectra_left_; }
    std::span<const reverb::Complex> spectra_right() const { return spectra_right_; }

private:
    std::vector<reverb::Complex> spectra_left_;
    std::vector<reverb::Complex> spectra_right_;
    uint64_t partitions_ = 0;
};

// Whether any voice of the mix sends to the reverb.
enum class ReverbSends { None, Some };
// What the mixer should do with the convolver after a render.
enum class ReverbVerdict { Keep, Release };

class Convolver {
public:
    explicit Convolver(std::shared_ptr<const ReverbImpulse> impulse);

    // Accumulates partitions from `done` up to min(P, limit) - 1 for the block
    // being collected.
    void accumulate_partitions(uint64_t limit);

    // One render: feeds the n interleaved samples of `input`, adds the wet
    // signal times `wet` into `out` (n samples as well) and says whether the
    // convolver has been quiet long enough, with no send, to be freed. On
    // Release the caller destroys the convolver and frees its reverb input.
    ReverbVerdict process(std::span<const float> input, std::span<float> out, float wet, ReverbSends sends);

    uint64_t done() const { return done_; }
    uint64_t fill() const { return fill_; }
    uint64_t quiet() const { return quiet_; }
    size_t queued_frames() const { return queue_.size() / 2; }

private:
    // First-in first-out samples with a fixed room that grows only if a
    // single render is longer than anything the room was sized for.
    class SampleQueue {
    public:
        explicit SampleQueue(size_t room) : ring_(room) {}
        size_t size() const { return size_; }
        void push(float value);
        float pop();

    private:
        std::vector<float> ring_;
        size_t head_ = 0;
        size_t size_ = 0;
    };

    void complete_block();

    std::vector<reverb::Complex> history_left_;
    std::vector<reverb::Complex> history_right_;
    SampleQueue queue_;
    std::shared_ptr<const ReverbImpulse> impulse_;
    uint64_t partitions_ = 0;
    uint64_t slot_ = 0;
    std::array<reverb::Complex, reverb::BINS> acc_left_{};
    std::array<reverb::Complex, reverb::BINS> acc_right_{};
    uint64_t done_ = 1;
    std::array<float, reverb::BLOCK_FRAMES * 2> block_{};
    uint64_t fill_ = 0;
    std::array<float, reverb::BLOCK_FRAMES * 2> overlap_{};
    uint64_t quiet_ = 0;
    std::array<reverb::Complex, reverb::FFT_SIZE> scratch_{};
    reverb::ComplexMac mac_;
};

}  // namespace audio
