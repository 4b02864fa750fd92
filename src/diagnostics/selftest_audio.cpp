#include "diagnostics/selftest_audio.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio/engine.h"
#include "audio/instrument_bank.h"
#include "base/text_format.h"

namespace selftest {

namespace {

constexpr uint32_t PLAYER = 1;
constexpr uint32_t MIDDLE_C = 60;
constexpr double SAMPLE_RATE = 48000.0;

void sleep_ms(double ms) { std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(ms)); }

// Renders `samples` interleaved stereo samples into a zeroed buffer and
// gives the peak.
float render(audio::AudioEngine& engine, size_t samples) {
    std::vector<float> buffer(samples, 0.0f);
    return engine.render(buffer);
}

std::string quoted_list(const std::vector<std::string>& names) {
    std::string out = "[";
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += ", ";
        out += "\"" + names[i] + "\"";
    }
    return out + "]";
}

void check_first_engine(CheckReport& report, const player::Mapping& mapping) {
    auto engine = audio::AudioEngine::create();

    engine->note_on("violin", MIDDLE_C, 1.0f, PLAYER, audio::Hold::Off, 0.0f);
    const float peak = render(*engine, 9600);
    report.check(peak > 0.001f, util::format("audio: first note sounds immediately (peak {:.3})", peak));

    engine->note_off("violin", MIDDLE_C, audio::Release::Fast, PLAYER);
    render(*engine, 9600);
    render(*engine, 9600);
    report.check(engine->voice_count() == 0, "audio: released note fades out and frees its voice");

    for (uint32_t i = 0; i < 60; ++i) engine->note_on("piano", 48 + i % 37, 1.0f, PLAYER, audio::Hold::Off, 0.0f);
    const size_t voices = engine->voice_count();
    report.check(voices <= audio::AudioEngine::MAX_VOICES,
                 util::format("audio: voice cap holds ({} voices)", voices));

    // An unknown instrument must be harmless.
    engine->note_on("nonexistentInstrument", MIDDLE_C, 1.0f, PLAYER, audio::Hold::Off, 0.0f);
    std::vector<std::string> missing;
    for (const util::SharedText& name : mapping.instrument_names()) {
        if (name && !audio::instrument_has_samples(*name)) missing.push_back(*name);
    }
    report.check(missing.empty(), "audio: every mapped instrument has samples " + quoted_list(missing));
}

void check_hall(CheckReport& report) {
    auto engine = audio::AudioEngine::create();
    engine->note_on("piano", MIDDLE_C, 1.0f, PLAYER, audio::Hold::On, 1.0f);
    sleep_ms(30);
    render(*engine, 960);
    engine->note_off("piano", MIDDLE_C, audio::Release::Slow, PLAYER);

    constexpr uint64_t STEP_FRAMES = 480;
    std::optional<uint64_t> end;
    float tail_peak = 0.0f;
    for (uint64_t step = 1; step <= 1200; ++step) {
        sleep_ms(0.3);
        const float peak = render(*engine, 2 * STEP_FRAMES);
        const uint64_t frames = STEP_FRAMES * step;
        if (!end) {
            if (engine->voice_count() == 0) end = frames;
        } else if (frames - *end > 4800 && frames - *end < 48000) {
            tail_peak = std::max(tail_peak, peak);
        }
    }
    const double held = end ? static_cast<double>(*end) / SAMPLE_RATE : 0.0;
    report.check(held > 2.0, util::format("hall: piano held after key release, plays to the end ({:.2} s)", held));
    report.check(tail_peak > 0.0005f, util::format("hall: reverb tail after the note ended (peak {:.4})", tail_peak));
    report.check(!engine->reverb_active(), "hall: reverb memory freed once the tail is silent");
}

void check_volume_and_velocity(CheckReport& report) {
    const float a = measure_instrument_volume(1.0f);
    const float b = measure_instrument_volume(0.5f);
    const float c = measure_instrument_volume(0.0f);
    const float r = b / std::max(a, 1e-9f);
    report.check(r >= 0.45f && r < 0.55f && c < 1e-6f,
                 util::format("instrument volume: ringing cello 100% {:.3} / 50% {:.3} (x{:.2}) / 0% {:.5}", a, b, r,
                              c));

    const float soft = measure_velocity_peak(20.0f / 127.0f);
    const float medium = measure_velocity_peak(64.0f / 127.0f);
    const float full = measure_velocity_peak(1.0f);
    report.check(soft < medium && medium < full,
                 util::format("velocity: piano peak soft {:.3} < medium {:.3} < full {:.3}", soft, medium, full));
}

}  // namespace

float measure_instrument_volume(float factor) {
    auto engine = audio::AudioEngine::create();
    engine->note_on("cello", MIDDLE_C, 1.0f, PLAYER, audio::Hold::Off, 0.0f);
    sleep_ms(30);
    render(*engine, 1920);
    audio::set_instrument_volume("cello", factor);
    sleep_ms(10);
    const float peak = render(*engine, 1920);
    audio::set_instrument_volume("cello", 1.0f);
    return peak;
}

float measure_velocity_peak(float velocity) {
    auto engine = audio::AudioEngine::create();
    engine->note_on("piano", MIDDLE_C, velocity, PLAYER, audio::Hold::Off, 0.0f);
    sleep_ms(30);
    return render(*engine, 9600);
}

void check_audio(CheckReport& report, const player::Mapping& mapping) {
    // Each group releases its engine before the next one starts.
    check_first_engine(report, mapping);
    check_hall(report);
    check_volume_and_velocity(report);
}

}  // namespace selftest
