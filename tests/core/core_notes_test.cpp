// The notes that reach the core from outside the capture: the user's own
// MIDI notes through monitor sound, and room members' notes from the relay.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/core_rig.h"
#include "game/messages.h"

namespace {

using core_test::CoreRig;

constexpr uint32_t OWN_ID = 7;

// A rig listening, whose sound device never asks for sound: the test renders
// the mix itself, so voices advance only as far as it says.
class Listening {
public:
    explicit Listening(bool own_known = true) {
        {
            auto guard = rig.output->lock();
            rig.output->signals = false;
        }
        auto started = rig.core->start_listening({1.0f, audio::OutputMode::Shared, 10});
        EXPECT_TRUE(started) << started.error();
        player = rig.core->player();
        engine = rig.core->audio_engine();
        if (own_known) set_own(OWN_ID, "organ");
        rig.core->log()->clear();
    }
    ~Listening() { rig.core->stop_listening(); }

    // The own id is taken when seen twice in a row.
    void set_own(uint32_t id, const char* instrument) {
        player->set_own_id(id);
        player->set_own_id(id);
        player->touch_player(id, instrument);
    }

    void render_seconds(double seconds) {
        std::vector<float> buffer(960);
        for (double done = 0; done < seconds; done += 480.0 / 48000.0) engine->render(buffer);
    }

    // On and Off events of one player since the last call.
    std::vector<player::Event> events_of(uint32_t id) {
        std::vector<player::Event> out;
        for (auto& e : rig.core->log()->take_batch(player::EventLog::CAPACITY)) {
            if (e.player == id) out.push_back(std::move(e));
        }
        return out;
    }

    CoreRig rig;
    std::shared_ptr<player::Player> player;
    std::shared_ptr<audio::AudioEngine> engine;
};

midi::LocalNoteEvent key(uint32_t note, bool on, bool practice = false) {
    return {1, note, on ? 0.5f : 0.0f, static_cast<uint8_t>(on), static_cast<uint8_t>(practice)};
}

TEST(CoreMonitor, SwitchingOffReleasesEachNoteUnderTheIdItStartedUnder) {
    // Practice notes sound before the own id is known, under id 0; the id
    // found meanwhile must not take their release.
    Listening l(false);
    core::Core& core = *l.rig.core;
    const auto sink = core::Core::monitor_sink(l.rig.core);
    core.set_monitor(true);
    sink(key(60, true, true));
    sink(key(62, true, true));
    l.set_own(OWN_ID, "organ");
    sink(key(64, true));
    const auto notes = core.monitor_notes();
    ASSERT_EQ(notes.size(), 3u);
    EXPECT_EQ(notes.at(60).player, 0u);
    EXPECT_EQ(*notes.at(62).instrument, "piano");
    EXPECT_EQ(notes.at(64).player, OWN_ID);
    EXPECT_EQ(*notes.at(64).instrument, "organ");
    EXPECT_EQ(l.engine->voice_count(), 3u);

    core.set_monitor(false);
    EXPECT_TRUE(core.monitor_notes().empty());
    // Past the piano's release time, short of its recording's length: a
    // release under another id would leave the piano notes sounding.
    l.render_seconds(2.2);
    EXPECT_EQ(l.engine->voice_count(), 0u);
}

TEST(CoreMonitor, WhatSoundsAndUnderWhichInstrument) {
    Listening l;
    core::Core& core = *l.rig.core;
    const auto sink = core::Core::monitor_sink(l.rig.core);

    sink(key(60, true));
    EXPECT_EQ(l.engine->voice_count(), 0u) << "monitor sound off";

    core.set_monitor(true);
    sink(key(60, true, true));
    ASSERT_EQ(core.monitor_notes().size(), 1u);
    EXPECT_EQ(*core.monitor_notes().at(60).instrument, "piano") << "practice plays piano";
    sink(key(60, false, true));
    EXPECT_TRUE(core.monitor_notes().empty());

    // A release that did not send the key-up leaves the note sounding.
    sink(key(62, true));
    sink({0, 62, 0.0f, 0, 0});
    EXPECT_EQ(core.monitor_notes().size(), 1u);
    sink(key(62, false));

    // A note that pressed no key does not sound.
    const size_t voices = l.engine->voice_count();
    sink({0, 65, 0.5f, 1, 0});
    EXPECT_EQ(l.engine->voice_count(), voices);

    // An own instrument that is only a placeholder sounds nothing.
    l.set_own(OWN_ID, "type 99");
    sink(key(67, true));
    EXPECT_FALSE(core.monitor_notes().contains(67));
}

TEST(CoreMonitor, FullPianoHoldsTheNoteAfterItsRelease) {
    for (const bool full_piano : {false, true}) {
        SCOPED_TRACE(full_piano);
        Listening l;
        core::Core& core = *l.rig.core;
        l.set_own(OWN_ID, "Piano");  // names compare without regard to case
        core.set_monitor_full_piano(full_piano);
        core.set_monitor(true);
        core.on_local_note(key(60, true));
        core.on_local_note(key(60, false));
        // Past the piano's release time, short of its recording's length.
        l.render_seconds(2.2);
        EXPECT_EQ(l.engine->voice_count(), full_piano ? 1u : 0u);
    }
}

TEST(CoreMonitor, WithoutAnEngineNothingSounds) {
    CoreRig rig;
    rig.core->set_monitor(true);
    rig.core->on_local_note(key(60, true, true));
    EXPECT_TRUE(rig.core->monitor_notes().empty());
    rig.core->set_monitor(false);
}

TEST(CoreRoomNotes, OnlyRecentlySeenMembersOtherThanTheUserPlay) {
    Listening l;
    const auto sink = core::Core::note_sink(l.rig.core);
    struct Case {
        const char* name;
        uint32_t id;
        bool seen;          // in the table before the note
        uint64_t age;       // ms since it was last seen
        bool plays;
    };
    const Case cases[] = {
        {"seen 44 999 ms ago", 101, true, 44999, true},
        {"seen 45 000 ms ago", 102, true, 45000, false},
        {"seen just now", 103, true, 0, true},
        {"never seen", 104, false, 0, false},
        {"the user's own id", OWN_ID, true, 0, false},
        {"id 0", 0, true, 0, false},
    };
    uint64_t now = 2000000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        now += 100000;
        l.rig.set_now(now - c.age);
        if (c.seen) l.player->touch_player(c.id, "harp");
        l.rig.set_now(now);
        const uint64_t notes = l.player->counters().notes.load();
        const size_t voices = l.engine->voice_count();
        sink(c.id, "harp", 60, true);
        EXPECT_EQ(l.player->counters().notes.load() - notes, c.plays ? 1u : 0u);
        EXPECT_EQ(l.engine->voice_count() - voices, c.plays ? 1u : 0u);
        sink(c.id, "harp", 60, false);
        const auto events = l.events_of(c.id);
        if (c.plays) {
            ASSERT_EQ(events.size(), 2u);
            EXPECT_EQ(events[0].kind, player::EventKind::On);
            EXPECT_EQ(events[0].note, 60u);
            EXPECT_EQ(events[0].key, 0);
            EXPECT_EQ(*events[0].instrument, "harp");
            EXPECT_EQ(events[1].kind, player::EventKind::Off);
        } else if (c.id != 0 && c.id != OWN_ID) {
            EXPECT_TRUE(events.empty());
        }
    }
}

