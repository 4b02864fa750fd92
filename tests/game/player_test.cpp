// Scripted sequences of messages through the PlayerSink into a Player, each
// checked for its counters, events, engine calls and relay calls.

#include <gtest/gtest.h>

#include "game/player_harness.h"

namespace {

using namespace player_test;
using protocol::MSG_NOTE;
using protocol::MSG_OWN_NOTE;
using protocol::MSG_SCENE;

constexpr uint32_t P = 4242;  // a player nearby

struct Step {
    uint64_t at;  // ms after T0
    uint32_t flow;
    uint16_t id;
    Bytes body;
};

struct Script {
    const char* name;
    std::vector<Step> steps;
    // counters: events, notes, skipped, scenes
    std::array<uint64_t, 4> counters;
    std::vector<std::string> events;
    std::vector<std::string> engine;
    std::optional<uint32_t> own_id = std::nullopt;
    std::vector<std::string> relayed = {};
    bool monitor = false;
    bool relay_sink = true;
    std::vector<uint32_t> room = {};
};

Step note(uint64_t at, uint32_t flow, std::vector<int32_t> down, std::vector<int32_t> up = {}, uint32_t player = P,
          int32_t type = 1) {
    return {at, flow, MSG_NOTE, note_body(player, std::move(down), std::move(up), type)};
}
Step own(uint64_t at, uint32_t player) { return {at, 1, MSG_OWN_NOTE, own_note_body(player)}; }

const std::string ON48 = "On piano p4242 k-11419 n48";
const std::string OFF48 = "Off piano p4242 k-11419 n48";
const std::string ON49 = "On piano p4242 k28571 n49";
const std::string SND48 = "on piano 48 p4242 v1.0 hold0 send0.0";
const std::string REL48 = "off piano 48 p4242";
const std::string SND49 = "on piano 49 p4242 v1.0 hold0 send0.0";

std::vector<Script> scripts() {
    const Bytes embedded48 = marked(MSG_NOTE, note_body(P, {-11419}, {}));
    const Bytes embedded49 = marked(MSG_NOTE, note_body(P, {28571}, {}));
    Bytes cut_inside_keys_up = note_body(P, {1}, {2, 3});
    cut_inside_keys_up.resize(cut_inside_keys_up.size() - 2);
    return {
        {"plays and releases", {note(0, 1, {-11419}), note(300, 1, {}, {-11419})}, {2, 1, 0, 0},
         {ON48, OFF48}, {SND48, REL48}},
        {"key-up of a key not held does nothing", {note(0, 1, {}, {-11419})}, {1, 0, 0, 0}, {}, {}},
        {"copy on another flow within 100 ms is dropped",
         {note(0, 1, {-11419}), note(50, 2, {-11419}), note(99, 2, {-11419})}, {3, 1, 0, 0}, {ON48}, {SND48}},
        {"copy on another flow at 100 ms passes and its key is held",
         {note(0, 1, {-11419}), note(100, 2, {-11419})}, {2, 1, 1, 0}, {ON48}, {SND48}},
        {"copy on the same flow within 20 ms is dropped",
         {note(0, 1, {-11419, 28571}), note(10, 1, {-11419, 28571}), note(19, 1, {28571, -11419})},
         {3, 2, 0, 0}, {ON48, ON49}, {SND48, SND49}},
        {"copy on the same flow at 20 and 50 ms passes; held keys are skipped",
         {note(0, 1, {-11419, 28571}), note(20, 1, {-11419, 28571}), note(70, 1, {28571, -11419})},
         {3, 2, 4, 0}, {ON48, ON49}, {SND48, SND49}},
        {"one key pressed, then released within 20 ms is no copy",
         {note(0, 1, {-11419}), note(5, 1, {}, {-11419})}, {2, 1, 0, 0}, {ON48, OFF48}, {SND48, REL48}},
        {"the same keys split otherwise between pressed and released are no copy",
         {note(0, 1, {-11419}, {28571}), note(5, 1, {-11419, 28571})}, {2, 2, 1, 0}, {ON48, ON49}, {SND48, SND49}},
        {"a dropped copy does not refresh the stored time",
         {note(0, 1, {-11419}), note(15, 1, {-11419}), note(25, 1, {-11419})}, {3, 1, 1, 0}, {ON48}, {SND48}},
        {"a key released twice is released once",
         {note(0, 1, {-11419}), note(30, 1, {}, {-11419}), note(60, 1, {}, {-11419})}, {3, 1, 0, 0}, {ON48, OFF48},
         {SND48, REL48}},
        {"held key repeated at 9999 ms is skipped", {note(0, 1, {-11419}), note(9999, 1, {-11419})},
         {2, 1, 1, 0}, {ON48}, {SND48}},
        {"held key repeated at 10000 ms plays again", {note(0, 1, {-11419}), note(10000, 1, {-11419})},
         {2, 2, 0, 0}, {ON48, ON48}, {SND48, SND48}},
        {"released key plays again at once",
         {note(0, 1, {-11419}), note(30, 1, {}, {-11419}), note(60, 1, {-11419})}, {3, 2, 0, 0},
         {ON48, OFF48, ON48}, {SND48, REL48, SND48}},
        {"unknown instrument type warns once and sounds nothing",
         {note(0, 1, {-11419}, {}, P, 99), note(500, 1, {28571}, {}, P, 99), note(900, 1, {}, {-11419}, P, 99)},
         {3, 0, 0, 0}, {"Warn - p0 k0 n- \"instrument_type=99 is not in mapping.json yet\""}, {}},
        {"unmapped key warns once per instrument and key; low keys stand for themselves",
         {note(0, 1, {5000, 60}), note(100, 1, {}, {5000, 60}), note(200, 1, {5000}),
          note(300, 1, {5000}, {}, P, 6)},
         {4, 1, 0, 0},
         {"Warn piano p0 k5000 n- \"Key 5000 has no note in the mapping yet\"", "On piano p4242 k60 n60",
          "Off piano p4242 k60 n60", "Warn harp p0 k5000 n- \"Key 5000 has no note in the mapping yet\""},
         {"on piano 60 p4242 v1.0 hold0 send0.0", "off piano 60 p4242"}},
        {"a mapped note above 127 is listed but never sounded",
         {note(0, 1, {1000}), note(100, 1, {}, {1000})}, {2, 1, 0, 0},
         {"On piano p4242 k1000 n200", "Off piano p4242 k1000 n200"}, {}},
        {"malformed note message warns each time",
         {{0, 1, MSG_NOTE, {}}, {10, 1, MSG_NOTE, cut_inside_keys_up}},
         {0, 0, 0, 0}, {"Warn - p0 k0 n- \"Malformed note packet\"", "Warn - p0 k0 n- \"Malformed note packet\""}, {}},
        {"own id: 9, 7, 9 after 7 keep 7", {own(0, 7), own(1, 9), own(2, 7), own(3, 9)}, {0, 0, 0, 0},
         {"Info - p0 k0 n- \"Detected our own ID: 7\""}, {}, 7},
        {"own id: a second 9 in a row switches", {own(0, 7), own(1, 9), own(2, 7), own(3, 9), own(4, 9)},
         {0, 0, 0, 0}, {"Info - p0 k0 n- \"Detected our own ID: 7\"", "Info - p0 k0 n- \"Detected our own ID: 9\""},
         {"stop p7"}, 9},
        {"own id 0 is never learned", {own(0, 0), {1, 1, MSG_OWN_NOTE, Bytes{}}}, {0, 0, 0, 0}, {}, {}},
        {"room member heard 44999 ms ago is left to the relay", {note(0, 1, {-11419}), note(44999, 1, {28571})},
         {2, 1, 0, 0}, {ON48}, {SND48}, std::nullopt, {}, false, true, {P}},
        {"room member heard 45000 ms ago is played", {note(0, 1, {-11419}), note(45000, 1, {28571})},
         {2, 2, 0, 0}, {ON48, ON49}, {SND48, SND49}, std::nullopt, {}, false, true, {P}},
        {"own notes with monitor off are played even as a room member",
         {own(0, P), note(10, 1, {-11419}), note(20, 1, {28571})}, {2, 2, 0, 0},
         {"Info - p0 k0 n- \"Detected our own ID: 4242\"", ON48, ON49}, {SND48, SND49}, P, {}, false, true, {P}},
        {"own notes with monitor on go to the relay only",
         {own(0, P), note(10, 1, {-11419}), note(20, 1, {}, {-11419}), note(30, 1, {5000})}, {3, 0, 0, 0},
         {"Info - p0 k0 n- \"Detected our own ID: 4242\"",
          "Warn piano p0 k5000 n- \"Key 5000 has no note in the mapping yet\""},
         {}, P, {"relay piano 48 on", "relay piano 48 off"}, true},
        {"own notes with monitor on and no relay sink are dropped",
         {own(0, P), note(10, 1, {-11419}), note(20, 1, {5000})}, {2, 0, 0, 0},
         {"Info - p0 k0 n- \"Detected our own ID: 4242\""}, {}, P, {}, true, false},
        {"monitor on leaves other players alone", {own(0, 7), note(10, 1, {-11419})}, {1, 1, 0, 0},
         {"Info - p0 k0 n- \"Detected our own ID: 7\"", ON48}, {SND48}, 7, {}, true},
        {"scene: own note and two back-to-back notes",
         {{0, 3, MSG_SCENE,
           scene_body(cat({{0x32, 0x94, 0xFF}, marked(MSG_OWN_NOTE, own_note_body(0)),
                           marked(MSG_OWN_NOTE, own_note_body(77, 1, 65)), marked(MSG_OWN_NOTE, own_note_body(7)),
                           marked(MSG_OWN_NOTE, own_note_body(8))}),
                      cat({{0x41, 0x35, 0x41}, embedded48, embedded49}), {})}},
         {2, 2, 0, 1}, {"Info - p0 k0 n- \"Detected our own ID: 7\"", ON48, ON49}, {SND48, SND49}, 7},
        {"scene: empty body is not counted; L1 = 0 is", {{0, 1, MSG_SCENE, {}}, {1, 1, MSG_SCENE, {0, 0, 0, 0, 0, 0}},
                                                         {2, 1, MSG_SCENE, {0, 0, 9, 1}}},
         {0, 0, 0, 1}, {}, {}},
        {"scene: a broken scene scans nothing",
         {{0, 1, MSG_SCENE, cat({{0, 0, 0, 0}, {static_cast<uint8_t>(embedded48.size() + 2)}, embedded48})}},
         {0, 0, 0, 0}, {}, {}},
        {"other message: embedded notes are found; bare own note markers are too",
         {{0, 1, 0x1234, cat({{9, 9}, marked(MSG_OWN_NOTE, own_note_body(55)), embedded48})}}, {1, 1, 0, 0},
         {"Info - p0 k0 n- \"Detected our own ID: 55\"", ON48}, {SND48}, 55},
        {"embedded notes of unknown or implausible types are skipped",
         {{0, 1, 0x1234,
           cat({marked(MSG_NOTE, note_body(P, {1}, {}, 99)), marked(MSG_NOTE, note_body(P, {2}, {}, -1001)),
                marked(MSG_NOTE, note_body(P, {3}, {}, 100001)), marked(MSG_NOTE, note_body(P, {4}, {}, -1000)),
                marked(MSG_NOTE, note_body(P, {5}, {}, 100000))})}},
         {2, 2, 0, 0}, {"On lyre p4242 k4 n4", "On cello p4242 k5 n5"},
         {"on lyre 4 p4242 v1.0 hold0 send0.0", "on cello 5 p4242 v1.0 hold0 send0.0"}},
        {"65 keys: refused by the scan, taken directly",
         {{0, 1, 0x1234, marked(MSG_NOTE, note_body(P, std::vector<int32_t>(65, 200), {}))},
          {1, 1, MSG_NOTE, note_body(P, std::vector<int32_t>(65, 200), {})}},
         {1, 0, 0, 0}, {"Warn piano p0 k200 n- \"Key 200 has no note in the mapping yet\""}, {}},
        {"unknown type: skipped by the scan, warned directly",
         {{0, 1, 0x1234, marked(MSG_NOTE, note_body(P, {1}, {}, 99))}, {1, 1, MSG_NOTE, note_body(P, {1}, {}, 99)}},
         {1, 0, 0, 0}, {"Warn - p0 k0 n- \"instrument_type=99 is not in mapping.json yet\""}, {}},
    };
}

TEST(PlayerScript, CountersEventsAndCalls) {
    for (const Script& s : scripts()) {
        SCOPED_TRACE(s.name);
        Harness h(s.relay_sink);
        h.p->set_monitor_flag(s.monitor);
        h.p->set_monitor(s.monitor);
        if (!s.room.empty()) {
            std::unordered_map<uint32_t, std::optional<int32_t>> peers;
            for (uint32_t id : s.room) peers[id] = 30;
            h.p->set_room_peers(peers);
        }
        protocol::PlayerSink sink(h.p);
        for (const Step& step : s.steps) {
            h.now = T0 + step.at;
            sink.on_message(step.id, step.body, step.flow);
        }
        const auto& c = h.p->counters();
        EXPECT_EQ((std::array<uint64_t, 4>{c.events.load(), c.notes.load(), c.skipped.load(), c.scenes.load()}),
                  s.counters);
        EXPECT_EQ(drain(*h.log), s.events);
        EXPECT_EQ(h.out->calls(), s.engine);
        EXPECT_EQ(h.p->own_id(), s.own_id);
        EXPECT_EQ(h.relay_calls(), s.relayed);
    }
}

TEST(PlayerScript, BlobsAreScannedForNotesOnly) {
    Harness h;
    protocol::PlayerSink sink(h.p);
    sink.on_blob(cat({marked(MSG_OWN_NOTE, own_note_body(9)), marked(MSG_NOTE, note_body(P, {-11419}, {}))}), 1);
    EXPECT_EQ(drain(*h.log), std::vector<std::string>{ON48});
    EXPECT_FALSE(h.p->own_id());
}

TEST(PlayerScript, EventsCarryTheTimeOfDay) {
    player::set_time_of_day_clock([] { return 12345u; });
    Harness h;
    h.p->handle_note_event({{-11419}, {}, P, 1}, 1);
    player::set_time_of_day_clock(nullptr);
    auto events = h.log->take_batch(10);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].time, 12345u);
}

