/*
 * Reads the settings file into a Settings value and turns its name-keyed lists into the arrays
 * that the rest of the program indexes. Bytes go from load to parse, which drops the whole input
 * for defaults when it is not valid UTF-8 or not a JSON object, but otherwise judges each field by
 * itself, so one bad value does not cost the others. Layout and instrument names are kept as
 * written during parsing; key_maps_by_layout and instrument_percents match them later, and there
 * unknown names fall away.
 */
#include "app/settings.h"

#include "audio/custom_samples.h"
#include "base/settings_paths.h"
#include "base/small_file.h"
#include "base/utf8.h"
#include "game/mapping.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace settings {

namespace {

using Json = nlohmann::json;

// A settings file is a few kilobytes; anything much larger is not ours and is
// not read into memory.
constexpr size_t SETTINGS_FILE_LIMIT = 4 * 1024 * 1024;

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

// The pointer refers into the object and is valid only while that object lives. An absent key
// gives null, which the readers below treat like a value of the wrong type.
const Json* member(const Json& object, const char* key) {
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

std::optional<double> number(const Json& object, const char* key) {
    const Json* value = member(object, key);
    if (value == nullptr || !value->is_number()) return std::nullopt;
    return value->get<double>();
}

bool boolean(const Json& object, const char* key, bool fallback) {
    const Json* value = member(object, key);
    return value != nullptr && value->is_boolean() ? value->get<bool>() : fallback;
}

// Points at the text inside the JSON value, so a caller that keeps it must copy it, as parse does
// for the MIDI device.
const std::string* string(const Json& object, const char* key) {
    const Json* value = member(object, key);
    return value != nullptr && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

// An entry that cannot be used is skipped without affecting its neighbours: the key must be a note
// from 0 to 127 and the value a non-empty string, of which only the first code point counts.
std::vector<KeyBinding> read_bindings(const Json& layout) {
    std::vector<KeyBinding> bindings;
    if (!layout.is_object()) return bindings;
    for (const auto& [key, value] : layout.items()) {
        const std::optional<int32_t> note = player::parse_decimal_i32(key);
        if (!note || *note < 0 || *note > 127) continue;
        if (!value.is_string()) continue;
        const std::string& text = value.get_ref<const std::string&>();
        if (text.empty()) continue;
        size_t pos = 0;
        bindings.push_back({*note, static_cast<uint32_t>(util::next_code_point(text, pos))});
    }
    // JSON object keys come out in text order, where "100" stands before "60"; sorting restores
    // the numeric order that NamedKeyMap promises.
    std::sort(bindings.begin(), bindings.end(),
              [](const KeyBinding& a, const KeyBinding& b) { return a.note != b.note ? a.note < b.note : a.key < b.key; });
    return bindings;
}

}  // namespace

Settings Settings::load() {
    util::Result<std::string> bytes = sys::read_small_file(settings_path(), SETTINGS_FILE_LIMIT);
    if (!bytes) return {};
    return parse(*bytes);
}

Settings Settings::parse(std::string_view bytes) {
    Settings s;
    if (!util::is_valid_utf8(bytes)) return s;
    while (bytes.starts_with(BYTE_ORDER_MARK)) bytes.remove_prefix(BYTE_ORDER_MARK.size());
    // With exceptions off, a syntax error gives a discarded value, which is not an object and so
    // ends in the defaults below.
    const Json root = Json::parse(bytes.begin(), bytes.end(), nullptr, /*allow_exceptions=*/false);
    if (!root.is_object()) return s;

    const double volume = number(root, "Volume").value_or(200.0);
    const double boost = number(root, "Boost").value_or(100.0);
    // Boost is a percentage applied to the volume: 150 with a boost of 150 gives 225, while 200
    // with 200 gives 400 and is clamped to 300. A boost of zero or less is ignored.
    s.volume_percent = std::clamp(boost > 0.0 ? volume * boost / 100.0 : volume, 0.0, 300.0);

    const std::string* mode = string(root, "OutputMode");
    s.exclusive = mode != nullptr && *mode == "Exclusive";
    // Clamping comes before the cast, since converting a double outside the integer's range is
    // undefined. Fractions are cut off: 7.9 becomes 7.
    s.latency_ms = static_cast<uint32_t>(std::trunc(std::clamp(number(root, "LatencyMs").value_or(10.0), 1.0, 10.0)));
    if (const std::string* device = string(root, "MidiDevice")) s.midi_device = *device;
    // Truncation goes towards zero, so -2.7 becomes -2.
    s.octave_shift = static_cast<int32_t>(std::trunc(std::clamp(number(root, "OctaveShift").value_or(0.0), -4.0, 4.0)));
    s.use_nearest_key = boolean(root, "UseNearestKey", true);
    s.monitor_dynamics = boolean(root, "MonitorDynamics", true);
    s.monitor_full_piano = boolean(root, "MonitorFullPiano", false);
    s.monitor_reverb = std::clamp(number(root, "MonitorReverb").value_or(40.0), 0.0, 100.0);
    s.midi_to_keys = boolean(root, "MidiToKeys", false);
    s.monitor_sound = boolean(root, "MonitorSound", false);
    s.relay = boolean(root, "Relay", false);

    if (const Json* maps = member(root, "MidiKeyMaps"); maps != nullptr && maps->is_object()) {
        for (const auto& [layout, value] : maps->items()) s.midi_key_maps.push_back({layout, read_bindings(value)});
    }
    if (const Json* volumes = member(root, "InstrumentVolumes"); volumes != nullptr && volumes->is_object()) {
        for (const auto& [name, value] : volumes->items()) {
            if (value.is_number()) s.instrument_volumes.push_back({name, std::clamp(value.get<double>(), 0.0, 200.0)});
        }
    }
    return s;
}

// Relies on the KeyLayout values running from 0 without gaps, as each index is cast to a layout.
std::optional<midi::KeyLayout> key_layout_from_name(std::string_view name) {
    const std::string folded = player::ascii_lower(name);
    for (size_t i = 0; i < KEY_LAYOUT_COUNT; ++i) {
        const auto layout = static_cast<midi::KeyLayout>(i);
        if (folded == player::ascii_lower(midi::layout_settings_name(layout))) return layout;
    }
    return std::nullopt;
}

std::array<std::optional<std::vector<KeyBinding>>, KEY_LAYOUT_COUNT> key_maps_by_layout(
    const std::vector<NamedKeyMap>& maps) {
    std::array<std::optional<std::vector<KeyBinding>>, KEY_LAYOUT_COUNT> by_layout;
    for (const NamedKeyMap& map : maps) {
        if (const std::optional<midi::KeyLayout> layout = key_layout_from_name(map.layout)) {
            // Overwriting makes the last entry win, even one with no bindings: that layout then
            // holds an empty list, which differs from none.
            by_layout[static_cast<size_t>(*layout)] = map.bindings;
        }
    }
    return by_layout;
}

ui::InstrumentPercents instrument_percents(const std::vector<NamedVolume>& volumes) {
    ui::InstrumentPercents percents = ui::default_instrument_volumes();
    for (const NamedVolume& volume : volumes) {
        for (size_t i = 0; i < ui::VOLUME_INSTRUMENT_COUNT; ++i) {
            // The percent is taken as it stands; the clamp to 0..200 has already happened in
            // parse.
            if (audio::instrument_names_equal(volume.instrument, ui::VOLUME_INSTRUMENTS[i])) percents[i] = volume.percent;
        }
    }
    return percents;
}

}  // namespace settings
