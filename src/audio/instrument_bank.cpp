/*
 * Maps instrument names to entries holding 128 note slots, a gain and a release time. The
 * constructor registers the built-in recordings; lookups through Access append unknown names, so
 * an index once given stays valid, and scan an entry's custom folder the first time it is looked
 * up. The bank mutex covers entries and scan, while volumes sit apart in atomics by index. The
 * global root has to be set before the first call of global(), which copies it once.
 */
#include "audio/instrument_bank.h"

#include "base/utf8_path.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "audio/custom_samples.h"

namespace audio {

namespace {

constexpr float MAX_INSTRUMENT_VOLUME = 8.0f;

// Expands to one 1.0f per index, since a value-initialised atomic would hold 0 and mute its
// instrument.
template <size_t... I>
constexpr std::array<std::atomic<float>, sizeof...(I)> all_ones(std::index_sequence<I...>) {
    return {{((void)I, 1.0f)...}};
}

std::mutex global_root_mutex;
// Hands out a reference, so callers hold global_root_mutex for as long as they use it.
std::filesystem::path& global_root() {
    static std::filesystem::path root;
    return root;
}

}  // namespace

// Constant initialisation puts the factors at 1.0 before any dynamic initialiser runs.
constinit std::array<std::atomic<float>, VOLUME_SLOTS> INSTRUMENT_VOLUMES = all_ones(std::make_index_sequence<VOLUME_SLOTS>());

InstrumentBank::InstrumentBank(std::span<const EmbeddedSample> recordings, std::span<const InstrumentParams> params,
                               std::filesystem::path custom_root)
    : params_(params), custom_root_(std::move(custom_root)) {
    for (const EmbeddedSample& row : recordings) {
        auto found = std::find_if(entries_.begin(), entries_.end(),
                                  [&](const InstrumentEntry& e) { return instrument_names_equal(e.name, row.instrument); });
        const size_t index = found == entries_.end() ? append_entry(row.instrument) : static_cast<size_t>(found - entries_.begin());
        // Checked after the entry exists, so a row with note 128 or above still registers its
        // instrument but fills no slot.
        if (row.note >= NOTE_COUNT) continue;
        entries_[index].slots[row.note] = SampleSlot::embedded(row.bytes);
    }
    built_in_count_ = entries_.size();
}

InstrumentBank& InstrumentBank::global() {
    // Never destroyed: voices and late threads may still reach it while the
    // process ends.
    static InstrumentBank* bank = [] {
        std::lock_guard lock(global_root_mutex);
        return new InstrumentBank(EMBEDDED_SAMPLES, INSTRUMENT_PARAMS, global_root());
    }();
    return *bank;
}

void InstrumentBank::set_global_custom_root(std::filesystem::path root) {
    std::lock_guard lock(global_root_mutex);
    global_root() = std::move(root);
}

// A name without a params row keeps gain 1 and a release of one second. The push_back may move the
// entries, so references into entries_ must not be held across this call.
uint32_t InstrumentBank::append_entry(std::string_view name) {
    InstrumentEntry entry;
    entry.name = std::string(name);
    for (const InstrumentParams& row : params_) {
        if (instrument_names_equal(row.name, name)) {
            entry.gain = row.gain;
            entry.release_seconds = row.release_seconds;
            break;
        }
    }
    entries_.push_back(std::move(entry));
    return static_cast<uint32_t>(entries_.size() - 1);
}

void InstrumentBank::scan_custom(InstrumentEntry& entry) {
    // The name becomes a folder name below custom_root_, so one that fails the check never reaches
    // the disk.
    if (custom_root_.empty() || !is_safe_instrument_name(entry.name)) return;
    std::map<uint8_t, SampleSlot> found = scan_custom_folder(custom_root_ / util::path_from_utf8(entry.name));
    if (found.empty()) return;
    // Custom recordings replace the whole set: a folder with only note 60 leaves the other 127
    // notes empty, built-in ones included.
    entry.slots = {};
    for (auto& [note, slot] : found) entry.slots[note] = std::move(slot);
}

uint32_t InstrumentBank::Access::index_of(std::string_view name) {
    auto& entries = bank_->entries_;
    auto found = std::find_if(entries.begin(), entries.end(),
                              [&](const InstrumentEntry& e) { return instrument_names_equal(e.name, name); });
    uint32_t index = 0;
    if (found != entries.end()) {
        index = static_cast<uint32_t>(found - entries.begin());
    } else {
        // Built-in entries do not count towards the limit. Once 256 names have been added, a
        // further unknown one is refused, while known names still resolve.
        if (entries.size() - bank_->built_in_count_ >= MAX_ADDED_INSTRUMENTS) return NO_INSTRUMENT;
        index = bank_->append_entry(name);
    }
    InstrumentEntry& entry = entries[index];
    if (!entry.custom_scanned) {
        // Marked first so that a scan that fails is never repeated.
        entry.custom_scanned = true;
        bank_->scan_custom(entry);
    }
    return index;
}

SampleSlot InstrumentBank::Access::slot(uint32_t index, uint32_t note) const {
    // NO_INSTRUMENT fails the first test, so a result of index_of can be passed on unchecked.
    if (index >= bank_->entries_.size() || note >= NOTE_COUNT) return {};
    return bank_->entries_[index].slots[note];
}

bool InstrumentBank::Access::has_samples(uint32_t index) const {
    if (index >= bank_->entries_.size()) return false;
    const auto& slots = bank_->entries_[index].slots;
    return std::any_of(slots.begin(), slots.end(), [](const SampleSlot& s) { return !s.empty(); });
}

bool instrument_has_samples(InstrumentBank& bank, std::string_view name) {
    auto access = bank.lock();
    return access.has_samples(access.index_of(name));
}

bool instrument_has_samples(std::string_view name) { return instrument_has_samples(InstrumentBank::global(), name); }

void set_instrument_volume(InstrumentBank& bank, std::string_view name, float volume) {
    // The temporary Access gives up the bank lock at the end of this statement, before the atomic
    // store.
    const uint32_t index = bank.lock().index_of(name);
    if (index >= VOLUME_SLOTS) return;
    // NaN is replaced first because clamp would let it through and it would spread into the mix.
    const float clamped = std::isnan(volume) ? 0.0f : std::clamp(volume, 0.0f, MAX_INSTRUMENT_VOLUME);
    INSTRUMENT_VOLUMES[index].store(clamped, std::memory_order_relaxed);
}

void set_instrument_volume(std::string_view name, float volume) {
    set_instrument_volume(InstrumentBank::global(), name, volume);
}

}  // namespace audio
