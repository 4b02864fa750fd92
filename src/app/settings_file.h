#pragma once
// Writing the settings file and the language file. The window hands over a
// snapshot of what it holds; the file is then replaced as a whole, so that a
// crash or a reader at the same moment never meets half a file. Errors are
// ignored: the values in memory stay as they are.

#include "app/settings.h"
#include "ui/instrument_volumes.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace settings {

struct SettingsSnapshot {
    double volume_percent = 200.0;
    bool exclusive = false;
    uint32_t latency_ms = 10;
    std::string midi_device;  // empty when no device is selected
    int32_t octave_shift = 0;
    bool use_nearest_key = true;
    bool monitor_dynamics = true;
    bool monitor_full_piano = false;
    double monitor_reverb = 40.0;
    bool midi_to_keys = false;
    bool monitor_sound = false;
    bool relay = false;
    std::array<std::vector<KeyBinding>, KEY_LAYOUT_COUNT> key_maps;  // by midi::KeyLayout
    ui::InstrumentPercents instrument_volumes = ui::default_instrument_volumes();
};

// The file's text: keys sorted by bytes, two spaces per level, no line break
// at the end. Layouts without bindings and instruments within 0.01 of their
// default are left out.
std::string settings_json(const SettingsSnapshot& snapshot);

// Creates the data folder and replaces the file at `path` with the text.
void write_settings(const std::filesystem::path& path, const SettingsSnapshot& snapshot);

// The same to the data folder's "settings.json".
void save_settings(const SettingsSnapshot& snapshot);

// Creates the data folder and replaces "lang.txt" with "en" or "th".
void save_language(bool english);

}  // namespace settings
