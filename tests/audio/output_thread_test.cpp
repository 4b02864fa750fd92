// The engine's output and its "audio" thread against a device in memory
// that keeps real time: starting and stopping, what reaches the device in
// each mode, and re-opening after the device fails.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "audio/audio_test_util.h"
#include "audio/engine.h"
#include "audio/fake_output_device.h"
#include "texts/texts.h"

namespace {

using audio::AudioEngine;
using audio::OutputMode;
using audio_test::Clock;
using audio_test::FakeOutputDevice;
using namespace std::chrono_literals;

// A quarter of 16-bit full scale, and the value of the samples in the recording that play()
// sounds.
constexpr int16_t LEVEL = 8192;

// Gives each test its own sample folder, engine and device. The test keeps a pointer to the device
// it hands to the engine, so it can change the device's behaviour and read what arrived there.
struct OutputFixture : ::testing::Test {
    audio_test::TempDir dir;
    std::shared_ptr<AudioEngine> engine;
    std::shared_ptr<FakeOutputDevice> device = std::make_shared<FakeOutputDevice>();

    void SetUp() override {
        texts::set_language(texts::Language::English);
        // The recording is in place before the bank is made, under the instrument and note number
        // that play() uses.
        dir.write("samples/theremin/60.wav", audio_test::constant_wav(LEVEL, 200000));
        engine = AudioEngine::create(std::make_shared<audio::InstrumentBank>(
            audio::EMBEDDED_SAMPLES, audio::INSTRUMENT_PARAMS, dir.path() / "samples"));
    }
    void TearDown() override {
        // The engine goes first, while the folder and the device still exist. GoogleTest runs this
        // even after a failed ASSERT, so the language is put back in that case too.
        engine.reset();
        texts::set_language(texts::Language::Thai);
    }

    // The note is held, so it does not end by a release while a test collects samples.
    void play() { engine->note_on("theremin", 60, 1.0f, 1, audio::Hold::On, 0.0f); }

    util::Result<std::optional<std::string>> start(OutputMode mode, uint32_t latency) {
        return engine->start_output(mode, latency, device);
    }
};

using AudioOutputThreads = OutputFixture;

TEST_F(AudioOutputThreads, StartsOnceAndKeepsTheRunningOutput) {
    EXPECT_EQ(engine->output_info(), "");
    auto first = start(OutputMode::Exclusive, 3);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first.value(), std::nullopt);
    EXPECT_EQ(engine->output_info(), "FAKE Exclusive · 3 ms");

    auto other = std::make_shared<FakeOutputDevice>();
    // While an output runs, another start succeeds without a note and leaves the second device
    // untouched, even though mode and latency differ.
    auto second = engine->start_output(OutputMode::Shared, 10, other);
    ASSERT_TRUE(second);
    EXPECT_EQ(second.value(), std::nullopt);
    EXPECT_TRUE(other->attempts.empty());
    EXPECT_EQ(engine->output_info(), "FAKE Exclusive · 3 ms");

    // A stop leaves the description; the next start replaces it.
    engine->stop_output();
    EXPECT_EQ(engine->output_info(), "FAKE Exclusive · 3 ms");
    ASSERT_TRUE(start(OutputMode::Shared, 5));
    EXPECT_EQ(engine->output_info(), "FAKE Shared · 5 ms");
}

TEST_F(AudioOutputThreads, LatencyIsLimitedToOneToTen) {
    for (const auto& [asked, opened] : {std::pair{0u, 1u}, {25u, 10u}, {7u, 7u}}) {
        // A new device for each round makes the first entry in its list the first attempt of that
        // round.
        device = std::make_shared<FakeOutputDevice>();
        ASSERT_TRUE(start(OutputMode::Shared, asked));
        // Without this stop the next start would just keep the running output and try nothing.
        engine->stop_output();
        ASSERT_FALSE(device->attempts.empty());
        EXPECT_EQ(device->attempts.front().latency, opened) << asked;
    }
}

TEST_F(AudioOutputThreads, StopRemovesVoicesWithOrWithoutOutput) {
    // No output has been started yet, so the voice must go away without any help from an audio
    // thread.
    play();
    EXPECT_EQ(engine->voice_count(), 1u);
    engine->stop_output();
    EXPECT_EQ(engine->voice_count(), 0u);

    ASSERT_TRUE(start(OutputMode::Shared, 10));
    play();
    engine->stop_output();
    EXPECT_EQ(engine->voice_count(), 0u);
}

TEST_F(AudioOutputThreads, FailureAndFallbackAreReported) {
    device->refuse_all = true;
    auto failed = start(OutputMode::Exclusive, 3);
    ASSERT_FALSE(failed);
    // Shared is refused as well, but the message names the first refusal.
    EXPECT_EQ(failed.error(), "Cannot open the audio device: exclusive refused");
    EXPECT_EQ(engine->output_info(), "");

    // A failed start must not block later ones: the same engine now opens the same device.
    device->refuse_all = false;
    device->exclusive_ok = false;
    auto fallback = start(OutputMode::Exclusive, 3);
    ASSERT_TRUE(fallback) << fallback.error();
    EXPECT_EQ(fallback.value(), "Exclusive is unavailable (exclusive refused); using Shared instead");
    EXPECT_EQ(engine->output_info(), "FAKE Shared · 3 ms");
}

