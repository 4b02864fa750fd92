// The mixer's cost for one 3 ms device period (144 frames) with the full
// load of 48 streaming voices, all filtered and sending to the hall reverb,
// measured against the period itself.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "audio/decoder.h"
#include "audio/embedded_samples.h"
#include "audio/hall_impulse.h"
#include "audio/mixer.h"

namespace {

constexpr size_t PERIOD_FRAMES = 144;
constexpr double PERIOD_SECONDS = PERIOD_FRAMES / 48000.0;
constexpr size_t VOICES = 48;

// A ring full of decoded audio from a built-in recording.
std::shared_ptr<audio::VoiceRing> full_ring(size_t row) {
    auto ring = std::make_shared<audio::VoiceRing>();
    const auto& sample = audio::EMBEDDED_SAMPLES[row % audio::EMBEDDED_SAMPLES.size()];
    auto stream = audio::OpusStream::open(audio::OpusSource::embedded(sample.bytes));
    while (stream && ring->unread() < audio::VoiceRing::CAPACITY &&
           audio::fill_ring(*stream, *ring) == audio::FillStep::Continued) {
    }
    return ring;
}

void mix_streaming_voices(benchmark::State& state, bool with_reverb) {
    audio::Mixer mixer;
    std::vector<std::shared_ptr<audio::VoiceRing>> rings;
    for (size_t i = 0; i < VOICES; ++i) {
        rings.push_back(full_ring(i * 7));
        audio::Voice voice;
        voice.source = audio::RingHandle(rings.back());
        voice.player = static_cast<uint32_t>(i % 8 + 1);
        voice.gain = 0.5f;
        voice.lowpass_coef = 0.6718f;
        voice.reverb_send = with_reverb ? 0.3f : 0.0f;
        voice.instrument = static_cast<uint16_t>(i % 20);
        voice.note = 60;
        mixer.voices.push_back(std::move(voice));
    }
    for (uint32_t p = 1; p <= 8; ++p) mixer.player_gains[p] = 0.8f;
    if (with_reverb) {
        mixer.convolver = std::make_unique<audio::Convolver>(audio::ReverbImpulse::shared(audio::hall_impulse_bytes()));
    }
    std::vector<float> out(PERIOD_FRAMES * 2);
    for (auto _ : state) {
        // Stand-in for the decoder thread: republish the ring contents so
        // every voice keeps streaming real samples.
        for (const auto& ring : rings) {
            ring->write.store(ring->read.load() + audio::VoiceRing::CAPACITY, std::memory_order_release);
        }
        benchmark::DoNotOptimize(mixer.render(out, 1.0f));
        benchmark::ClobberMemory();
    }
    if (mixer.voices.size() != VOICES) state.SkipWithError("a voice ended");
    state.counters["period_share"] = benchmark::Counter(
        PERIOD_SECONDS * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Mixer48VoicesWithReverb(benchmark::State& state) { mix_streaming_voices(state, true); }
void BM_Mixer48VoicesDry(benchmark::State& state) { mix_streaming_voices(state, false); }

BENCHMARK(BM_Mixer48VoicesWithReverb)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Mixer48VoicesDry)->Unit(benchmark::kMicrosecond);

}  // namespace
