/*
 * Prepares a stereo impulse response as partition spectra and convolves the reverb input with
 * them, block by block. A WAV file goes through the chunk parser and resampler, then one forward
 * transform per partition, and the finished impulse is shared read-only between convolvers. A
 * convolver gathers input into a block, keeps the spectra of past blocks in a ring of rows, and
 * adds spectrum products into two accumulators while the block fills. A full block supplies the
 * last product, and the inverse transform with overlap-add puts 256 wet frames into a queue, from
 * which process mixes into the output.
 */
#include "audio/reverb.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>

#include "base/text_format.h"

namespace audio {

using reverb::BINS;
using reverb::BLOCK_FRAMES;
using reverb::Complex;
using reverb::FFT_SIZE;

namespace {

constexpr uint16_t FORMAT_IEEE_FLOAT = 3;
constexpr size_t FIRST_CHUNK = 12;
constexpr size_t CHUNK_HEADER = 8;
constexpr size_t FMT_MIN_SIZE = 16;
constexpr size_t FRAME_BYTES = 8;  // two 32-bit floats
// Far more than the 1024 values a render of up to 256 frames leaves queued.
constexpr size_t QUEUE_ROOM = 8192;

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
// The bytes are widened to unsigned before shifting, because a top byte of 0x80 or more shifted by
// 24 as an int would reach the sign bit.
uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// A NaN in the impulse would spread through every spectrum and silence the
// reverb for good, so it reads as silence.
float read_sample(const uint8_t* p) {
    const float value = std::bit_cast<float>(le32(p));
    return std::isnan(value) ? 0.0f : value;
}

// The zero defaults stand when no usable "fmt " chunk precedes the data; such a file is then
// refused for format code 0.
struct WavFormat {
    uint16_t format_code = 0;
    uint16_t channels = 0;
    uint32_t rate = 0;
    uint16_t bits = 0;
};

// The two spectra of the real signals packed as real and imaginary parts of
// one transform: bin k of each from Z[k] and conj(Z[(512 - k) mod 512]).
void split_spectra(std::span<const Complex, FFT_SIZE> z, Complex* left, Complex* right) {
    // Real signals have conjugate-symmetric spectra, so 257 bins describe all 512. The modulo
    // pairs bin 0 with itself; bin 1 pairs with 511, and bin 256 again with itself.
    for (size_t k = 0; k < BINS; ++k) {
        const Complex a = z[k];
        const Complex b = z[(FFT_SIZE - k) % FFT_SIZE];
        left[k] = Complex{(a.re + b.re) * 0.5f, (a.im - b.im) * 0.5f};
        // (a - conj(b)) / 2i
        right[k] = Complex{(a.im + b.im) * 0.5f, -(a.re - b.re) * 0.5f};
    }
}

}  // namespace

util::Result<std::vector<float>> reverb::impulse_frames_48k(std::span<const uint8_t> wav) {
    const size_t size = wav.size();
    WavFormat format;
    std::span<const uint8_t> data;
    bool found_data = false;
    if (size < FIRST_CHUNK) {
        return util::make_error(util::format("impulse file is {} bytes, too short for a RIFF/WAVE header", size));
    }
    // Kept in 64 bits so that a declared chunk size near 4 GiB cannot wrap the offset, even where
    // size_t has 32 bits.
    uint64_t offset = FIRST_CHUNK;
    while (!found_data) {
        // The first test must come first: a chunk that declares more than the file holds moves
        // offset past the end, and size - offset would then wrap.
        if (offset > size || size - offset < CHUNK_HEADER) {
            return util::make_error("impulse file ends before its \"data\" chunk");
        }
        const uint8_t* header = wav.data() + offset;
        const uint64_t declared = le32(header + 4);
        const uint64_t body = offset + CHUNK_HEADER;
        // A chunk cut off by the end of the file counts with the bytes that are there, so a
        // truncated data chunk still gives a shorter impulse.
        const uint64_t usable = std::min<uint64_t>(declared, size - body);
        if (std::memcmp(header, "fmt ", 4) == 0 && usable >= FMT_MIN_SIZE) {
            const uint8_t* fmt = wav.data() + body;
            format = WavFormat{le16(fmt), le16(fmt + 2), le32(fmt + 4), le16(fmt + 14)};
        } else if (std::memcmp(header, "data", 4) == 0) {
            data = wav.subspan(body, usable);
            found_data = true;
        }
        // RIFF chunks are padded to an even length: a declared size of 5 moves on by 8 + 5 + 1 =
        // 14 bytes.
        offset = body + declared + (declared & 1);
    }

    if (data.empty()) return util::make_error("impulse \"data\" chunk is empty");
    if (format.format_code != FORMAT_IEEE_FLOAT) {
        return util::make_error(
            util::format("impulse format code is {}, expected 3 (IEEE float)", unsigned{format.format_code}));
    }
    if (format.channels != 2) {
        return util::make_error(util::format("impulse has {} channels, expected 2", unsigned{format.channels}));
    }
    if (format.bits != 32) {
        return util::make_error(util::format("impulse has {} bits per sample, expected 32", unsigned{format.bits}));
    }
    if (format.rate == 0) return util::make_error("impulse sample rate is 0");

    // A trailing partial frame is dropped. Data shorter than 8 bytes gives 0 frames and an empty
    // but successful result, and the loops that use frames - 1 do not run.
    const uint64_t frames = data.size() / FRAME_BYTES;
    auto sample = [&](uint64_t frame, size_t channel) { return read_sample(data.data() + frame * 8 + channel * 4); };

    std::vector<float> out;
    if (format.rate == IMPULSE_RATE) {
        const uint64_t kept = std::min(frames, MAX_IMPULSE_FRAMES);
        out.resize(kept * 2);
        for (uint64_t i = 0; i < kept; ++i) {
            out[2 * i] = sample(i, 0);
            out[2 * i + 1] = sample(i, 1);
        }
        return out;
    }

    // Source frames per output frame: 0.91875 for 44100 Hz, so 44100 source frames become 48000.
    const double ratio = static_cast<double>(format.rate) / static_cast<double>(IMPULSE_RATE);
    const double exact = std::floor(static_cast<double>(frames) / ratio);
    // Converting a double of 2^64 or more to uint64_t is undefined, so such a value is replaced by
    // the maximum before the cast.
    const uint64_t resampled =
        exact >= 18446744073709551615.0 ? std::numeric_limits<uint64_t>::max() : static_cast<uint64_t>(exact);
    const uint64_t kept = std::min(resampled, MAX_IMPULSE_FRAMES);
    out.resize(kept * 2);
    for (uint64_t i = 0; i < kept; ++i) {
        const double x = static_cast<double>(i) * ratio;
        const uint64_t floor_x = static_cast<uint64_t>(x);
        // Both neighbours are held at the last frame. At 24000 Hz with 10 frames, output frame 19
        // falls at 9.5 and would otherwise read frame 10, past the data.
        const uint64_t a = std::min(floor_x, frames - 1);
        const uint64_t b = std::min(floor_x + 1, frames - 1);
        const float t = static_cast<float>(x - static_cast<double>(floor_x));
        for (size_t c = 0; c < 2; ++c) {
            const float sa = sample(a, c);
            const float sb = sample(b, c);
            out[2 * i + c] = sa + (sb - sa) * t;
        }
    }
    return out;
}

ReverbImpulse ReverbImpulse::from_frames(std::span<const float> interleaved) {
    const uint64_t frames = std::min<uint64_t>(interleaved.size() / 2, reverb::MAX_IMPULSE_FRAMES);
    ReverbImpulse impulse;
    // Rounds up: 300 frames make 2 partitions, the second holding 44 frames and zeros.
    impulse.partitions_ = (frames + BLOCK_FRAMES - 1) / BLOCK_FRAMES;
    impulse.spectra_left_.resize(impulse.partitions_ * BINS);
    impulse.spectra_right_.resize(impulse.partitions_ * BINS);
    std::array<Complex, FFT_SIZE> buffer;
    for (uint64_t p = 0; p < impulse.partitions_; ++p) {
        // The upper 256 entries must be zero: a block of 256 frames convolved with a partition of
        // 256 is 511 frames long and fits the transform without wrapping round. The buffer is
        // reused, so it is cleared for each partition.
        buffer.fill(Complex{});
        for (uint64_t j = 0; j < BLOCK_FRAMES && p * BLOCK_FRAMES + j < frames; ++j) {
            const uint64_t frame = p * BLOCK_FRAMES + j;
            buffer[j] = Complex{interleaved[2 * frame] * reverb::IMPULSE_GAIN,
                                interleaved[2 * frame + 1] * reverb::IMPULSE_GAIN};
        }
        reverb::fft512(buffer, reverb::FftDirection::Forward);
        split_spectra(buffer, &impulse.spectra_left_[p * BINS], &impulse.spectra_right_[p * BINS]);
    }
    return impulse;
}

util::Result<ReverbImpulse> ReverbImpulse::from_wav(std::span<const uint8_t> wav) {
    ZV_TRY_ASSIGN(std::vector<float> frames, reverb::impulse_frames_48k(wav));
    return from_frames(frames);
}

std::shared_ptr<const ReverbImpulse> ReverbImpulse::shared(std::span<const uint8_t> wav) {
    static std::mutex cache_lock;
    static std::weak_ptr<const ReverbImpulse> cache;
    // Held during the build as well, so that threads asking at the same time get one impulse
    // instead of building several.
    std::lock_guard lock(cache_lock);
    if (auto live = cache.lock()) return live;
    auto built = from_wav(wav);
    auto impulse = built ? std::make_shared<const ReverbImpulse>(std::move(built).value())
                         : std::make_shared<const ReverbImpulse>();
    // The cache is weak and does not keep the spectra alive by itself. An empty impulse from a
    // refused file is cached in the same way.
    cache = impulse;
    return impulse;
}

// ---------------------------------------------------------------------------

void Convolver::SampleQueue::push(float value) {
    if (size_ == ring_.size()) {
        // Growing copies the samples in queue order to the start of the new ring, because their
        // positions modulo the old size mean nothing in the larger one.
        std::vector<float> grown(ring_.size() * 2);
        for (size_t i = 0; i < size_; ++i) grown[i] = ring_[(head_ + i) % ring_.size()];
        ring_ = std::move(grown);
        head_ = 0;
    }
    ring_[(head_ + size_) % ring_.size()] = value;
    ++size_;
}

// The queue must not be empty: size_ is unsigned and would wrap. process checks for a whole frame
// before it takes two samples.
float Convolver::SampleQueue::pop() {
    const float value = ring_[head_];
    head_ = (head_ + 1) % ring_.size();
    --size_;
    return value;
}

Convolver::Convolver(std::shared_ptr<const ReverbImpulse> impulse)
    : queue_(QUEUE_ROOM), impulse_(std::move(impulse)), mac_(reverb::best_mac_kernel()) {
    partitions_ = impulse_ ? impulse_->partitions() : 0;
    // One row per partition is enough history, since the last of P partitions needs the block P -
    // 1 blocks back.
    const uint64_t rows = std::max<uint64_t>(partitions_, 1);
    history_left_.resize(rows * BINS);
    history_right_.resize(rows * BINS);
    // The wet signal runs one block behind its input.
    for (size_t i = 0; i < BLOCK_FRAMES * 2; ++i) queue_.push(0.0f);
}

void Convolver::accumulate_partitions(uint64_t limit) {
    const uint64_t end = std::min(partitions_, limit);
    // done_ starts at 1 for a block because partition 0 needs the block still being collected;
    // complete_block adds that product. Since done_ only moves up to the limit, repeated calls add
    // no partition twice.
    if (done_ >= end) return;
    const Complex* impulse_left = impulse_->spectra_left().data();
    const Complex* impulse_right = impulse_->spectra_right().data();
    // With 4 partitions and the latest full block in row 2, partitions 1, 2 and 3 read rows 2, 1
    // and 0. Adding partitions_ keeps the unsigned subtraction from going below zero.
    for (uint64_t k = done_; k < end; ++k) {
        // Partition k meets the input block k blocks before the one being collected.
        const uint64_t h = (partitions_ + slot_ + 1 - k) % partitions_;
        mac_(acc_left_.data(), &history_left_[h * BINS], impulse_left + k * BINS, BINS);
        mac_(acc_right_.data(), &history_right_[h * BINS], impulse_right + k * BINS, BINS);
    }
    done_ = end;
}

void Convolver::complete_block() {
    // Must finish before slot_ moves, because the history rows are counted from it.
    accumulate_partitions(partitions_);

    for (size_t j = 0; j < BLOCK_FRAMES; ++j) scratch_[j] = Complex{block_[2 * j], block_[2 * j + 1]};
    std::fill(scratch_.begin() + BLOCK_FRAMES, scratch_.end(), Complex{});
    reverb::fft512(scratch_, reverb::FftDirection::Forward);

    // The next row holds the oldest block, which no partition needs any more, so the new spectrum
    // may overwrite it. The modulo requires at least one partition, which process checks.
    slot_ = (slot_ + 1) % partitions_;
    Complex* x_left = &history_left_[slot_ * BINS];
    Complex* x_right = &history_right_[slot_ * BINS];
    split_spectra(scratch_, x_left, x_right);
    mac_(acc_left_.data(), x_left, impulse_->spectra_left().data(), BINS);
    mac_(acc_right_.data(), x_right, impulse_->spectra_right().data(), BINS);

    // Both output channels travel as one transform: left in the real parts,
    // right in the imaginary parts.
    for (size_t k = 0; k < BINS; ++k) {
        const Complex l = acc_left_[k];
        const Complex r = acc_right_[k];
        scratch_[k] = Complex{l.re - r.im, l.im + r.re};
    }
    for (size_t k = BINS; k < FFT_SIZE; ++k) {
        // Bins 257 to 511 mirror 255 to 1 as conjugates, so the packed value is conj(l) + i *
        // conj(r).
        const Complex l = acc_left_[FFT_SIZE - k];
        const Complex r = acc_right_[FFT_SIZE - k];
        scratch_[k] = Complex{l.re + r.im, r.re - l.im};
    }
    reverb::fft512(scratch_, reverb::FftDirection::Inverse);

    // Overlap-add: the first half plus the tail saved from the previous block is finished output,
    // and the second half becomes the tail for the next block.
    for (size_t j = 0; j < BLOCK_FRAMES; ++j) {
        queue_.push(scratch_[j].re + overlap_[2 * j]);
        queue_.push(scratch_[j].im + overlap_[2 * j + 1]);
        overlap_[2 * j] = scratch_[BLOCK_FRAMES + j].re;
        overlap_[2 * j + 1] = scratch_[BLOCK_FRAMES + j].im;
    }

    acc_left_.fill(Complex{});
    acc_right_.fill(Complex{});
    done_ = 1;
    fill_ = 0;
}

ReverbVerdict Convolver::process(std::span<const float> input, std::span<float> out, float wet,
                                 ReverbSends sends) {
    const size_t frames = std::min(input.size(), out.size()) / 2;
    const bool input_loud =
        std::any_of(input.begin(), input.end(), [](float v) { return std::fabs(v) > reverb::INPUT_LOUD; });

    if (partitions_ > 0) {
        size_t fed = 0;
        while (fed < frames) {
            const size_t take = std::min<size_t>(frames - fed, BLOCK_FRAMES - fill_);
            std::copy_n(input.begin() + 2 * fed, 2 * take, block_.begin() + 2 * fill_);
            fill_ += take;
            fed += take;
            // With 9 partitions and renders of 64 frames, the limits at 64, 128 and 192 frames are
            // 3, 5 and 7, two partitions per render. The render that fills the block leaves 7 and
            // 8, then partition 0, to complete_block.
            if (fill_ == BLOCK_FRAMES) {
                complete_block();
            } else {
                // Spread the block's partitions evenly over the renders that fill it.
                accumulate_partitions(fill_ * (partitions_ - 1) / BLOCK_FRAMES + 1);
            }
        }
    }

    bool output_loud = false;
    // The block of silence queued at construction covers input still waiting in an unfinished
    // block, so a working convolver does not run short. Without partitions nothing refills the
    // queue, and the loop stops once that silence is used up.
    for (size_t i = 0; i < frames && queue_.size() >= 2; ++i) {
        const float left = queue_.pop() * wet;
        const float right = queue_.pop() * wet;
        out[2 * i] += left;
        out[2 * i + 1] += right;
        output_loud = output_loud || std::fabs(left) > reverb::OUTPUT_LOUD || std::fabs(right) > reverb::OUTPUT_LOUD;
    }

    // Counts quiet frames in a row; one loud render starts it again. It also runs while voices
    // send, so a release can follow in the first render without sends.
    quiet_ = (input_loud || output_loud) ? 0 : quiet_ + frames;
    if (quiet_ > reverb::QUIET_FRAMES_BEFORE_RELEASE && sends == ReverbSends::None) return ReverbVerdict::Release;
    return ReverbVerdict::Keep;
}

}  // namespace audio
