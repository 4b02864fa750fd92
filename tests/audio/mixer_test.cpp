/*
 * Renders buffers through Mixer and checks the samples, the removal of ended voices, fades, gains
 * and reverb sends. Tests put voices straight into mixer.voices, backed by a fixed PCM vector or
 * by a ring that the test fills as a producer would. Samples are interleaved stereo, so index 2 *
 * f is the first channel of frame f. Underrun count and instrument volumes are globals, so tests
 * compare differences or restore them.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "audio/instrument_bank.h"
#include "audio/mixer.h"

namespace {

using audio::Mixer;
using audio::RingHandle;
using audio::Voice;
using audio::VoiceRing;

// A sample of 16384 as a float: exactly 0.5, so results can be compared without a tolerance.
constexpr float UNIT = 16384.0f / 32768.0f;

// The default instrument is one whose volume these tests leave alone, so it adds no factor of its
// own.
Voice pcm_voice(std::vector<int16_t> samples, uint16_t instrument = 20) {
    Voice voice;
    voice.source = std::make_shared<const std::vector<int16_t>>(std::move(samples));
    voice.instrument = instrument;
    return voice;
}

Voice constant_voice(size_t frames, uint16_t instrument = 20) {
    return pcm_voice(std::vector<int16_t>(frames * 2, 16384), instrument);
}

// Positions count samples, not frames, and grow without wrapping; the modulo is applied only on
// access. The write position is stored last, so a reader never sees it cover samples not yet
// written.
void push(VoiceRing& ring, size_t frames, int16_t value) {
    const uint64_t write = ring.write.load();
    for (uint64_t i = 0; i < frames * 2; ++i) ring.samples[(write + i) % VoiceRing::CAPACITY] = value;
    ring.write.store(write + frames * 2);
}

TEST(Mixer, SilenceWithoutVoices) {
    Mixer mixer;
    // Filled with 0.5 beforehand to show that render overwrites the buffer rather than adding to
    // it.
    std::vector<float> out(64, 0.5f);
    EXPECT_EQ(mixer.render(out, 1.0f), 0.0f);
    EXPECT_EQ(out, std::vector<float>(64, 0.0f));
}

TEST(Mixer, PcmVoiceEndsWhenLessThanAFrameIsLeft) {
    Mixer mixer;
    // Two whole frames and one leftover sample; the 32767 must not be heard, and the voice goes in
    // the same call.
    mixer.voices.push_back(pcm_voice({16384, -16384, 8192, -8192, 32767}));
    std::vector<float> out(8);
    mixer.render(out, 1.0f);
    EXPECT_EQ(out, (std::vector<float>{0.5f, -0.5f, 0.25f, -0.25f, 0, 0, 0, 0}));
    EXPECT_TRUE(mixer.voices.empty());
}

TEST(Mixer, OddBufferLeavesTheLastSampleSilent) {
    Mixer mixer;
    mixer.voices.push_back(constant_voice(100));
    std::vector<float> out(5);
    mixer.render(out, 1.0f);
    EXPECT_EQ(out, (std::vector<float>{UNIT, UNIT, UNIT, UNIT, 0.0f}));
}

TEST(Mixer, EmptyRingPlaysSilenceAndCountsUnderrunsUntilSamplesArrive) {
    Mixer mixer;
    auto ring = std::make_shared<VoiceRing>();
    Voice voice;
    voice.source = RingHandle(ring);
    voice.instrument = 20;
    mixer.voices.push_back(std::move(voice));
    const uint64_t before = audio::UNDERRUN_COUNT.load();
    std::vector<float> out(2 * 10);
    mixer.render(out, 1.0f);
    // Underruns are counted per missing frame: 10 here, not the 20 samples.
    EXPECT_EQ(audio::UNDERRUN_COUNT.load() - before, 10u);
    EXPECT_EQ(out, std::vector<float>(20, 0.0f));
    ASSERT_EQ(mixer.voices.size(), 1u);

    push(*ring, 4, 16384);
    // Set after the samples are in, so that whoever sees the flag also finds the last data. The
    // four frames fill out[0] to out[7], and the six missing ones add no underruns.
    ring->finished.store(true);
    mixer.render(out, 1.0f);
    EXPECT_EQ(audio::UNDERRUN_COUNT.load() - before, 10u);  // a finished ring is not an underrun
    EXPECT_EQ(out[7], UNIT);
    EXPECT_EQ(out[8], 0.0f);
    EXPECT_TRUE(mixer.voices.empty());
    EXPECT_TRUE(ring->released.load());
    EXPECT_EQ(ring->read.load(), 8u);
}

TEST(Mixer, RemovingARingVoiceMarksItsRingReleased) {
    Mixer mixer;
    auto ring_a = std::make_shared<VoiceRing>();
    auto ring_b = std::make_shared<VoiceRing>();
    for (const auto& ring : {ring_a, ring_b}) {
        Voice voice;
        voice.source = RingHandle(ring);
        mixer.voices.push_back(std::move(voice));
    }
    // The test keeps its own pointers to both rings, so the flags stay readable after the voices
    // are gone.
    mixer.remove_voice(0);
    EXPECT_TRUE(ring_a->released.load());
    EXPECT_FALSE(ring_b->released.load());
    // No remove_voice here: destroying the voice is enough to mark its ring released.
    mixer.voices.clear();
    EXPECT_TRUE(ring_b->released.load());
}

TEST(Mixer, FadeSpansBuffersAndEndsAfterItsLastFrame) {
    Mixer mixer;
    Voice voice = constant_voice(10000);
    // Frame f plays at (480 - f) / 480. Frame 255 ends the first buffer at 225/480; in the second,
    // frame 223 is number 479 overall at 1/480, and frame 224 is silent.
    voice.start_fade(480.0f);
    mixer.voices.push_back(std::move(voice));
    std::vector<float> out(2 * 256);
    mixer.render(out, 1.0f);
    EXPECT_EQ(out[0], UNIT);
    EXPECT_FLOAT_EQ(out[2 * 255], UNIT * 225.0f / 480.0f);
    ASSERT_EQ(mixer.voices.size(), 1u);
    mixer.render(out, 1.0f);
    EXPECT_FLOAT_EQ(out[2 * 223], UNIT * 1.0f / 480.0f);
    EXPECT_EQ(out[2 * 224], 0.0f);
    EXPECT_TRUE(mixer.voices.empty());
}

TEST(Mixer, MutedPlayerStillRunsDownItsFade) {
    Mixer mixer;
    Voice voice = constant_voice(10000);
    voice.player = 3;
    // The fade is exactly one buffer long. If render skipped the voice because of its zero gain,
    // the fade would not advance and the voice would stay in the list.
    voice.start_fade(100.0f);
    mixer.voices.push_back(std::move(voice));
    mixer.player_gains[3] = 0.0f;
    std::vector<float> out(2 * 100);
    EXPECT_EQ(mixer.render(out, 1.0f), 0.0f);
    EXPECT_TRUE(mixer.voices.empty());
}

TEST(Mixer, PlayerZeroAndInstrumentsPast63HaveFactorOne) {
    audio::INSTRUMENT_VOLUMES[5].store(0.5f);
    Mixer mixer;
    mixer.player_gains[0] = 0.0f;  // never looked up
    mixer.voices.push_back(constant_voice(10, 70));
    std::vector<float> out(2);
    mixer.render(out, 1.0f);
    EXPECT_EQ(out[0], UNIT);
    mixer.voices.clear();
    mixer.voices.push_back(constant_voice(10, 5));
    mixer.render(out, 1.0f);
    EXPECT_EQ(out[0], UNIT * 0.5f);
    // Puts the global volume back for tests that run later in the same process.
    audio::INSTRUMENT_VOLUMES[5].store(1.0f);
}

TEST(Mixer, SendsAreCollectedAsReverbInput) {
    Mixer mixer;
    Voice voice = constant_voice(100);
    voice.reverb_send = 0.5f;
    mixer.voices.push_back(std::move(voice));
    mixer.voices.push_back(constant_voice(100));
    std::vector<float> out(2 * 4);
    mixer.render(out, 1.0f);
    ASSERT_EQ(mixer.reverb_input.size(), out.size());
    // Only the first voice sends: 0.5 * 0.5 = 0.25. The send takes nothing from the direct output,
    // where both voices add up to 1.0.
    EXPECT_EQ(mixer.reverb_input[0], UNIT * 0.5f);
    EXPECT_EQ(out[0], 2 * UNIT);
}

}  // namespace
