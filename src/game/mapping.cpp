#include "game/mapping.h"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

#include "base/embedded.h"
#include "base/small_file.h"
#include "base/utf8.h"

ZV_DECLARE_EMBEDDED(zv_default_mapping)

namespace player {

namespace {

using Json = nlohmann::json;

// Far beyond any mapping of the game's instruments (the built-in one is a
// few kilobytes); a larger file is not read into memory.
constexpr size_t MAPPING_FILE_LIMIT = 16 * 1024 * 1024;

// An integer JSON number that fits a signed 64-bit integer.
std::optional<int64_t> json_i64(const Json& value) {
    // The unsigned test must come first: is_number_integer also holds for unsigned values, and
    // 2^63 read as int64_t would turn negative. Fractions and numbers such as 60.0 are neither
    // kind and give nothing.
    if (value.is_number_unsigned()) {
        uint64_t u = value.get<uint64_t>();
        if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
        return static_cast<int64_t>(u);
    }
    if (value.is_number_integer()) return value.get<int64_t>();
    return std::nullopt;
}

}  // namespace

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::optional<int32_t> parse_decimal_i32(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    // A lone sign ends here, and a second sign, as in "+-5", fails the digit test below.
    if (text.empty()) return std::nullopt;
    // Accumulate the magnitude in 64 bits; the limit is 2^31 for negatives.
    const int64_t limit = negative ? int64_t{1} << 31 : (int64_t{1} << 31) - 1;
    int64_t magnitude = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        magnitude = magnitude * 10 + (c - '0');
        // Testing after every digit keeps magnitude within 2^31 before the next multiplication, so
        // 64 bits never overflow however long the text is. "-2147483648" passes and "2147483648"
        // does not.
        if (magnitude > limit) return std::nullopt;
    }
    return static_cast<int32_t>(negative ? -magnitude : magnitude);
}

Mapping Mapping::load(const std::filesystem::path& dir) {
    const util::Result<std::string> text = sys::read_small_file(dir / MAPPING_FILE_NAME, MAPPING_FILE_LIMIT);
    // The JSON reader rejects bad UTF-8 by itself, but that would give an empty mapping; testing
    // here leads to the built-in text instead.
    if (!text || !util::is_valid_utf8(*text)) return parse(default_text());
    return parse(*text);
}

std::string_view Mapping::default_text() {
    return util::embedded_text(zv_default_mapping_start, zv_default_mapping_end);
}

Mapping Mapping::parse(std::string_view text) {
    Mapping mapping;
    // Without exceptions a syntax error gives a discarded value, which is not an object, so the
    // next test covers it too.
    const Json root = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (!root.is_object()) return mapping;

    // The reader keeps object members sorted by name, so where two names give
    // the same number ("5" and "+5") the later one in byte order wins.
    if (auto it = root.find("instruments"); it != root.end() && it->is_object()) {
        for (const auto& [name, value] : it->items()) {
            std::optional<int32_t> type = parse_decimal_i32(name);
            if (!type || !value.is_string()) continue;
            // The key table stays null until the joining loop at the end, since the notes have not
            // been read yet.
            mapping.instruments_[*type] = Instrument{util::make_shared_text(value.get<std::string>()), nullptr};
        }
    }
    if (auto it = root.find("notes"); it != root.end() && it->is_object()) {
        for (const auto& [instrument, keys] : it->items()) {
            KeyMap key_map;
            if (keys.is_object()) {
                for (const auto& [key_name, note] : keys.items()) {
                    std::optional<int32_t> key = parse_decimal_i32(key_name);
                    std::optional<int64_t> value = json_i64(note);
                    if (!key || !value) continue;
                    // Keeps the low 32 bits: both -1 and 4294967295 are stored as -1, and note_in
                    // gives back 4294967295 for either.
                    key_map[*key] = static_cast<int32_t>(static_cast<uint32_t>(*value));
                }
            }
            // Names that differ only in capitals share one slot, and the later table replaces the
            // earlier one whole: "piano" sorts after "Piano" and wins. A value that is not an
            // object still leaves an empty table, which note_in treats like none.
            mapping.notes_[ascii_lower(instrument)] = std::make_shared<const KeyMap>(std::move(key_map));
        }
    }
    // Each type's key table is the one its name finds, as note_for_key would.
    for (auto& [type, entry] : mapping.instruments_) {
        auto it = mapping.notes_.find(ascii_lower(*entry.name));
        if (it != mapping.notes_.end()) entry.keys = it->second;
        if (type >= 0 && type < SMALL_TYPES) {
            // Types come in no set order, so the vector grows only when needed and gaps keep null
            // names. With types 3 and 1 it gets four slots, of which 0 and 2 stay null. The copy
            // must follow the keys assignment above, or it would lack its key table.
            if (static_cast<size_t>(type) >= mapping.by_small_type_.size()) {
                mapping.by_small_type_.resize(static_cast<size_t>(type) + 1);
            }
            mapping.by_small_type_[static_cast<size_t>(type)] = entry;
        }
    }
    return mapping;
}

const util::SharedText& Mapping::instrument_name(int32_t instrument_type) const {
    static const util::SharedText NONE;
    auto it = instruments_.find(instrument_type);
    return it == instruments_.end() ? NONE : it->second.name;
}

const Mapping::Instrument* Mapping::find_instrument(int32_t instrument_type) const {
    auto it = instruments_.find(instrument_type);
    return it == instruments_.end() ? nullptr : &it->second;
}

// Keys are compared as signed numbers, so key 4294967295 finds an entry written as "-1". An entry
// wins over the 0..127 rule, and an unlisted key from 128 up has no note.
std::optional<uint32_t> Mapping::note_in(const KeyMap* keys, uint32_t key) {
    if (keys) {
        if (auto k = keys->find(static_cast<int32_t>(key)); k != keys->end()) return static_cast<uint32_t>(k->second);
    }
    if (key < 128) return key;
    return std::nullopt;
}

std::optional<uint32_t> Mapping::note_for_key(std::string_view instrument, uint32_t key) const {
    // A name without capitals is looked up as it stands, without a copy.
    const bool lower =
        std::none_of(instrument.begin(), instrument.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
    auto it = lower ? notes_.find(instrument) : notes_.find(ascii_lower(instrument));
    return note_in(it != notes_.end() ? it->second.get() : nullptr, key);
}

std::optional<int32_t> Mapping::key_for_note(std::string_view instrument, uint32_t note) const {
    auto it = notes_.find(ascii_lower(instrument));
    if (it == notes_.end()) return std::nullopt;
    std::optional<int32_t> best;
    for (const auto& [key, value] : *it->second) {
        if (value >= 0 && static_cast<uint32_t>(value) == note && (!best || key < *best)) best = key;
    }
    return best;
}

std::vector<util::SharedText> Mapping::instrument_names() const {
    std::vector<util::SharedText> names;
    names.reserve(instruments_.size());
    for (const auto& [type, entry] : instruments_) names.push_back(entry.name);
    // unique removes only neighbours, so sorting must come first. Both compare the text, not the
    // pointers, because two types with the same name hold separate texts.
    std::sort(names.begin(), names.end(), [](const auto& a, const auto& b) { return *a < *b; });
    names.erase(std::unique(names.begin(), names.end(),
                            [](const auto& a, const auto& b) { return *a == *b; }),
                names.end());
    return names;
}

}  // namespace player
