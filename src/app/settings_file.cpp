#include "app/settings_file.h"

#include "app/json_text.h"
#include "base/file_replace.h"
#include "base/settings_paths.h"
#include "base/utf8.h"
#include "midi/key_layout.h"

#include <cmath>
#include <map>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>

namespace settings {

SettingsSnapshot snapshot_of(const Settings& loaded) {
    SettingsSnapshot out;
    out.volume_percent = loaded.volume_percent;
    out.exclusive = loaded.exclusive;
    out.latency_ms = loaded.latency_ms;
    out.midi_device = loaded.midi_device;
    out.octave_shift = loaded.octave_shift;
    out.use_nearest_key = loaded.use_nearest_key;
    out.monitor_dynamics = loaded.monitor_dynamics;
    out.monitor_full_piano = loaded.monitor_full_piano;
    out.monitor_reverb = loaded.monitor_reverb;
    out.midi_to_keys = loaded.midi_to_keys;
    out.monitor_sound = loaded.monitor_sound;
    out.relay = loaded.relay;
    const auto maps = key_maps_by_layout(loaded.midi_key_maps);
    for (size_t layout = 0; layout < KEY_LAYOUT_COUNT; ++layout) {
        if (maps[layout]) out.key_maps[layout] = *maps[layout];
    }
    out.instrument_volumes = instrument_percents(loaded.instrument_volumes);
    return out;
}

namespace {

// A JSON value as the settings file needs one. Members of an object are kept
// in a map by their bytes, which is the order they are written in.
struct Value;
using Object = std::map<std::string, Value, std::less<>>;
// The type is recursive: an object holds values and a value can be an object. Integers and doubles
// are separate alternatives because they are printed by different code, so the type a member is
// built with decides its form in the file.
struct Value {
    std::variant<bool, int64_t, double, std::string, Object> data;
};

void append_indent(std::string& out, int depth) { out.append(static_cast<size_t>(depth) * 2, ' '); }

void append_value(std::string& out, const Value& value, int depth);

// `depth` is the level of the braces, not of the members. At depth 1 the members get four spaces
// and the closing brace two; the opening brace is not indented, as it follows the key on the same
// line.
void append_object(std::string& out, const Object& object, int depth) {
    // Without this case an empty object would come out as two braces with a blank line between
    // them.
    if (object.empty()) {
        out += "{}";
        return;
    }
    out += "{\n";
    bool first = true;
    for (const auto& [key, member] : object) {
        // The comma goes before every member but the first, so none is left after the last one.
        if (!first) out += ",\n";
        first = false;
        append_indent(out, depth + 1);
        append_json_string(out, key);
        out += ": ";
        append_value(out, member, depth + 1);
    }
    out += '\n';
    append_indent(out, depth);
    out += '}';
}

void append_value(std::string& out, const Value& value, int depth) {
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            // The branch is chosen at compile time. The last one takes the object, so an added
            // alternative needs a branch of its own above it.
            if constexpr (std::is_same_v<T, bool>) {
                out += v ? "true" : "false";
            } else if constexpr (std::is_same_v<T, int64_t>) {
                out += std::to_string(v);
            } else if constexpr (std::is_same_v<T, double>) {
                append_json_float(out, v);
            } else if constexpr (std::is_same_v<T, std::string>) {
                append_json_string(out, v);
            } else {
                // The depth is passed on unchanged, since append_object already added one for its
                // members.
                append_object(out, v, depth);
            }
        },
        value.data);
}

// The key character as UTF-8; what is no Unicode scalar becomes U+FFFD.
std::string key_text(uint32_t key) {
    // Surrogates and values past 0x10FFFF are replaced: 0x41 gives "A", 0xD800 gives U+FFFD.
    const bool scalar = key <= 0x10FFFF && (key < 0xD800 || key > 0xDFFF);
    std::string text;
    util::append_utf8(text, scalar ? static_cast<char32_t>(key) : util::REPLACEMENT_CHARACTER);
    return text;
}