TEST(CoreRoomNotes, TheSameNoteWithin150msIsDropped) {
    Listening l;
    const auto sink = core::Core::note_sink(l.rig.core);
    const uint32_t id = 300;
    uint64_t now = 3000000;
    l.rig.set_now(now);
    l.player->touch_player(id, "piano");
    auto played = [&](uint64_t at, uint32_t note) {
        l.rig.set_now(at);
        const uint64_t before = l.player->counters().notes.load();
        sink(id, "piano", note, true);
        return l.player->counters().notes.load() != before;
    };
    EXPECT_TRUE(played(now, 60));
    EXPECT_FALSE(played(now + 149, 60));
    EXPECT_TRUE(played(now + 149, 62)) << "another note is no repeat";
    EXPECT_TRUE(played(now + 150, 60));

    // A note the capture heard a moment ago is not played again from the
    // relay: piano is type 1 and its key -7579 plays note 60.
    now += 10000;
    l.rig.set_now(now);
    const uint64_t before = l.player->counters().notes.load();
    l.player->handle_note_event({{-7579}, {}, id, 1}, 1);
    ASSERT_EQ(l.player->counters().notes.load(), before + 1);
    EXPECT_FALSE(played(now + 100, 60));
    EXPECT_TRUE(played(now + 160, 60));
}

TEST(CoreRoomNotes, ALeavingMemberStopsSounding) {
    Listening l;
    l.player->touch_player(400, "organ");
    core::Core::note_sink(l.rig.core)(400, "organ", 60, true);
    ASSERT_EQ(l.engine->voice_count(), 1u);
    core::Core::release_sink(l.rig.core)(400);
    l.render_seconds(0.2);
    EXPECT_EQ(l.engine->voice_count(), 0u);
    EXPECT_EQ(core::Core::game_id_provider(l.rig.core)(), OWN_ID);
}

TEST(CoreRoomNotes, WithoutAPlayerNothingHappens) {
    CoreRig rig;
    core::Core::note_sink(rig.core)(5, "piano", 60, true);
    core::Core::release_sink(rig.core)(5);
    EXPECT_EQ(core::Core::game_id_provider(rig.core)(), std::nullopt);
    EXPECT_EQ(rig.core->log()->size(), 0u);
}

}  // namespace