TEST(PlayerScript, TextsInThai) {
    auto mapping = std::make_shared<const player::Mapping>(player::Mapping::parse(TEST_MAPPING));
    auto log = std::make_shared<player::EventLog>();
    player::PlayerEnv env;
    env.clock = [] { return T0; };
    auto p = player::Player::create(mapping, nullptr, log, nullptr, env);
    p->handle_note_event({{1}, {}, P, 99}, 1);
    p->set_own_id(5);
    protocol::dispatch_message(*p, MSG_NOTE, {}, 1);
    EXPECT_EQ(drain(*log), (std::vector<std::string>{"Warn - p0 k0 n- \"instrument_type=99 ยังไม่มีใน mapping.json\"",
                                                     "Info - p0 k0 n- \"ตรวจพบไอดีของเราเอง: 5\"",
                                                     "Warn - p0 k0 n- \"แพ็กเก็ตโน้ตเสียรูป\""}));
}

// Crafted traffic that names ever new instrument types and unmapped keys:
// each set of warnings given stops at its cap, and past it nothing more is
// logged; the warnings already given stay given.
TEST(PlayerScript, OnceOnlyWarningsStopAtTheirCap) {
    constexpr size_t CAP = 4096;
    constexpr size_t BEYOND = 600;
    Harness h;
    protocol::PlayerSink sink(h.p);
    std::map<std::string, size_t> warnings;  // by text up to its number
    auto send = [&](const Bytes& body) {
        h.now += 200;  // never a copy, never a held key
        sink.on_message(MSG_NOTE, body, 1);
        for (const auto& e : h.log->take_batch(SIZE_MAX)) {
            if (e.kind == player::EventKind::Warn) ++warnings[e.text->substr(0, e.text->find_first_of("=0123456789"))];
        }
    };

    for (int32_t type = 1000; type < static_cast<int32_t>(1000 + CAP + BEYOND); ++type) send(note_body(P, {1}, {}, type));
    send(note_body(P, {1}, {}, 1000));
    // Unmapped piano keys, 64 to a message.
    for (int32_t first = 5000; first < static_cast<int32_t>(5000 + CAP + BEYOND); first += 64) {
        std::vector<int32_t> keys;
        for (int32_t k = first; k < first + 64; ++k) keys.push_back(k);
        send(note_body(P, keys, {}));
    }
    send(note_body(P, {5000}, {}));

    EXPECT_EQ(warnings, (std::map<std::string, size_t>{{"instrument_type", CAP}, {"Key ", CAP}}));
    auto lock = h.p->lock();
    EXPECT_EQ(lock.state().warned_types.size(), CAP);
    EXPECT_EQ(lock.state().warned_keys.size(), CAP);
}

TEST(PlayerScript, PurgeForgetsOldCopiesAndEmptyGroups) {
    Harness h;
    auto sink = protocol::PlayerSink(h.p);
    const Bytes down = note_body(P, {-11419}, {});
    sink.on_message(MSG_NOTE, down, 1);
    h.now = T0 + 10;
    sink.on_message(MSG_NOTE, note_body(P, {}, {-11419}), 1);
    // The purge runs at most every 5 s; after it the copy on another flow at
    // 60 ms would still be a duplicate if its entry had survived.
    h.now = T0 + 5011;
    sink.on_message(MSG_NOTE, note_body(P, {28571}, {}), 1);
    h.now = T0 + 5050;
    sink.on_message(MSG_NOTE, down, 2);
    EXPECT_EQ(h.p->counters().notes.load(), 3u);
    auto lock = h.p->lock();
    EXPECT_EQ(lock.state().dedup.size(), 2u) << "old entries purged";
}

}  // namespace
