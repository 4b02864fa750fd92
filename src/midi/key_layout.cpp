/*
 * Keeps one constant table of note and key pairs per layout and answers lookups on them: note to
 * key, key to row, and the closest playable note for one the table lacks. The tables and the
 * settings names are both indexed by the KeyLayout value, so a new layout must take the same place
 * in each. No function here changes any state.
 */
#include "midi/key_layout.h"

#include <algorithm>
#include <cstdint>

namespace midi {

namespace {

constexpr LayoutKey OTHER_KEYS[] = {
    {48, 'A'}, {50, 'S'}, {52, 'D'}, {53, 'F'}, {55, 'G'}, {57, 'H'}, {59, 'J'}, {60, 'Q'},
    {62, 'W'}, {64, 'E'}, {65, 'R'}, {67, 'T'}, {69, 'Y'}, {71, 'U'}, {72, 'I'},
};

// Three chromatic octaves: the lowest on the keys at the right of the
// keyboard, the middle on Z to M, the top on Q to I, black keys in the row
// above each.
constexpr LayoutKey PIANO_KEYS[] = {
    {48, ','}, {49, 'L'}, {50, '.'}, {51, ';'}, {52, '/'}, {53, 'O'}, {54, '0'}, {55, 'P'},
    {56, '-'}, {57, '['}, {58, '='}, {59, ']'}, {60, 'Z'}, {61, 'S'}, {62, 'X'}, {63, 'D'},
    {64, 'C'}, {65, 'V'}, {66, 'G'}, {67, 'B'}, {68, 'H'}, {69, 'N'}, {70, 'J'}, {71, 'M'},
    {72, 'Q'}, {73, '2'}, {74, 'W'}, {75, '3'}, {76, 'E'}, {77, 'R'}, {78, '5'}, {79, 'T'},
    {80, '6'}, {81, 'Y'}, {82, '7'}, {83, 'U'}, {84, 'I'},
};

constexpr LayoutKey CAJON_KEYS[] = {
    {60, 'I'}, {61, 'H'}, {62, 'K'}, {63, 'U'}, {64, 'Y'}, {65, 'O'}, {66, 'J'}, {67, 'L'},
};

constexpr LayoutKey CONGA_BONGOS_KEYS[] = {
    {60, 'H'}, {61, 'J'}, {62, 'U'}, {63, 'Y'}, {64, 'I'}, {65, 'O'}, {66, 'K'}, {67, 'L'},
};

constexpr LayoutKey XYLOPHONE_KEYS[] = {
    {48, 'A'}, {50, 'S'}, {52, 'D'}, {53, 'F'}, {55, 'G'}, {57, 'H'}, {59, 'J'}, {60, 'K'},
};

constexpr LayoutKey CONCH_SHELLS_KEYS[] = {
    {60, 'Q'}, {62, 'W'}, {64, 'E'}, {65, 'R'}, {67, 'T'}, {69, 'Y'}, {71, 'U'}, {72, 'I'},
};

// The higher notes come first: at eight keys a row, Q to I (60 to 72) stand above A to J (48 to
// 59).
constexpr uint32_t OTHER_EDITOR[] = {'Q', 'W', 'E', 'R', 'T', 'Y', 'U', 'I',
                                     'A', 'S', 'D', 'F', 'G', 'H', 'J'};
constexpr uint32_t PIANO_EDITOR[] = {
    ',', 'L', '.', ';', '/', 'O', '0', 'P', '-', '[', '=', ']', 'Z', 'S', 'X', 'D', 'C', 'V', 'G',
    'B', 'H', 'N', 'J', 'M', 'Q', '2', 'W', '3', 'E', 'R', '5', 'T', '6', 'Y', '7', 'U', 'I'};
// Serves both Cajon and CongaBongos, whose tables use these same eight letters for different
// notes.
constexpr uint32_t PADS_EDITOR[] = {'Y', 'U', 'I', 'O', 'H', 'J', 'K', 'L'};
constexpr uint32_t XYLOPHONE_EDITOR[] = {'A', 'S', 'D', 'F', 'G', 'H', 'J', 'K'};
constexpr uint32_t CONCH_SHELLS_EDITOR[] = {'Q', 'W', 'E', 'R', 'T', 'Y', 'U', 'I'};

constexpr std::string_view SETTINGS_NAMES[LAYOUT_COUNT] = {
    "other", "piano", "cajon", "congaBongos", "xylophone", "conchShells"};

// Offsets of the nearest-key search after the exact note, in the order tried.
constexpr std::array<int32_t, 38> NEAREST_OFFSETS = [] {
    std::array<int32_t, 38> out{};
    size_t i = 0;
    // Whole octaves come first, lower before higher: -12, 12, -24, 24 and so on to 72, so the
    // pitch class is kept whenever the table allows it.
    for (int32_t k = 1; k <= 6; ++k) {
        out[i++] = -12 * k;
        out[i++] = 12 * k;
    }
    out[i++] = -1;
    out[i++] = 1;
    // The neighbours of each octave: k = 1 adds -13, -11, 11, 13. These 24 with the 12 octaves and
    // 2 semitones fill the 38 places.
    for (int32_t k = 1; k <= 6; ++k) {
        out[i++] = -(12 * k + 1);
        out[i++] = -(12 * k - 1);
        out[i++] = 12 * k - 1;
        out[i++] = 12 * k + 1;
    }
    return out;
}();

}  // namespace

const std::array<std::span<const LayoutKey>, LAYOUT_COUNT> LAYOUT_KEY_TABLES = {
    std::span<const LayoutKey>(OTHER_KEYS),        std::span<const LayoutKey>(PIANO_KEYS),
    std::span<const LayoutKey>(CAJON_KEYS),        std::span<const LayoutKey>(CONGA_BONGOS_KEYS),
    std::span<const LayoutKey>(XYLOPHONE_KEYS),    std::span<const LayoutKey>(CONCH_SHELLS_KEYS),
};

// The value indexes the array unchecked, so it must be a real KeyLayout; layout_from_index makes
// one from a raw number.
std::span<const LayoutKey> layout_table(KeyLayout layout) {
    return LAYOUT_KEY_TABLES[static_cast<size_t>(layout)];
}

std::string_view layout_settings_name(KeyLayout layout) {
    return SETTINGS_NAMES[static_cast<size_t>(layout)];
}

std::optional<KeyLayout> layout_from_settings_name(std::string_view name) {
    for (size_t i = 0; i < LAYOUT_COUNT; ++i) {
        if (SETTINGS_NAMES[i] == name) return static_cast<KeyLayout>(i);
    }
    return std::nullopt;
}

std::optional<KeyLayout> layout_from_index(uint32_t value) {
    if (value >= LAYOUT_COUNT) return std::nullopt;
    return static_cast<KeyLayout>(value);
}

// The binary search relies on ascending notes. It stops at the first row not below the note, so a
// gap shows as a different note: 61 in CONCH_SHELLS_KEYS lands on 62 and gives -1.
int32_t table_key_for_note(std::span<const LayoutKey> table, int32_t note) {
    const auto it = std::lower_bound(table.begin(), table.end(), note,
                                     [](const LayoutKey& row, int32_t n) { return row.note < n; });
    if (it == table.end() || it->note != note) return -1;
    return static_cast<int32_t>(it->key);
}

// A linear walk, because the rows are sorted by note and not by key.
std::optional<LayoutKey> table_row_for_key(std::span<const LayoutKey> table, uint32_t key) {
    for (const LayoutKey& row : table) {
        if (row.key == key) return row;
    }
    return std::nullopt;
}

EditorKeys default_layout_keys(KeyLayout layout) {
    switch (layout) {
        case KeyLayout::Other: return {OTHER_EDITOR, 8};
        case KeyLayout::Piano: return {PIANO_EDITOR, 13};
        case KeyLayout::Cajon:
        case KeyLayout::CongaBongos: return {PADS_EDITOR, 4};
        case KeyLayout::Xylophone: return {XYLOPHONE_EDITOR, 8};
        case KeyLayout::ConchShells: return {CONCH_SHELLS_EDITOR, 8};
    }
    return {OTHER_EDITOR, 8};
}

// In OTHER_KEYS, 84 becomes 72 by -12, 61 becomes 60 by -1 after every octave misses, and 75
// becomes 62 by -13. If no offset hits, the note comes back unchanged with found false.
NearestNote nearest_mapped_note(std::span<const LayoutKey> table, int32_t note, bool use_nearest) {
    if (table_key_for_note(table, note) >= 0) return {true, note};
    if (!use_nearest) return {false, note};
    for (const int32_t offset : NEAREST_OFFSETS) {
        // Added in 64 bits so that a note near an int32_t limit cannot overflow.
        const int64_t candidate = int64_t{note} + offset;
        if (candidate < INT32_MIN || candidate > INT32_MAX) continue;
        const auto narrow = static_cast<int32_t>(candidate);
        if (table_key_for_note(table, narrow) >= 0) return {true, narrow};
    }
    return {false, note};
}

}  // namespace midi
