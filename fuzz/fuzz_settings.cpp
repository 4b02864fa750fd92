// Reads arbitrary bytes as a settings file, checks that every value is within
// its range, and that writing what was read and reading it again gives the
// same values.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/settings.h"
#include "app/settings_file.h"

namespace {

// Aborts by itself rather than through assert, so the check still holds in builds where NDEBUG
// removes asserts.
void require(bool condition) {
    if (!condition) std::abort();
}

// Run on the result of both parses. NaN fails each of these comparisons, so a value that is not a
// number aborts just as one out of range does.
void check_ranges(const settings::Settings& s) {
    require(s.volume_percent >= 0.0 && s.volume_percent <= 300.0);
    require(s.latency_ms >= 1 && s.latency_ms <= 10);
    require(s.octave_shift >= -4 && s.octave_shift <= 4);
    require(s.monitor_reverb >= 0.0 && s.monitor_reverb <= 100.0);
    for (const settings::NamedVolume& v : s.instrument_volumes) require(v.percent >= 0.0 && v.percent <= 200.0);
    for (const settings::NamedKeyMap& map : s.midi_key_maps) {
        for (size_t i = 0; i < map.bindings.size(); ++i) {
            require(map.bindings[i].note >= 0 && map.bindings[i].note <= 127);
            if (i > 0) {
                const settings::KeyBinding& a = map.bindings[i - 1];
                const settings::KeyBinding& b = map.bindings[i];
                // Equal neighbours pass, because parse sorts the bindings but does not remove
                // duplicates.
                require(a.note < b.note || (a.note == b.note && a.key <= b.key));
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const settings::Settings first = settings::Settings::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    check_ranges(first);

    // Fields such as use_nearest_key and midi_to_keys are not carried over, so the comparisons
    // below say nothing about them.
    settings::SettingsSnapshot snapshot;
    snapshot.volume_percent = first.volume_percent;
    snapshot.exclusive = first.exclusive;
    snapshot.latency_ms = first.latency_ms;
    snapshot.midi_device = first.midi_device;
    snapshot.octave_shift = first.octave_shift;
    snapshot.monitor_reverb = first.monitor_reverb;
    snapshot.relay = first.relay;
    const auto maps = settings::key_maps_by_layout(first.midi_key_maps);
    // A layout that no entry names keeps the key map the snapshot started with.
    for (size_t i = 0; i < maps.size(); ++i) {
        if (maps[i]) snapshot.key_maps[i] = *maps[i];
    }
    snapshot.instrument_volumes = settings::instrument_percents(first.instrument_volumes);

    const std::string text = settings::settings_json(snapshot);
    const settings::Settings second = settings::Settings::parse(text);
    check_ranges(second);
    // The doubles are compared without a tolerance, so a value that changes even in its last bit
    // between writing and reading aborts.
    require(second.volume_percent == snapshot.volume_percent);
    require(second.exclusive == snapshot.exclusive);
    require(second.latency_ms == snapshot.latency_ms);
    require(second.midi_device == snapshot.midi_device);
    require(second.octave_shift == snapshot.octave_shift);
    require(second.monitor_reverb == snapshot.monitor_reverb);
    require(second.relay == snapshot.relay);
    // Writes the same snapshot again: the text must depend on nothing but the snapshot's values.
    require(settings::settings_json(snapshot) == text);
    return 0;
}
