/*
 * Plays constant-level recordings through a real engine, so that a voice's gain can be read
 * straight from the output samples. The fixture writes note 60 of several instruments to a
 * temporary folder and builds a new bank and engine for each test. Time moves only when a test
 * renders: reading a level also advances running fades by a frame, so the order of calls is part
 * of the expected numbers. With many voices, the other players are muted to expose one gain.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "audio/engine.h"
#include "audio/audio_test_util.h"

namespace {

using audio::AudioEngine;
using audio::Hold;
using audio::Release;
using audio_test::constant_wav;
using audio_test::TempDir;

constexpr int16_t LEVEL = 1024;  // quiet enough that 96 voices never clip
// 1024 / 32768 is 1/32, the output of one voice at gain 1.
constexpr float UNIT = LEVEL / 32768.0f;
constexpr uint32_t LONG_FRAMES = 100000;  // longer than the longest fade

// An engine whose custom folder holds a long constant recording for note 60
// of a few instruments, so that output levels show gains directly.
struct EngineFixture : ::testing::Test {
    // Declared before the engine, so it is destroyed after the fixture has let go of the engine
    // whose bank uses this folder.
    TempDir dir;
    std::shared_ptr<AudioEngine> engine;

    void SetUp() override {
        for (const char* name : {"theremin", "piano", "organ", "sax", "Kalimba", "harp"}) {
            // Names that also appear in the built-in tables combine a known gain and release time
            // with constant input. theremin has no entry there and shows the defaults.
            dir.write(std::filesystem::path("samples") / name / "60.wav", constant_wav(LEVEL, LONG_FRAMES));
        }
        auto bank = std::make_shared<audio::InstrumentBank>(audio::EMBEDDED_SAMPLES, audio::INSTRUMENT_PARAMS,
                                                            dir.path() / "samples");
        engine = AudioEngine::create(std::move(bank));
    }

    void note(uint32_t player, const char* instrument = "theremin", float velocity = 1.0f, Hold hold = Hold::Off) {
        // The reverb send stays 0, so no hall sound mixes into the measured levels.
        engine->note_on(instrument, 60, velocity, player, hold, 0.0f);
    }

    // Renders `frames` frames and returns the left channel.
    std::vector<float> render(size_t frames) {
        std::vector<float> out(frames * 2);
        engine->render(out);
        std::vector<float> left(frames);
        for (size_t i = 0; i < frames; ++i) left[i] = out[2 * i];
        return left;
    }
    // Consumes one frame: a fade read twice in a row shows two successive steps.
    float level_now() { return render(1)[0]; }

    // The number of frames until the voice count drops below `count`.
    size_t frames_until_fewer_than(size_t count, size_t limit) {
        // Goes frame by frame to get an exact length. A result of 0 means the limit was reached,
        // which no expected length can equal.
        for (size_t f = 1; f <= limit; ++f) {
            render(1);
            if (engine->voice_count() < count) return f;
        }
        return 0;
    }

    // Mutes every player but `keep`, so that one voice's gain can be read.
    void mute_all_but(uint32_t keep, uint32_t players) {
        for (uint32_t p = 1; p <= players; ++p) {
            // A muted voice keeps running and still counts in voice_count(). The gain can also be
            // set before the player's first note.
            if (p != keep) engine->set_player_gain(p, 0.0f);
        }
    }
};

TEST(EngineVelocity, ShapesGainAndLowPass) {
    struct Case {
        float velocity;
        float gain_factor;
        float coef;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<Case> cases = {
        {1.0f, 1.0f, 0.0f},      {0.999f, 1.0f, 0.0f},      {1.5f, 1.0f, 0.0f},  {0.5f, 0.6751f, 0.6718f},
        {0.0f, 0.3f, 0.2791f},   {0.998f, 0.9987f, 0.9216f}, {-1.0f, 0.3f, 0.2791f}, {nan, 0.3f, 0.2791f},
    };
    // Below full velocity the gain is 0.3 + 0.7 * v^0.9, so 0.5 gives 0.3 + 0.7 * 0.5359 = 0.6751.
    // From 0.999 up the coefficient is exactly 0, though at 0.998 it is still 0.9216. Negative and
    // NaN velocities act as 0.
    for (const Case& c : cases) {
        const auto shape = audio::engine_detail::shape_velocity(c.velocity);
        EXPECT_NEAR(shape.gain_factor, c.gain_factor, 0.0001f) << c.velocity;
        EXPECT_NEAR(shape.lowpass_coef, c.coef, 0.0001f) << c.velocity;
    }
}

TEST_F(EngineFixture, NotesWithoutARecordingStartNoVoice) {
    engine->note_on("theremin", 128, 1.0f, 1, Hold::Off, 0.0f);
    // 316 cut to 8 bits would be 60, which does have a recording, so this catches a narrowed note
    // number.
    engine->note_on("theremin", 60 + 256, 1.0f, 1, Hold::Off, 0.0f);
    engine->note_on("theremin", 61, 1.0f, 1, Hold::Off, 0.0f);
    engine->note_on("nothing", 60, 1.0f, 1, Hold::Off, 0.0f);
    engine->note_on("cello", 30, 1.0f, 1, Hold::Off, 0.0f);
    EXPECT_EQ(engine->voice_count(), 0u);
}

TEST_F(EngineFixture, InstrumentGainIsLimitedToOne) {
    note(1, "Kalimba");  // gain 3.6
    EXPECT_NEAR(level_now(), UNIT, 1e-6f);
    engine->note_off("Kalimba", 60, Release::Fast, 1);
    // Lets the 480-frame fast fade finish, so the harp is measured alone.
    render(480);
    note(2, "harp", 0.1f);  // gain 1.9 times 0.3 + 0.7 * 0.1^0.9
    const auto left = render(200);  // the low-pass settles on the constant input
    // 1.9 * 0.388 = 0.737. The limit of one applies to the product: limiting the instrument gain
    // first would leave 0.388.
    EXPECT_NEAR(left.back(), UNIT * 0.737f, UNIT * 0.001f);
    EXPECT_LT(left.front(), left.back());
}

TEST_F(EngineFixture, FadeLengthsFollowTheInstrumentsRelease) {
    struct Case {
        const char* instrument;
        Release speed;
        size_t frames;
    };
    for (const Case& c : {Case{"piano", Release::Fast, 480}, Case{"organ", Release::Slow, 12000},
                          Case{"sax", Release::Slow, 24000}, Case{"theremin", Release::Slow, 48000},
                          Case{"piano", Release::Slow, 96000}}) {
        note(1, c.instrument);
        render(10);
        engine->note_off(c.instrument, 60, c.speed, 1);
        // A slow fade is the release time at 48 kHz: 0.25 s gives the organ 12000 frames and 2 s
        // gives the piano 96000. A fast one takes 480 frames even for the piano.
        EXPECT_EQ(frames_until_fewer_than(1, 100000), c.frames) << c.instrument;
    }
}

TEST_F(EngineFixture, FadeRunsLinearlyDownFromTheCurrentGain) {
    note(1);
    engine->note_off("theremin", 60, Release::Fast, 1);
    const auto left = render(480);
    // Frame i plays at 1 - i / 480: the first at full gain, the last at 1 / 480, after which the
    // voice is gone.
    EXPECT_NEAR(left[0], UNIT, 1e-7f);
    EXPECT_NEAR(left[240], UNIT * 240.0f / 480.0f, 1e-7f);
    EXPECT_NEAR(left[479], UNIT / 480.0f, 1e-8f);
    EXPECT_EQ(engine->voice_count(), 0u);
}

TEST_F(EngineFixture, NoteOffMatchesPlayerInstrumentAndFullNote) {
    note(1);
    engine->note_off("theremin", 60, Release::Fast, 2);       // another player
    engine->note_off("piano", 60, Release::Fast, 1);          // another instrument
    engine->note_off("theremin", 60 + 256, Release::Fast, 1);  // not note 60 in 8 bits
    engine->note_off("THEREMIN", 61, Release::Fast, 1);
    // As long as a fast fade, so a note-off that matched wrongly would have removed the voice by
    // now.
    render(480);
    EXPECT_EQ(engine->voice_count(), 1u);
    // Instrument names match whatever their case; the call with note 61 above failed on the note
    // alone.
    engine->note_off("THEREMIN", 60, Release::Fast, 1);
    render(480);
    EXPECT_EQ(engine->voice_count(), 0u);
}

TEST_F(EngineFixture, HoldVoiceIgnoresNoteOffButNotRetriggerOrStopPlayer) {
    note(1, "theremin", 1.0f, Hold::On);
    engine->note_off("theremin", 60, Release::Fast, 1);
    render(1000);
    EXPECT_EQ(engine->voice_count(), 1u);
    note(1, "theremin", 1.0f, Hold::On);  // retrigger fades the held voice
    EXPECT_EQ(frames_until_fewer_than(2, 5000), 1440u);
    engine->stop_player(1);
    // The remaining voice is the second held one. Stopping a player takes 2880 frames (60 ms),
    // twice the retrigger fade.
    EXPECT_EQ(frames_until_fewer_than(1, 5000), 2880u);
}

TEST_F(EngineFixture, RetriggerFadesOnlyTheSamePlayersVoice) {
    note(1);
    note(2);
    note(1);
    EXPECT_EQ(engine->voice_count(), 3u);
    EXPECT_EQ(frames_until_fewer_than(3, 5000), 1440u);
    // Far longer than the retrigger fade, to show that player 2's voice was not fading too.
    render(5000);
    EXPECT_EQ(engine->voice_count(), 2u);
}

TEST_F(EngineFixture, SoundingVoiceLimitFadesTheOldest) {
    for (uint32_t p = 1; p <= 48; ++p) note(p);
    // Includes player 49, who has not played yet, so the new voice is silent from its first frame
    // and only player 1 is heard.
    mute_all_but(1, 49);
    note(49);
    EXPECT_EQ(engine->voice_count(), 49u);
    const auto left = render(959);  // player 1's voice fades out over 960 frames
    EXPECT_NEAR(left[0], UNIT * 960.0f / 960.0f, 1e-7f);
    EXPECT_NEAR(left[958], UNIT * 2.0f / 960.0f, 1e-7f);
    EXPECT_EQ(engine->voice_count(), 49u);
    // The 960th and last frame of the fade; the voice is dropped once it has played.
    render(1);
    EXPECT_EQ(engine->voice_count(), 48u);
}

TEST_F(EngineFixture, VoiceCountLimitRemovesTheOldestReleasingVoice) {
    for (uint32_t p = 1; p <= 48; ++p) {
        note(p);
        engine->note_off("theremin", 60, Release::Slow, p);  // 48000-frame fades
    }
    // Releasing voices do not count towards the 48 that may sound, so both halves fit and the
    // total reaches 96.
    for (uint32_t p = 49; p <= 96; ++p) note(p);
    ASSERT_EQ(engine->voice_count(), 96u);
    // Hits both limits at once: 96 voices in total and 48 sounding.
    note(97);
    EXPECT_EQ(engine->voice_count(), 96u);
    mute_all_but(97, 96);
    EXPECT_NEAR(level_now(), UNIT * 0.85f, 1e-6f);
    // Player 1's releasing voice went at once; player 49's sounding one
    // (started alone, at gain 1) fades over 960 frames, the first just played.
    engine->set_player_gain(97, 0.0f);
    engine->set_player_gain(49, 1.0f);
    EXPECT_NEAR(level_now(), UNIT * 959.0f / 960.0f, 1e-7f);
    engine->set_player_gain(49, 0.0f);
    engine->set_player_gain(1, 1.0f);
    EXPECT_EQ(level_now(), 0.0f);
}

TEST_F(EngineFixture, CrowdGainDependsOnTheVoicesAlreadySounding) {
    struct Case {
        uint32_t sounding;
        float factor;
    };
    // The factors follow sqrt(6 / n) for n voices already sounding, held between 0.85 and 1: 7
    // gives 0.9258 and 8 gives 0.8660, while 9 would give 0.8165 and is raised to 0.85.
    for (const Case c : {Case{0, 1.0f}, Case{6, 1.0f}, Case{7, 0.9258f}, Case{8, 0.8660f}, Case{9, 0.85f},
                         Case{30, 0.85f}}) {
        for (uint32_t p = 1; p <= c.sounding; ++p) note(p);
        note(100);
        mute_all_but(100, c.sounding);
        EXPECT_NEAR(level_now(), UNIT * c.factor, UNIT * 0.0001f) << c.sounding;
        for (uint32_t p = 1; p <= c.sounding; ++p) engine->stop_player(p);
        engine->stop_player(100);
        // Covers the whole stop fade, so the next case starts with no voices left to count.
        render(2880);
        ASSERT_EQ(engine->voice_count(), 0u);
    }
}

TEST_F(EngineFixture, PlayerGainsAreClampedAndForgottenOnStop) {
    struct Case {
        float gain;
        float factor;
    };
    for (const Case c : {Case{5.0f, 2.0f}, Case{0.5f, 0.5f}, Case{-1.0f, 0.0f},
                         Case{std::numeric_limits<float>::quiet_NaN(), 0.0f}}) {
        engine->set_player_gain(7, c.gain);
        // The gain was set before this note, so it must be kept for voices that start later.
        note(7);
        EXPECT_NEAR(level_now(), UNIT * c.factor, 1e-7f) << c.gain;
        engine->stop_player(7);
        render(2880);
        ASSERT_EQ(engine->voice_count(), 0u);
        note(7);
        EXPECT_NEAR(level_now(), UNIT, 1e-7f) << "after stop_player";
        engine->stop_player(7);
        render(2880);
    }
}

TEST_F(EngineFixture, MasterVolumeScalesAndTheOutputIsLimited) {
    // Written after the engine was created, so the recording has to be found when the note is
    // played.
    dir.write("samples/loud/60.wav", constant_wav(32767, 1000));
    engine->note_on("loud", 60, 1.0f, 1, Hold::Off, 0.0f);
    engine->set_master_volume(0.5f);
    std::vector<float> out(64);
    // 32767 / 32768 is slightly below 1, hence the tolerance.
    EXPECT_NEAR(engine->render(out), 0.5f, 1e-4f);
    engine->set_master_volume(3.0f);
    // Exactly 1 shows that the output is limited and not the volume: a volume cut to 1 would give
    // 0.99997.
    EXPECT_EQ(engine->render(out), 1.0f);
    EXPECT_EQ(out[0], 1.0f);
    engine->set_master_volume(std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(engine->render(out), 0.0f);
    EXPECT_EQ(out[0], 0.0f);
}

TEST_F(EngineFixture, InstrumentVolumeScalesItsVoices) {
    note(1);
    const uint32_t theremin = 20;  // the first instrument after the built-in ones
    audio::INSTRUMENT_VOLUMES[theremin].store(0.25f);
    EXPECT_NEAR(level_now(), UNIT * 0.25f, 1e-7f);
    // The volumes are global, not part of the engine, so the value must be put back for later
    // tests in the same process.
    audio::INSTRUMENT_VOLUMES[theremin].store(1.0f);
}

}  // namespace
