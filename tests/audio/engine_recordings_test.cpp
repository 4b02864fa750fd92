#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "audio/engine.h"
#include "audio/audio_test_util.h"

namespace {

using audio::AudioEngine;
using audio::Hold;
using audio::Release;

std::shared_ptr<AudioEngine> built_in_engine(const std::filesystem::path& custom_root = {}) {
    return AudioEngine::create(
        std::make_shared<audio::InstrumentBank>(audio::EMBEDDED_SAMPLES, audio::INSTRUMENT_PARAMS, custom_root));
}

// Renders one 256-frame buffer the way a device would see it: these tests
// render far faster than real time, so when a streamed voice ran dry (an
// underrun) the decoder thread is given a moment and the buffer does not
// count. A ring that ran dry resumes where it stopped, so nothing is skipped.
bool render_counted(AudioEngine& engine, std::vector<float>& out, float& peak) {
    const uint64_t underruns = audio::UNDERRUN_COUNT.load();
    peak = std::max(peak, engine.render(out));
    if (audio::UNDERRUN_COUNT.load() == underruns) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return false;
}

// The loudest sample of the next `frames` frames that the decoder kept up with.
float peak_of(AudioEngine& engine, size_t frames) {
    std::vector<float> out(2 * 256);
    float peak = 0.0f;
    for (size_t done = 0, tries = 0; done < frames && tries < 2000; ++tries) {
        if (render_counted(engine, out, peak)) done += 256;
    }
    return peak;
}

TEST(EngineRecordings, EveryBuiltInNoteStartsAVoiceAndSounds) {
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
    auto engine = built_in_engine();
    engine->note_on("congaBongos", 60, 1.0f, 1, Hold::Off, 0.0f);  // 0.6 s
    size_t frames = 0;
    std::vector<float> out(2 * 256);
    float peak = 0.0f;
    for (size_t tries = 0; engine->voice_count() > 0 && frames < 48000 * 5 && tries < 5000; ++tries) {
        if (render_counted(*engine, out, peak)) frames += 256;
    }
    EXPECT_EQ(engine->voice_count(), 0u);
    EXPECT_GE(frames, 48000u * 6 / 10 - 1000);
}

TEST(EngineRecordings, CustomOggOpusFilePlaysAndABrokenOneStartsNoVoice) {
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

// If the decoder thread could not start, nothing would drain queued jobs or
// top up rings: each streamed note plays what its start decoded, then ends,
// and nothing piles up however many notes come.
TEST(EngineRecordings, WithoutADecoderThreadNotesPlayWhatTheirStartDecodedAndEnd) {
    const audio::DecoderThreadStart no_thread = [](util::ThreadOptions, std::function<void()>) -> util::Result<util::Thread> {
        return util::make_error("no thread for you");
    };
    auto engine = AudioEngine::create(
        std::make_shared<audio::InstrumentBank>(audio::EMBEDDED_SAMPLES, audio::INSTRUMENT_PARAMS, ""), no_thread);
    ASSERT_FALSE(engine->has_decoder_thread());
    const uint64_t underruns = audio::UNDERRUN_COUNT.load();

    engine->note_on("organ", 60, 1.0f, 1, Hold::Off, 0.0f);  // a long, steady recording
    std::vector<float> out(2 * 256);
    size_t frames = 0;
    float late_peak = 0.0f;  // beyond the first packet
    while (engine->voice_count() > 0 && frames < 48000) {
        const float peak = engine->render(out);
        if (frames >= 2048) late_peak = std::max(late_peak, peak);
        frames += 256;
    }
    EXPECT_EQ(engine->voice_count(), 0u);
    EXPECT_GE(frames, audio::VoiceRing::CAPACITY / 2) << "the voice plays a whole ring";
    EXPECT_LE(frames, audio::VoiceRing::CAPACITY / 2 + 512);
    EXPECT_GT(late_peak, 0.01f);
    EXPECT_EQ(audio::UNDERRUN_COUNT.load(), underruns) << "an ended voice is no underrun";

    for (uint32_t i = 0; i < 1000; ++i) engine->note_on("piano", 48 + i % 37, 1.0f, 1 + i % 50, Hold::Off, 0.0f);
    EXPECT_EQ(engine->queued_decoder_jobs(), 0u);
    EXPECT_LE(engine->voice_count(), AudioEngine::MAX_VOICES);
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
