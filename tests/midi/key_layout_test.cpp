// The layout tables and the note-to-key mapping: bindings, octave shift,
// nearest-key search and the pad wrap of the drum layouts.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "midi/key_layout.h"
#include "midi/router.h"
#include "midi/scan_codes.h"

namespace {

using midi::KeyBinding;
using midi::KeyForNote;
using midi::KeyLayout;

TEST(KeyLayoutTables, CountsOrderAndEveryKeyTypeable) {
    const size_t expected_rows[] = {15, 37, 8, 8, 8, 8};
    const uint32_t expected_per_row[] = {8, 13, 4, 4, 8, 8};
    for (size_t i = 0; i < midi::LAYOUT_COUNT; ++i) {
        SCOPED_TRACE(i);
        const auto layout = static_cast<KeyLayout>(i);
        const auto table = midi::layout_table(layout);
        ASSERT_EQ(table.size(), expected_rows[i]);
        std::set<uint32_t> keys;
        for (size_t r = 0; r < table.size(); ++r) {
            if (r > 0) {
                EXPECT_LT(table[r - 1].note, table[r].note) << "rows ascend";
            }
            EXPECT_TRUE(midi::scan_code_for(table[r].key).has_value()) << char(table[r].key);
            keys.insert(table[r].key);
        }
        EXPECT_EQ(keys.size(), table.size()) << "one note per key";
        // The editor shows every key of the layout once.
        const midi::EditorKeys editor = midi::default_layout_keys(layout);
        EXPECT_EQ(editor.keys_per_row, expected_per_row[i]);
        std::vector<uint32_t> shown(editor.keys.begin(), editor.keys.end());
        std::vector<uint32_t> table_keys(keys.begin(), keys.end());
        std::sort(shown.begin(), shown.end());
        EXPECT_EQ(shown, table_keys);
        EXPECT_EQ(midi::layout_from_settings_name(midi::layout_settings_name(layout)), layout);
    }
    EXPECT_FALSE(midi::layout_from_settings_name("Piano"));
    EXPECT_FALSE(midi::layout_from_index(6));
}

TEST(KeyLayoutTables, PianoIsChromaticFromC3ToC6InEditorOrder) {
    const auto table = midi::layout_table(KeyLayout::Piano);
    EXPECT_EQ(table.front().note, 48);
    EXPECT_EQ(table.back().note, 84);
    const std::string keys = ",L.;/O0P-[=]ZSXDCVGBHNJMQ2W3ER5T6Y7UI";
    const midi::EditorKeys editor = midi::default_layout_keys(KeyLayout::Piano);
    for (size_t r = 0; r < table.size(); ++r) {
        EXPECT_EQ(table[r].note, 48 + static_cast<int32_t>(r));
        EXPECT_EQ(table[r].key, static_cast<uint32_t>(keys[r]));
        EXPECT_EQ(editor.keys[r], table[r].key);
    }
}

TEST(NearestMappedNote, SearchOrder) {
    const auto other = midi::layout_table(KeyLayout::Other);
    struct Case {
        int32_t note;
        bool nearest;
        bool found;
        int32_t result;
    };
    const Case cases[] = {
        {60, false, true, 60},  // exact, even without the search
        {61, false, false, 0},
        {61, true, true, 60},   // a semitone: lower before higher
        {47, true, true, 59},   // 35 is absent, +12 is there
        {73, true, true, 72},   // -1 before the octave-off semitones
        {84, true, true, 72},   // -12
        {66, true, true, 65},   // 54 and 78 are absent, then -1
        {130, true, true, 69},  // no octave, no semitone; -61 (k = 5) first
        {-100, true, false, 0},
        {1000, true, false, 0},
        {INT32_MAX, true, false, 0},
        {INT32_MIN, true, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.note);
        const midi::NearestNote got = midi::nearest_mapped_note(other, c.note, c.nearest);
        EXPECT_EQ(got.found, c.found);
        if (c.found) {
            EXPECT_EQ(got.note, c.result);
        }
    }
}

struct MapCase {
    const char* name;
    KeyLayout layout;
    int32_t shift;
    bool nearest;
    std::vector<KeyBinding> bindings;
    int32_t note;
    KeyForNote expected;
};

TEST(NoteToKey, LayoutsShiftNearestBindingsAndWraps) {
    const KeyForNote none{0, -1};
    const MapCase cases[] = {
        {"other exact", KeyLayout::Other, 0, true, {}, 60, {60, 'Q'}},
        {"other semitone below", KeyLayout::Other, 0, true, {}, 61, {60, 'Q'}},
        {"other octave above", KeyLayout::Other, 0, true, {}, 47, {59, 'J'}},
        {"other without nearest", KeyLayout::Other, 0, false, {}, 61, none},
        {"piano shift up", KeyLayout::Piano, 1, true, {}, 48, {60, 'Z'}},
        {"piano shift then two octaves down", KeyLayout::Piano, 1, true, {}, 90, {78, '5'}},
        {"piano shift down", KeyLayout::Piano, -1, true, {}, 96, {84, 'I'}},
        {"piano lowest", KeyLayout::Piano, 0, true, {}, 0, {48, ','}},
        {"piano highest", KeyLayout::Piano, 0, true, {}, 127, {79, 'T'}},
        {"cajon wraps above", KeyLayout::Cajon, 0, true, {}, 68, {60, 'I'}},
        {"cajon wraps below", KeyLayout::Cajon, 0, true, {}, 59, {67, 'L'}},
        {"cajon wraps far above", KeyLayout::Cajon, 0, true, {}, 75, {67, 'L'}},
        {"cajon wraps note 0", KeyLayout::Cajon, 0, true, {}, 0, {64, 'Y'}},
        {"conga wraps note 127", KeyLayout::CongaBongos, 0, true, {}, 127, {63, 'Y'}},
        {"conga shift down 4 octaves", KeyLayout::CongaBongos, -4, true, {}, 0, {64, 'I'}},
        {"cajon without nearest", KeyLayout::Cajon, 0, false, {}, 68, none},
        {"cajon in range without nearest", KeyLayout::Cajon, 0, false, {}, 62, {62, 'K'}},
        {"xylophone top", KeyLayout::Xylophone, 0, true, {}, 60, {60, 'K'}},
        {"conch below range", KeyLayout::ConchShells, 0, true, {}, 48, {60, 'Q'}},
        {"binding ignores the shift", KeyLayout::Xylophone, 3, true, {{61, 'K'}}, 61, {60, 'K'}},
        {"binding to a key off the table", KeyLayout::Xylophone, 0, true, {{61, 'Q'}}, 61, none},
        {"first binding of a note wins", KeyLayout::Other, 0, true, {{61, 'W'}, {61, 'E'}}, 61, {62, 'W'}},
        {"binding of another note", KeyLayout::Other, 0, true, {{62, 'I'}}, 61, {60, 'Q'}},
        {"layout value above 5", static_cast<KeyLayout>(6), 0, true, {}, 60, none},
    };
    for (const MapCase& c : cases) {
        SCOPED_TRACE(c.name);
        midi::MidiRouter router;
        router.set_octave_shift(c.shift);
        router.set_use_nearest_key(c.nearest);
        router.set_key_map(c.layout, c.bindings);
        EXPECT_EQ(router.note_to_key(c.layout, c.note), c.expected);
    }
}

TEST(KeyLearning, ReplacesBindingsOfTheKeyAndTheNote) {
    midi::MidiRouter router;
    router.set_key_map(KeyLayout::Xylophone, {{70, 'A'}, {64, 'S'}, {65, 'D'}});
    EXPECT_EQ(router.key_maps_version(), 0u) << "restoring saved maps is no learning";
    router.learn_binding(70);
    EXPECT_EQ(router.key_map(KeyLayout::Xylophone).size(), 3u) << "not learning: nothing changes";

    router.start_learning(KeyLayout::Xylophone, 'S');
    EXPECT_EQ(router.learning().key, 'S');
    router.learn_binding(70);
    EXPECT_EQ(router.key_map(KeyLayout::Xylophone), (std::vector<KeyBinding>{{65, 'D'}, {70, 'S'}}));
    EXPECT_EQ(router.key_maps_version(), 1u);
    EXPECT_EQ(router.learning().key, -1);

    router.start_learning(KeyLayout::Xylophone, 'F');
    router.cancel_learning();
    router.learn_binding(71);
    EXPECT_EQ(router.key_maps_version(), 1u);
    EXPECT_EQ(router.key_map(KeyLayout::Xylophone).size(), 2u);
}

TEST(KeyLearning, LayoutAboveFiveIsIgnored) {
    midi::MidiRouter router;
    router.set_key_map(static_cast<KeyLayout>(6), {{60, 'Q'}});
    EXPECT_TRUE(router.key_map(static_cast<KeyLayout>(6)).empty());
    for (size_t i = 0; i < midi::LAYOUT_COUNT; ++i) {
        EXPECT_TRUE(router.key_map(static_cast<KeyLayout>(i)).empty());
    }
}

}  // namespace
