// The decode benchmark: raw decoding speed of the built-in recordings, the
// cost of a note start, and the mixing period with 1 to 48 streamed voices.
// The main thread plays the part of the "audio" thread.

#include <algorithm>
#include <array>
#include <chrono>
#include <vector>

#include "audio/embedded_samples.h"
#include "audio/engine.h"
#include "audio/mixer.h"
#include "audio/opus_stream.h"
#include "base/ascii.h"
#include "base/text_format.h"
#include "diagnostics/check_report.h"
#include "diagnostics/period_sleep.h"
#include "diagnostics/sound_modes.h"

namespace selftest {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::array<std::string_view, 10> BENCH_INSTRUMENTS = {
    "piano", "cello", "violin", "harp", "sax", "Kalimba", "ocarina", "lyre", "bagpipes", "hang"};
constexpr size_t NOTE_STARTS = 400;
constexpr size_t PERIOD_SAMPLES = 288;  // 144 stereo frames, 3 ms
constexpr int PERIODS = 666;
constexpr auto PERIOD = std::chrono::microseconds(3000);
constexpr auto SPIN_WINDOW = std::chrono::microseconds(1500);

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }
double micros_since(Clock::time_point t) {
    return std::chrono::duration<double, std::micro>(Clock::now() - t).count();
}

std::span<const uint8_t> find_sample(std::string_view instrument, uint64_t note) {
    for (const audio::EmbeddedSample& row : audio::EMBEDDED_SAMPLES) {
        if (row.note == note && util::equals_ascii_case_insensitive(row.instrument, instrument)) return row.bytes;
    }
    return {};
}

void raw_decode() {
    const Clock::time_point t0 = Clock::now();
    uint64_t files = 0;
    uint64_t frames = 0;
    for (const audio::EmbeddedSample& row : audio::EMBEDDED_SAMPLES) {
        auto stream = audio::OpusStream::open(audio::OpusSource::embedded(find_sample(row.instrument, row.note)));
        if (!stream) continue;
        std::vector<int16_t> samples;
        do {
            const std::span<const int16_t> pending = stream->pending();
            const size_t whole = pending.size() / 2 * 2;
            samples.insert(samples.end(), pending.begin(), pending.begin() + static_cast<ptrdiff_t>(whole));
            stream->consume(whole);
        } while (stream->decode_next_packet());
        frames += samples.size() / 2;
        ++files;
    }
    const double elapsed = seconds_since(t0);
    const double audio_seconds = static_cast<double>(frames) / 48000.0;
    const double speed = audio_seconds / elapsed;
    const double per20 = elapsed / (audio_seconds / 0.02) * 1000000.0;
    write_stdout(util::format(
        "raw decode: {} files, {} s of audio in {:.2} s -> {}x real time on one core ({} us per 20 ms of stereo audio)\n",
        files, audio_seconds, elapsed, speed, per20));
}

void note_starts() {
    auto engine = audio::AudioEngine::create();
    std::vector<double> timings;
    timings.reserve(NOTE_STARTS);
    for (uint32_t i = 0; i < NOTE_STARTS; ++i) {
        const Clock::time_point t = Clock::now();
        engine->note_on(BENCH_INSTRUMENTS[i % 10], 48 + 5 * (i % 5), 1.0f, 1, audio::Hold::Off, 0.0f);
        timings.push_back(micros_since(t));
        if (i % 40 == 39) {
            std::vector<float> buffer(960, 0.0f);
            engine->render(buffer);
        }
    }
    sort_timings(timings);
    write_stdout(util::format("note start: median {} us, p99 {} us, max {} us\n", timings[199], timings[395],
                              timings[399]));
}

void mixing_stage(uint32_t voices, HalfMillisecondSleeper& sleeper) {
    auto engine = audio::AudioEngine::create();
    for (uint32_t j = 0; j < voices; ++j) {
        engine->note_on(BENCH_INSTRUMENTS[j % 10], 48 + (7 * j % 25), 1.0f, j + 1, audio::Hold::Off, 0.0f);
    }
    std::vector<float> buffer(PERIOD_SAMPLES, 0.0f);
    const uint64_t u0 = audio::UNDERRUN_COUNT.load();
    const Clock::time_point start = Clock::now();
    double worst = 0.0;
    for (int k = 0; k < PERIODS; ++k) {
        const Clock::time_point b = Clock::now();
        engine->render(buffer);
        worst = std::max(worst, micros_since(b));
        // Paced against the fixed start, so a late period moves no later one.
        const Clock::time_point deadline = start + PERIOD * (k + 1);
        while (deadline - Clock::now() > SPIN_WINDOW) sleeper.sleep();
        while (Clock::now() < deadline) spin_pause();
    }
    const double elapsed = seconds_since(start);
    const uint64_t underruns = audio::UNDERRUN_COUNT.load() - u0;
    write_stdout(util::format(
        "{:>2} voices: audio thread worst period {} us of 3000 us, frames not decoded in time: {} ({} voices left, {:.1} s)\n",
        voices, worst, underruns, engine->voice_count(), elapsed));
}

}  // namespace

void sort_timings(std::vector<double>& timings) { std::sort(timings.begin(), timings.end()); }

void run_decodebench() {
    raw_decode();
    note_starts();
    HalfMillisecondSleeper sleeper;
    for (const uint32_t voices : {1u, 8u, 24u, 48u}) mixing_stage(voices, sleeper);
}

}  // namespace selftest