TEST_F(AudioOutputThreads, ExclusiveGetsTheMixAsInt16) {
    // The note begins before the output does, so the first render already contains it.
    play();
    ASSERT_TRUE(start(OutputMode::Exclusive, 10));
    // 4800 interleaved samples are 2400 frames, or 50 ms.
    ASSERT_TRUE(device->wait_until([&] { return device->exclusive_samples.size() >= 4800; }));
    engine->stop_output();
    // The sample vectors belong to the device and are read under its lock.
    auto guard = device->lock();
    // A constant recording at full velocity: every sample is the same level
    // (within the mixer's gain), never 0 while the held note sounds.
    const auto [low, high] =
        std::minmax_element(device->exclusive_samples.begin() + 2, device->exclusive_samples.begin() + 4800);
    EXPECT_GT(*low, 0);
    EXPECT_LE(*high, LEVEL);
}

TEST_F(AudioOutputThreads, WideMixFormatKeepsExtraChannelsSilent) {
    device->shared_channels = 4;
    play();
    ASSERT_TRUE(start(OutputMode::Shared, 10));
    // Four channels times 960 frames, which is 20 ms of sound.
    ASSERT_TRUE(device->wait_until([&] { return device->shared_samples.size() >= 4 * 960; }));
    engine->stop_output();
    auto guard = device->lock();
    const auto& s = device->shared_samples;
    size_t sounding = 0;
    for (size_t f = 0; f + 3 < s.size(); f += 4) {
        EXPECT_EQ(s[f + 2], 0.0f);
        EXPECT_EQ(s[f + 3], 0.0f);
        // Counts the frames in which both front channels carry sound. At least 960 frames were
        // collected, so the limit of 900 leaves a little room for silent ones.
        sounding += s[f] != 0.0f && s[f + 1] != 0.0f;
    }
    EXPECT_GT(sounding, 900u);
}

TEST_F(AudioOutputThreads, ReopensEveryHalfSecondAfterAFailure) {
    ASSERT_TRUE(start(OutputMode::Shared, 10));
    const std::string description = engine->output_info();
    ASSERT_TRUE(device->wait_until([&] { return !device->shared_samples.empty(); }));
    size_t attempts_before = 0;
    {
        // Both switches and the attempt count are handled under one lock, so no re-open can slip
        // in between and spoil the count.
        auto guard = device->lock();
        device->refuse_all = true;
        device->fail_running_streams = true;
        attempts_before = device->attempts.size();
    }
    // Each round tries 10 and 20 ms.
    ASSERT_TRUE(device->wait_until([&] { return device->attempts.size() >= attempts_before + 6; }));
    size_t samples_before = 0;
    {
        auto guard = device->lock();
        std::vector<Clock::time_point> rounds;
        for (size_t i = attempts_before; i < device->attempts.size(); ++i) {
            // A round starts with the requested 10 ms, so these entries mark when each round
            // began. Six attempts make three rounds and therefore two gaps.
            if (device->attempts[i].latency == 10) rounds.push_back(device->attempts[i].when);
        }
        ASSERT_GE(rounds.size(), 3u);
        // The pause is 500 ms; 5 ms are allowed for timing error.
        for (size_t i = 1; i < rounds.size(); ++i) EXPECT_GE(rounds[i] - rounds[i - 1], 495ms);
        device->refuse_all = false;
        samples_before = device->shared_samples.size();
    }
    // Two opened streams are the original and one replacement. Beyond that, more than 960 new
    // samples, or 480 stereo frames, must arrive, which shows that sound flows again.
    ASSERT_TRUE(device->wait_until(
        [&] { return device->streams_opened == 2 && device->shared_samples.size() > samples_before + 960; }));
    EXPECT_EQ(engine->output_info(), description);
    engine->stop_output();
}

TEST_F(AudioOutputThreads, StopIsPromptWhileWaitingOrReopening) {
    // The device gives no signal, so the audio thread sits in its wait when the stop arrives.
    device->signals = false;
    ASSERT_TRUE(start(OutputMode::Shared, 10));
    std::this_thread::sleep_for(50ms);
    auto begin = Clock::now();
    engine->stop_output();
    EXPECT_LT(Clock::now() - begin, 600ms);  // at most one 200 ms wait

    device->signals = true;
    ASSERT_TRUE(start(OutputMode::Shared, 10));
    {
        auto guard = device->lock();
        device->refuse_all = true;
        device->fail_running_streams = true;
    }
    std::this_thread::sleep_for(100ms);  // inside the pause before the first re-open
    begin = Clock::now();
    engine->stop_output();
    // After the 100 ms sleep about 400 ms of the half-second pause are left. Staying below that
    // shows that a stop cuts the pause short.
    EXPECT_LT(Clock::now() - begin, 400ms);
}

}  // namespace
