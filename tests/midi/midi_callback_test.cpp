// MIDI message sequences through the callback: the keystrokes typed, the
// notes handed to the monitor sink and the status left behind.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "midi/midi_callback.h"
#include "midi/router.h"
#include "midi/scan_codes.h"
#include "midi_fakes.h"

// The cases name only the switches that differ from the defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace midi {
void PrintTo(const LocalNoteEvent& e, std::ostream* os) {
    *os << "{sounding " << e.sounding << ", note " << e.game_note << ", velocity " << e.velocity
        << (e.on ? ", on" : ", off") << (e.practice ? ", practice}" : "}");
}
}  // namespace midi

namespace {

using midi::KeyLayout;
using midi::LocalNoteEvent;
using midi::MidiStatus;
using namespace midi_test;

constexpr uint8_t Q = 0x10, W = 0x11, E = 0x12, COMMA = 0x33;

LocalNoteEvent on_event(uint32_t sounding, uint32_t game_note, int velocity, uint8_t practice = 0) {
    return {sounding, game_note, static_cast<float>(velocity) / 127.0f, 1, practice};
}
LocalNoteEvent off_event(uint32_t sounding, uint32_t game_note, uint8_t practice = 0) {
    return {sounding, game_note, 0.0f, 0, practice};
}

struct Setup {
    KeyLayout layout = KeyLayout::Other;
    bool in_front = true;
    bool not_running = false;
    bool forward = true;
    bool nearest = true;
    void (*extra)(midi::MidiRouter&) = nullptr;  // more set-up, when not null
};

struct SequenceCase {
    const char* name;
    Setup setup;
    std::vector<uint32_t> messages;
    std::vector<KeyStroke> keys;
    std::vector<LocalNoteEvent> handed_over;
    MidiStatus status;
    int32_t status_value;  // checked for NoKey and SentKey
};

TEST(MidiCallback, MessageSequences) {
    const SequenceCase cases[] = {
        {"one note pressed and released", {}, {note_on(60), note_off(60)},
         {down(Q), up(Q)}, {on_event(1, 60, 100), off_event(1, 60)}, MidiStatus::SentKey, 'Q'},
        {"two notes on one key: the key goes up with its last holder", {},
         {note_on(60, 90), note_on(61, 80), note_off(60), note_off(61)},
         {down(Q), up(Q)},
         {on_event(1, 60, 90), on_event(0, 60, 80), off_event(0, 0), off_event(1, 60)},
         MidiStatus::SentKey, 'Q'},
        {"a repeated note-on changes nothing, not even the status", {},
         {note_on(60), note_on(62), note_on(60)},
         {down(Q), down(W)}, {on_event(1, 60, 100), on_event(1, 62, 100)}, MidiStatus::SentKey, 'W'},
        {"velocity 0 is a note-off", {}, {note_on(64), note_on(64, 0)},
         {down(E), up(E)}, {on_event(1, 64, 100), off_event(1, 64)}, MidiStatus::SentKey, 'E'},
        {"the channel does not matter", {}, {note_on(60, 100, 9), note_off(60, 3)},
         {down(Q), up(Q)}, {on_event(1, 60, 100), off_event(1, 60)}, MidiStatus::SentKey, 'Q'},
        {"a note without a key", {.nearest = false}, {note_on(61, 50), note_off(61)},
         {}, {on_event(0, 0, 50), off_event(0, 0)}, MidiStatus::NoKey, 61},
        {"a note-off never held does nothing", {}, {note_off(60)}, {}, {}, MidiStatus::Off, 0},
        {"controllers, pitch bend and aftertouch are ignored", {},
         {0x40B0u | (127u << 16), 0x2000E0u, 0x3C70A0u, 0x40D0u, 0x05C0u}, {}, {}, MidiStatus::Off, 0},
        {"nothing is handed over while forwarding is off", {.forward = false},
         {note_on(60), note_off(60)}, {down(Q), up(Q)}, {}, MidiStatus::SentKey, 'Q'},
        {"the held layout decides", {.layout = KeyLayout::Piano}, {note_on(48), note_off(48)},
         {down(COMMA), up(COMMA)}, {on_event(1, 48, 100), off_event(1, 48)}, MidiStatus::SentKey, ','},
        {"a learned note is neither typed nor handed on",
         {.extra = [](midi::MidiRouter& r) { r.start_learning(KeyLayout::Other, 'W'); }},
         {note_on(61), note_off(61), note_on(61), note_off(61)},
         {down(W), up(W)}, {on_event(1, 62, 100), off_event(1, 62)}, MidiStatus::SentKey, 'W'},
        {"learning works with the game in the background",
         {.in_front = false,
          .extra = [](midi::MidiRouter& r) { r.start_learning(KeyLayout::Other, 'W'); }},
         {note_on(61)}, {}, {}, MidiStatus::Off, 0},
        {"game in the background: the note waits", {.in_front = false},
         {note_on(60), note_off(60)}, {}, {}, MidiStatus::Waiting, 0},
        {"practice plays the piano layout whatever is held",
         {.layout = KeyLayout::Cajon, .in_front = false, .not_running = true},
         {note_on(48, 64), note_off(48)}, {},
         {on_event(1, 48, 64, 1), off_event(1, 48, 1)}, MidiStatus::ReadyPractice, 0},
        {"practice: two notes on one game note",
         {.in_front = false, .not_running = true},
         {note_on(48), note_on(36), note_off(48), note_off(36)}, {},
         {on_event(1, 48, 100, 1), on_event(1, 48, 100, 1), off_event(0, 48, 1), off_event(1, 48, 1)},
         MidiStatus::ReadyPractice, 0},
        {"practice: a note without a piano key",
         {.in_front = false, .not_running = true, .nearest = false},
         {note_on(40), note_on(40), note_off(40), note_off(40)}, {},
         {on_event(0, 0, 100, 1), off_event(0, 0, 1)}, MidiStatus::ReadyPractice, 0},
        {"a key-down and its up keep the order of their notes", {},
         {note_on(60), note_on(62), note_off(60), note_on(60), note_off(62), note_off(60)},
         {down(Q), down(W), up(Q), down(Q), up(W), up(Q)},
         {on_event(1, 60, 100), on_event(1, 62, 100), off_event(1, 60), on_event(1, 60, 100),
          off_event(1, 62), off_event(1, 60)},
         MidiStatus::SentKey, 'Q'},
    };
    for (const SequenceCase& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingKeyOutput keys;
        RecordingSink sink;
        midi::MidiRouter router(sink.sink());
        sink.router = &router;
        router.set_held_layout(c.setup.layout);
        router.set_game_in_front(c.setup.in_front);
        router.set_game_not_running(c.setup.not_running);
        router.set_forward_to_sink(c.setup.forward);
        router.set_use_nearest_key(c.setup.nearest);
        if (c.setup.extra) c.setup.extra(router);
        for (const uint32_t message : c.messages) {
            midi::midi_in_callback(nullptr, midi::MIM_DATA, reinterpret_cast<uintptr_t>(&router), message, 0);
        }
        EXPECT_EQ(keys.strokes(), c.keys);
        EXPECT_EQ(sink.taken(), c.handed_over);
        EXPECT_EQ(router.status_kind(), c.status);
        if (c.status == MidiStatus::NoKey || c.status == MidiStatus::SentKey) {
            EXPECT_EQ(router.status_value(), c.status_value);
        }
    }
}

TEST(MidiCallback, OtherMessagesAndNoInstanceAreIgnored) {
    RecordingKeyOutput keys;
    midi::MidiRouter router;
    router.set_game_in_front(true);
    const auto instance = reinterpret_cast<uintptr_t>(&router);
    midi::midi_in_callback(nullptr, 0x3C1 /* open */, instance, note_on(60), 0);
    midi::midi_in_callback(nullptr, 0x3C5 /* error */, instance, note_on(60), 0);
    midi::midi_in_callback(nullptr, midi::MIM_DATA, 0, note_on(60), 0);
    EXPECT_TRUE(keys.strokes().empty());
    midi::midi_in_callback(nullptr, midi::MIM_DATA, instance, note_on(60), 0);
    EXPECT_EQ(keys.strokes(), std::vector<KeyStroke>{down(Q)});
}

TEST(MidiCallback, LearningBindsForTheLearnedLayoutOnly) {
    RecordingKeyOutput keys;
    midi::MidiRouter router;
    router.set_game_in_front(true);
    router.start_learning(KeyLayout::Piano, 'M');
    router.handle_short_message(note_on(20), 0);
    EXPECT_EQ(router.key_map(KeyLayout::Piano), (std::vector<midi::KeyBinding>{{20, 'M'}}));
    EXPECT_TRUE(router.key_map(KeyLayout::Other).empty());
    EXPECT_EQ(router.key_maps_version(), 1u);
    router.set_held_layout(KeyLayout::Piano);
    router.handle_short_message(note_on(20), 0);
    EXPECT_EQ(keys.strokes(), std::vector<KeyStroke>{down(0x32)});
}

TEST(MidiCallback, KeyDownLatencyIsMeasured) {
    RecordingKeyOutput keys;
    midi::MidiRouter router;
    router.set_game_in_front(true);
    // A start far in the past: the latency saturates instead of wrapping.
    router.handle_short_message(note_on(60), std::numeric_limits<int64_t>::min() / 2);
    EXPECT_EQ(router.last_latency_us(), UINT32_MAX);
    EXPECT_EQ(router.max_latency_us(), UINT32_MAX);
    router.reset_max_latency();
    router.handle_short_message(note_on(62), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(router.last_latency_us(), 0u) << "a start after now counts as 0";
    EXPECT_EQ(router.max_latency_us(), 0u);
    // A key that was already down is no key-down: the latency stays.
    router.handle_short_message(note_on(61), std::numeric_limits<int64_t>::min() / 2);
    EXPECT_EQ(router.last_latency_us(), 0u);
}

TEST(KeyLatency, WholeMicrosecondsSaturated) {
    struct Case {
        int64_t start, now, frequency;
        uint32_t us;
    };
    const Case cases[] = {
        {0, 0, 1'000'000'000, 0},
        {100, 50, 1'000'000'000, 0},
        {0, 999, 1'000'000'000, 0},
        {0, 1000, 1'000'000'000, 1},
        {0, 850'400, 1'000'000'000, 850},
        {0, 12'345, 10'000'000, 1234},
        {0, 5, 0, 5'000'000},  // frequency taken as at least 1
        {0, 4'294'967'295, 1'000'000, UINT32_MAX},
        {0, 4'294'967'296, 1'000'000, UINT32_MAX},
        {INT64_MIN / 2, INT64_MAX / 2, 3, UINT32_MAX},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(midi::latency_us(c.start, c.now, c.frequency), c.us) << c.now << " / " << c.frequency;
    }
}

TEST(ScanCodes, FoldingValidityAndRange) {
    struct Case {
        uint32_t character;
        int code;  // -1: nothing is sent
    };
    const Case cases[] = {
        {'Q', 0x10}, {'q', 0x10}, {'A', 0x1E}, {'z', 0x2C}, {'1', 0x02}, {'0', 0x0B},
        {',', 0x33}, {'[', 0x1A}, {']', 0x1B}, {'\'', 0x28}, {';', 0x27}, {'=', 0x0D},
        {'-', 0x0C}, {'.', 0x34}, {'/', 0x35},
        {'!', -1}, {'&', -1}, {'(', -1}, {':', -1}, {'@', -1}, {'\\', -1},
        {'^', -1}, {'{', -1}, {0, -1}, {0xFFFFFFFFu, -1}, {39 + 55, -1}, {0x10010, -1},
    };
    for (const Case& c : cases) {
        const std::optional<uint8_t> code = midi::scan_code_for(c.character);
        if (c.code < 0) {
            EXPECT_FALSE(code.has_value()) << c.character;
        } else {
            EXPECT_EQ(code, static_cast<uint8_t>(c.code)) << c.character;
        }
    }
    size_t valid = 0;
    for (uint32_t ch = 0; ch < 256; ++ch) valid += midi::scan_code_for(ch).has_value() && !(ch >= 'a' && ch <= 'z');
    EXPECT_EQ(valid, 45u);
}

TEST(ScanCodes, SendGameKeyTypesOnlyKnownCharacters) {
    RecordingKeyOutput keys;
    midi::send_game_key('q', midi::KeyDirection::Down);
    midi::send_game_key('Q', midi::KeyDirection::Up);
    midi::send_game_key('!', midi::KeyDirection::Down);
    midi::send_game_key(20, midi::KeyDirection::Down);
    EXPECT_EQ(keys.strokes(), (std::vector<KeyStroke>{down(Q), up(Q)}));
}

}  // namespace
