// The player table driving the real engine: a decoded game note starts a
// voice that renders, and its release lets the voice end.

#include <gtest/gtest.h>

#include <vector>

#include "audio/engine.h"
#include "game/player_harness.h"

namespace {

TEST(EnginePlayer, GameNoteSoundsThroughTheEngine) {
    auto engine = audio::AudioEngine::create();
    auto mapping = std::make_shared<const player::Mapping>(player::Mapping::parse(player::Mapping::default_text()));
    auto log = std::make_shared<player::EventLog>();
    uint64_t now = 1'000'000;
    player::PlayerEnv env;
    env.clock = [&now] { return now; };
    auto p = player::Player::create(mapping, engine, log, {}, env);
    protocol::PlayerSink sink(p);

    // Piano (type 1), game key -11419 is MIDI 48.
    const auto down = player_test::note_body(4242, {-11419}, {});
    sink.on_message(protocol::MSG_NOTE, down, 1);
    EXPECT_EQ(engine->voice_count(), 1u);

    std::vector<float> buffer(9600);
    EXPECT_GT(engine->render(buffer), 0.001f);

    now += 50;
    const auto up = player_test::note_body(4242, {}, {-11419});
    sink.on_message(protocol::MSG_NOTE, up, 1);
    for (int i = 0; i < 40 && engine->voice_count() > 0; ++i) engine->render(buffer);
    EXPECT_EQ(engine->voice_count(), 0u);
}

}  // namespace