// Notes become text keys and therefore sort as text: "100" comes before "21".
Object key_maps_object(const SettingsSnapshot& snapshot) {
    Object maps;
    for (size_t layout = 0; layout < KEY_LAYOUT_COUNT; ++layout) {
        const std::vector<KeyBinding>& bindings = snapshot.key_maps[layout];
        if (bindings.empty()) continue;
        Object members;
        // A note bound twice keeps its first key, as a lookup by note finds it.
        for (const KeyBinding& binding : bindings) members.try_emplace(std::to_string(binding.note), Value{key_text(binding.key)});
        maps.emplace(std::string(midi::layout_settings_name(static_cast<midi::KeyLayout>(layout))), Value{std::move(members)});
    }
    return maps;
}

Object instrument_volumes_object(const SettingsSnapshot& snapshot) {
    // Built once, on the first call, and then reused.
    static const ui::InstrumentPercents defaults = ui::default_instrument_volumes();
    Object volumes;
    for (size_t i = 0; i < ui::VOLUME_INSTRUMENT_COUNT; ++i) {
        const double percent = snapshot.instrument_volumes[i];
        // A value that is not a number differs from every default.
        if (std::abs(percent - defaults[i]) <= 0.01) continue;
        // The percentage itself is stored, not its distance from the default. With a default of
        // 100, 100.005 is skipped and 100.02 is written.
        volumes.emplace(ui::VOLUME_INSTRUMENTS[i], Value{percent});
    }
    return volumes;
}

}  // namespace

std::string settings_json(const SettingsSnapshot& s) {
    Object root;
    root.emplace("Volume", Value{s.volume_percent});
    // Written as a constant, as is "SkipSelf" below; neither depends on the snapshot.
    root.emplace("Boost", Value{int64_t{100}});
    // The std::string is spelled out so that the text surely lands in the string alternative, not
    // in another one a pointer might convert to.
    root.emplace("OutputMode", Value{std::string(s.exclusive ? "Exclusive" : "Shared")});
    // The braces allow only a lossless widening, so a field type that int64_t cannot hold would
    // fail to compile.
    root.emplace("LatencyMs", Value{int64_t{s.latency_ms}});
    root.emplace("MidiDevice", Value{s.midi_device});
    root.emplace("OctaveShift", Value{int64_t{s.octave_shift}});
    root.emplace("UseNearestKey", Value{s.use_nearest_key});
    root.emplace("MonitorDynamics", Value{s.monitor_dynamics});
    root.emplace("MonitorFullPiano", Value{s.monitor_full_piano});
    root.emplace("MonitorReverb", Value{s.monitor_reverb});
    root.emplace("MidiToKeys", Value{s.midi_to_keys});
    root.emplace("MonitorSound", Value{s.monitor_sound});
    root.emplace("Relay", Value{s.relay});
    root.emplace("MidiKeyMaps", Value{key_maps_object(s)});
    root.emplace("InstrumentVolumes", Value{instrument_volumes_object(s)});
    root.emplace("SkipSelf", Value{true});
    std::string out;
    append_object(out, root, 0);
    return out;
}

void write_settings(const std::filesystem::path& path, const SettingsSnapshot& snapshot) {
    std::error_code ignored;
    // A folder that already exists is no error. If it cannot be created, the replacement is still
    // tried and its failure is dropped too.
    std::filesystem::create_directories(path.parent_path(), ignored);
    (void)sys::replace_file(path, settings_json(snapshot));
}

void save_settings(const SettingsSnapshot& snapshot) { write_settings(settings_path(), snapshot); }

void save_language(bool english) {
    const std::filesystem::path path = lang_file_path();
    std::error_code ignored;
    std::filesystem::create_directories(path.parent_path(), ignored);
    (void)sys::replace_file(path, english ? "en" : "th");
}

}  // namespace settings
