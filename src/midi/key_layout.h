#pragma once
// The six built-in key layouts of the game's instruments: which keyboard key
// plays which MIDI note, and the order the key-map editor shows the keys in.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace midi {

enum class KeyLayout : uint8_t {
    Other = 0,
    Piano = 1,
    Cajon = 2,
    CongaBongos = 3,
    Xylophone = 4,
    ConchShells = 5,
};

inline constexpr size_t LAYOUT_COUNT = 6;

// One key of a layout: the MIDI note the game plays for it and the character
// printed on the US keyboard key (upper case for letters).
struct LayoutKey {
    int32_t note;
    uint32_t key;
};

// Rows in ascending note order, one table per layout in KeyLayout order.
extern const std::array<std::span<const LayoutKey>, LAYOUT_COUNT> LAYOUT_KEY_TABLES;

std::span<const LayoutKey> layout_table(KeyLayout layout);

// The layout's name in the settings file ("other", "piano", ...).
std::string_view layout_settings_name(KeyLayout layout);
std::optional<KeyLayout> layout_from_settings_name(std::string_view name);

// The layout for a value 0..5, none above.
std::optional<KeyLayout> layout_from_index(uint32_t value);

// The game key of a note in the table, or -1.
int32_t table_key_for_note(std::span<const LayoutKey> table, int32_t note);
// The row of a key character in the table, or none.
std::optional<LayoutKey> table_row_for_key(std::span<const LayoutKey> table, uint32_t key);

struct EditorKeys {
    std::span<const uint32_t> keys;  // in the order the key-map editor shows them
    uint32_t keys_per_row;
};

EditorKeys default_layout_keys(KeyLayout layout);

struct NearestNote {
    bool found;
    int32_t note;
};

// The note itself when the table has it; with use_nearest, else the first
// table note found at the same pitch class in the nearest octave, then a
// semitone away, then a semitone off in the nearer octaves.
NearestNote nearest_mapped_note(std::span<const LayoutKey> table, int32_t note, bool use_nearest);

}  // namespace midi
