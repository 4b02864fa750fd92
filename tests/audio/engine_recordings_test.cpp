#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <random>
#include <vector>

#include "audio/engine.h"
#include "audio_test_util.h"
#include "test_support.h"

namespace {

using audio::AudioEngine;
using audio::Hold;
using audio::Release;

std::shared_ptr<AudioEngine> built_in_engine(const std::filesystem::path& custom_root = {}) {
    return AudioEngine::create(
        std::make_shared<audio::InstrumentBank>(audio::EMBEDDED_SAMPLES, audio::INSTRUMENT_PARAMS, custom_root));
}

// The loudest sample of the next `frames` frames.
float peak_of(AudioEngine& engine, size_t frames) {
    std::vector<float> out(2 * 256);
    float peak = 0.0f;
    for (size_t done = 0; done < frames; done += 256) peak = std::max(peak, engine.render(out));
    return peak;
}

TEST(EngineRecordings, EveryBuiltInNoteStartsAVoiceAndSounds) {
    // Renders many buffers in a few milliseconds: only a decoder thread that
    // runs at once keeps the rings ahead, and Wine schedules it later.
    ZV_SKIP_ON_WINDOWS("races the decoder thread faster than real time");
    auto engine = built_in_engine();
    uint32_t player = 1;
    for (const auto& row : audio::EMBEDDED_SAMPLES) {
        const std::string name(row.instrument);
        engine->note_on(name, static_cast<uint32_t>(row.note), 1.0f, player, Hold::Off, 0.0f);
        ASSERT_EQ(engine->voice_count(), 1u) << name << " " << row.note;
        EXPECT_GT(peak_of(*engine, 4096), 0.001f) << name << " " << row.note;
        engine->note_off(name, static_cast<uint32_t>(row.note), Release::Fast, player);
        peak_of(*engine, 512);
        ASSERT_EQ(engine->voice_count(), 0u) << name << " " << row.note;
        ++player;
    }
}

TEST(EngineRecordings, StreamedVoiceEndsWithItsRecording) {
    // Renders many buffers in a few milliseconds: only a decoder thread that
    // runs at once keeps the rings ahead, and Wine schedules it later.
    ZV_SKIP_ON_WINDOWS("races the decoder thread faster than real time");
    auto engine = built_in_engine();
    engine->note_on("congaBongos", 60, 1.0f, 1, Hold::Off, 0.0f);  // 0.6 s
    size_t frames = 0;
    std::vector<float> out(2 * 256);
    while (engine->voice_count() > 0 && frames < 48000 * 5) {
        engine->render(out);
        frames += 256;
    }
    EXPECT_EQ(engine->voice_count(), 0u);
    EXPECT_GE(frames, 48000u * 6 / 10 - 1000);
}

TEST(EngineRecordings, CustomOggOpusFilePlaysAndABrokenOneStartsNoVoice) {
    // Renders many buffers in a few milliseconds: only a decoder thread that
    // runs at once keeps the rings ahead, and Wine schedules it later.
    ZV_SKIP_ON_WINDOWS("races the decoder thread faster than real time");
    audio_test::TempDir dir;
    dir.write("samples/theremin/60.opus", audio_test::read_fixture("engine/short.opus"));
    dir.write("samples/theremin/61.opus", audio_test::read_fixture("wav/mono.wav"));
    auto engine = built_in_engine(dir.path() / "samples");
    engine->note_on("theremin", 61, 1.0f, 1, Hold::Off, 0.0f);
    EXPECT_EQ(engine->voice_count(), 0u);
    engine->note_on("theremin", 60, 1.0f, 1, Hold::Off, 0.0f);
    EXPECT_EQ(engine->voice_count(), 1u);
    EXPECT_GT(peak_of(*engine, 2048), 0.1f);
    peak_of(*engine, 4096);
    EXPECT_EQ(engine->voice_count(), 0u);
}

TEST(EngineRecordings, ReverbSendBuildsTheConvolverWhichGoesAfterASecondOfSilence) {
    auto engine = built_in_engine();
    EXPECT_FALSE(engine->reverb_active());
    std::vector<float> out(2 * 256);
    engine->note_on("piano", 60, 1.0f, 1, Hold::Off, 0.5f);
    EXPECT_TRUE(engine->reverb_active());
    engine->note_off("piano", 60, Release::Fast, 1);
    for (int i = 0; i < 2; ++i) engine->render(out);
    EXPECT_EQ(engine->voice_count(), 0u);
    // The hall tail keeps it alive for a while, then a second of quiet frees it.
    size_t frames = 0;
    while (engine->reverb_active() && frames < 48000 * 10) {
        engine->render(out);
        frames += 256;
    }
    EXPECT_FALSE(engine->reverb_active());
    EXPECT_GT(frames, 48000u);
}

// Note starts and stops from several threads against a render loop, with the
// decoder thread streaming the built-in recordings.
TEST(EngineThreads, NotesFromManyThreadsAgainstARenderLoop) {
    auto engine = built_in_engine();
    std::atomic<bool> done{false};
    std::atomic<uint64_t> renders{0};
    std::vector<util::Thread> threads;
    auto renderer = util::Thread::start({"zv-render", 256 * 1024, util::ThreadPriority::Normal}, [&] {
        std::vector<float> out(2 * 144);
        while (!done.load()) {
            engine->render(out);
            renders.fetch_add(1);
        }
    });
    ASSERT_TRUE(renderer) << renderer.error();
    for (uint32_t t = 0; t < 3; ++t) {
        auto thread = util::Thread::start({"zv-notes", 256 * 1024, util::ThreadPriority::Normal}, [&, t] {
            std::mt19937 random(t);
            const char* names[] = {"piano", "harp", "organ", "Kalimba", "cajon"};
            for (int i = 0; i < 150; ++i) {
                const uint32_t player = 1 + t * 4 + random() % 4;
                const char* name = names[random() % 5];
                const uint32_t note = 60 + random() % 8;
                engine->note_on(name, note, static_cast<float>(random() % 100) / 100.0f, player,
                                random() % 5 == 0 ? Hold::On : Hold::Off, random() % 7 == 0 ? 0.3f : 0.0f);
                engine->note_off(name, 60 + random() % 8, random() % 2 ? Release::Fast : Release::Slow, player);
                if (random() % 20 == 0) engine->stop_player(player);
                if (random() % 10 == 0) engine->set_player_gain(player, 0.5f);
                (void)engine->voice_count();
            }
        });
        ASSERT_TRUE(thread) << thread.error();
        threads.push_back(std::move(thread.value()));
    }
    for (auto& thread : threads) thread.join();
    done.store(true);
    renderer->join();
    EXPECT_GT(renders.load(), 0u);
    EXPECT_LE(engine->voice_count(), AudioEngine::MAX_VOICES);
}

}  // namespace
