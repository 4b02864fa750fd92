#pragma once
// Decoding of one Ogg Opus recording held in memory into interleaved stereo
// signed 16-bit PCM at 48000 Hz, one packet at a time. Our own OggReader cuts
// the pages; libopus decodes the packets.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "audio/ogg_reader.h"

struct OpusDecoder;

namespace audio {

// The bytes of one recording: a view of static data (built-in recordings),
// or a shared reference to immutable bytes (custom files), kept alive by the
// stream that reads them.
class OpusSource {
public:
    OpusSource() = default;
    static OpusSource embedded(std::span<const uint8_t> bytes) { return OpusSource(bytes, nullptr); }
    static OpusSource shared(std::shared_ptr<const std::vector<uint8_t>> bytes) {
        std::span<const uint8_t> view = bytes ? std::span<const uint8_t>(*bytes) : std::span<const uint8_t>();
        return OpusSource(view, std::move(bytes));
    }

    std::span<const uint8_t> bytes() const { return bytes_; }

private:
    OpusSource(std::span<const uint8_t> bytes, std::shared_ptr<const std::vector<uint8_t>> owner)
        : bytes_(bytes), owner_(std::move(owner)) {}

    std::span<const uint8_t> bytes_;
    std::shared_ptr<const std::vector<uint8_t>> owner_;
};

class OpusStream {
public:
    static constexpr int SAMPLE_RATE = 48000;
    static constexpr uint8_t CHANNELS = 2;
    static constexpr size_t PCM_SAMPLES = 11520;  // 5760 stereo frames, 120 ms: the longest Opus packet
    static constexpr size_t PACKET_CAPACITY = 1500;

    // A stream positioned after its first decoded audio packet, or null when
    // no decoder can be made, the "OpusHead" is missing or short, or no audio
    // packet decodes.
    static std::unique_ptr<OpusStream> open(OpusSource source);

    ~OpusStream();
    OpusStream(const OpusStream&) = delete;
    OpusStream& operator=(const OpusStream&) = delete;

    // Makes a pooled stream ready for a new recording, reusing its decoder and
    // buffers; false when the new recording's header is refused.
    bool reset(OpusSource source);

    // Refills the PCM buffer from the next packet that yields samples; false
    // at the end of the recording (and on every call after that).
    bool decode_next_packet();

    // Samples decoded but not yet handed on, interleaved left, right.
    std::span<const int16_t> pending() const {
        return std::span<const int16_t>(pcm_).subspan(consumed_, decoded_ - consumed_);
    }
    // Marks `samples` pending samples as handed on (clamped to what is pending).
    void consume(uint64_t samples) { consumed_ += samples < decoded_ - consumed_ ? samples : decoded_ - consumed_; }

    uint64_t decoded() const { return decoded_; }
    uint64_t consumed() const { return consumed_; }
    bool end() const { return end_; }
    uint8_t channels() const { return channels_; }

private:
    struct DecoderDeleter {
        void operator()(OpusDecoder* decoder) const;
    };

    OpusStream(OpusSource source, OpusDecoder* decoder);
    bool read_header();

    OpusSource source_;
    std::vector<uint8_t> packet_;
    std::unique_ptr<OpusDecoder, DecoderDeleter> decoder_;
    uint8_t channels_ = CHANNELS;
    OggReader reader_;
    std::array<int16_t, PCM_SAMPLES> pcm_{};
    uint64_t decoded_ = 0;
    uint64_t consumed_ = 0;
    uint64_t pre_skip_left_ = 0;
    bool end_ = false;
};

}  // namespace audio
