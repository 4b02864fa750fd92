#pragma once
// Instrument mapping: the game's instrument types to instrument names, and
// each instrument's game key ids to MIDI notes. Read from "mapping.json"
// beside the executable, or from the built-in default text. Immutable once
// built, so any thread may read it without a lock.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/shared_text.h"

namespace player {

inline constexpr std::string_view MAPPING_FILE_NAME = "mapping.json";

class Mapping {
public:
    Mapping() = default;

    // Reads "mapping.json" in `dir`. A file that is missing, unreadable, not a
    // regular file, larger than 16 MiB or not valid UTF-8 falls back to the
    // built-in text; a file that is not valid
    // JSON gives an empty mapping. Never fails.
    static Mapping load(const std::filesystem::path& dir);

    // Never fails: text that is not a JSON object gives an empty mapping and
    // bad members are skipped one by one.
    static Mapping parse(std::string_view text);

    // The built-in default text.
    static std::string_view default_text();

    // The instrument name of a game instrument type, or null. A reference
    // into the mapping: looking a name up takes no reference count.
    const util::SharedText& instrument_name(int32_t instrument_type) const;

    // The MIDI note of a game key of `instrument` (ASCII case-insensitive).
    // Without an entry, keys 0..127 stand for themselves. Stored notes are
    // returned as written, even outside 0..127.
    std::optional<uint32_t> note_for_key(std::string_view instrument, uint32_t key) const;

    // The smallest game key of `instrument` whose note is `note`; none when
    // no key of its table has it (or it has no table).
    std::optional<int32_t> key_for_note(std::string_view instrument, uint32_t note) const;

    using KeyMap = std::unordered_map<int32_t, int32_t>;

    // An instrument type's name with the key table of that name, found once
    // for a whole message instead of by name for each of its keys.
    struct Instrument {
        util::SharedText name;
        std::shared_ptr<const KeyMap> keys;  // null: the name has no key table
    };
    const Instrument* instrument(int32_t instrument_type) const {
        if (instrument_type >= 0 && static_cast<size_t>(instrument_type) < by_small_type_.size()) {
            const Instrument& i = by_small_type_[static_cast<size_t>(instrument_type)];
            return i.name ? &i : nullptr;
        }
        return find_instrument(instrument_type);
    }

    // note_for_key on a key table found already; null stands for none.
    static std::optional<uint32_t> note_in(const KeyMap* keys, uint32_t key);

    // Distinct instrument names of the instrument table, sorted by bytes.
    std::vector<util::SharedText> instrument_names() const;

    size_t instrument_count() const { return instruments_.size(); }

private:
    // Names are looked up as views, without a copy.
    struct NameHash {
        using is_transparent = void;
        size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
    };

    const Instrument* find_instrument(int32_t instrument_type) const;

    // Key tables are shared between the two maps (and copies of a mapping),
    // never changed once built.
    std::unordered_map<int32_t, Instrument> instruments_;
    // Copies of the entries of the usual small types, indexed by type (a
    // null name where a type is absent): looked up for every note message.
    static constexpr int32_t SMALL_TYPES = 256;
    std::vector<Instrument> by_small_type_;
    std::unordered_map<std::string, std::shared_ptr<const KeyMap>, NameHash, std::equal_to<>>
        notes_;  // by ASCII lower-case name
};

// ASCII capitals to small letters; other bytes unchanged.
std::string ascii_lower(std::string_view text);

// A signed 32-bit decimal integer: optional '+' or '-', then one or more
// digits and nothing else, without overflow.
std::optional<int32_t> parse_decimal_i32(std::string_view text);

}  // namespace player
