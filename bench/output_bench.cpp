// The "audio" thread's own work for one 3 ms device period with 48 streamed
// voices and the hall reverb: the mix behind its lock, the decoder wake-up,
// the conversion into the device's format and the buffer hand-over, on an
// in-memory device that signals at once. Compare period_share with 0.10.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "audio/decoder.h"
#include "audio/embedded_samples.h"
#include "audio/engine.h"
#include "audio/hall_impulse.h"
#include "audio/output_thread.h"

namespace {

constexpr uint32_t PERIOD_FRAMES = 144;
constexpr double PERIOD_SECONDS = PERIOD_FRAMES / 48000.0;
constexpr size_t VOICES = 48;

// A device without hardware or waiting: wait returns at once and padding reports nothing queued,
// so each pass can write a full period and the loop times only the thread's work. Samples take 2
// bytes in exclusive mode and 4 in shared mode. The buffer holds exactly one period, 576 bytes for
// exclusive stereo and 3456 for shared six-channel output.
class InstantStream final : public audio::wasapi::OutputStream {
public:
    InstantStream(bool exclusive, uint16_t channels)
        : exclusive_(exclusive), channels_(channels), buffer_(PERIOD_FRAMES * channels * (exclusive ? 2 : 4)) {}
    uint32_t buffer_frames() const override { return PERIOD_FRAMES; }
    float latency_ms() const override { return 3.0f; }
    uint16_t channels() const override { return channels_; }
    bool exclusive() const override { return exclusive_; }
    Wait wait(uint32_t) override { return Wait::Signalled; }
    util::Result<uint32_t> padding() override { return 0u; }
    util::Result<std::span<std::byte>> get_buffer(uint32_t frames) override {
        // Uses the same sample width as the constructor; the two must change together. More than
        // PERIOD_FRAMES frames would reach past the buffer.
        return std::span<std::byte>(buffer_).first(static_cast<size_t>(frames) * channels_ * (exclusive_ ? 2 : 4));
    }
    util::Result<void> release_buffer(uint32_t) override {
        // Makes the written samples count as used, so the compiler cannot drop the conversion that
        // produced them.
        benchmark::DoNotOptimize(buffer_.data());
        return {};
    }

private:
    bool exclusive_;
    uint16_t channels_;
    std::vector<std::byte> buffer_;
};

// Decodes until the ring is full, the recording ends or a step reports anything but Continued. If
// the stream does not open, the ring comes back empty. The row wraps around, so any index is
// valid.
std::shared_ptr<audio::VoiceRing> full_ring(size_t row) {
    auto ring = std::make_shared<audio::VoiceRing>();
    const auto& sample = audio::EMBEDDED_SAMPLES[row % audio::EMBEDDED_SAMPLES.size()];
    auto stream = audio::OpusStream::open(audio::OpusSource::embedded(sample.bytes));
    while (stream && ring->unread() < audio::VoiceRing::CAPACITY &&
           audio::fill_ring(*stream, *ring) == audio::FillStep::Continued) {
    }
    return ring;
}

void audio_thread_period(benchmark::State& state, bool exclusive, uint16_t channels) {
    auto mixer = std::make_shared<audio::SharedMixer>();
    std::vector<std::shared_ptr<audio::VoiceRing>> rings;
    for (size_t i = 0; i < VOICES; ++i) {
        rings.push_back(full_ring(i * 7));
        audio::Voice voice;
        voice.source = audio::RingHandle(rings.back());
        // Spreads the voices over players 1 to 8, six each; the gains set after the loop cover the
        // same numbers.
        voice.player = static_cast<uint32_t>(i % 8 + 1);
        voice.gain = 0.5f;
        voice.lowpass_coef = 0.6718f;
        voice.reverb_send = 0.3f;
        voice.instrument = static_cast<uint16_t>(i % 20);
        voice.note = 60;
        mixer->mixer.voices.push_back(std::move(voice));
    }
    for (uint32_t p = 1; p <= 8; ++p) mixer->mixer.player_gains[p] = 0.8f;
    mixer->mixer.convolver =
        std::make_unique<audio::Convolver>(audio::ReverbImpulse::shared(audio::hall_impulse_bytes()));
    const audio::RenderCallback callback(std::make_shared<std::atomic<float>>(1.0f), mixer,
                                         std::make_shared<audio::DecoderShared>());
    const audio::wasapi::RenderFn render = callback;
    InstantStream stream(exclusive, channels);
    // Always two channels, even when the device has six.
    std::vector<float> scratch(PERIOD_FRAMES * 2);
    for (auto _ : state) {
        // Stand-in for the decoder thread, as in the mixer benchmark.
        for (const auto& ring : rings) {
            // Marks the ring as full again without decoding, so the same samples are played in a
            // circle. Without this the rings would run dry after a while and the load would
            // shrink. The 48 stores are part of the measured time.
            ring->write.store(ring->read.load() + audio::VoiceRing::CAPACITY, std::memory_order_release);
        }
        if (stream.wait(200) != audio::wasapi::OutputStream::Wait::Signalled ||
            !audio::wasapi::serve_signal(stream, render, scratch)) {
            state.SkipWithError("device failed");
            // SkipWithError does not leave the loop by itself.
            break;
        }
    }
    // With fewer voices left at the end, part of the run would have mixed less than the intended
    // load.
    if (mixer->mixer.voices.size() != VOICES) state.SkipWithError("a voice ended");
    // The rate is seconds of audio per second of work, and inverting it gives the share of the
    // period spent working: 150 microseconds per iteration would show as 0.05.
    state.counters["period_share"] = benchmark::Counter(
        PERIOD_SECONDS * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The three variants differ in sample format and channel count only; the mix is the same, so their
// differences come from the conversion and hand-over.
void BM_AudioThreadPeriodExclusive(benchmark::State& state) { audio_thread_period(state, true, 2); }
void BM_AudioThreadPeriodShared(benchmark::State& state) { audio_thread_period(state, false, 2); }
void BM_AudioThreadPeriodShared6ch(benchmark::State& state) { audio_thread_period(state, false, 6); }

BENCHMARK(BM_AudioThreadPeriodExclusive)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AudioThreadPeriodShared)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AudioThreadPeriodShared6ch)->Unit(benchmark::kMicrosecond);

}  // namespace
