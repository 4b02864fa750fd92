#pragma once
// The registry of which recording plays each MIDI note of each instrument:
// the built-in recordings, replaced or extended per instrument by the custom
// samples folder, plus the user's per-instrument volumes.

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "audio/embedded_samples.h"
#include "audio/instrument_params.h"
#include "audio/sample_slot.h"

namespace audio {

inline constexpr size_t NOTE_COUNT = 128;
inline constexpr size_t VOLUME_SLOTS = 64;

// Per-instrument volume factors by bank index, 1.0 at start; read by the
// mixer without the bank lock.
extern std::array<std::atomic<float>, VOLUME_SLOTS> INSTRUMENT_VOLUMES;

struct InstrumentEntry {
    std::string name;  // as first registered
    std::array<SampleSlot, NOTE_COUNT> slots;
    float gain = 1.0f;
    float release_seconds = 1.0f;
    bool custom_scanned = false;
};

class InstrumentBank {
public:
    // What index_of answers once the bank is full: callers treat it as an
    // instrument without samples.
    static constexpr uint32_t NO_INSTRUMENT = UINT32_MAX;
    // Names come from the network; this bounds the memory they can claim.
    static constexpr size_t MAX_ADDED_INSTRUMENTS = 256;

    // `custom_root` is the "samples" folder holding one folder per instrument;
    // an empty path means there are no custom recordings.
    InstrumentBank(std::span<const EmbeddedSample> recordings, std::span<const InstrumentParams> params,
                   std::filesystem::path custom_root);
    InstrumentBank(const InstrumentBank&) = delete;
    InstrumentBank& operator=(const InstrumentBank&) = delete;

    // The process-wide bank of the built-in tables, built on first use. Its
    // custom folder is the one last given to set_global_custom_root before that.
    static InstrumentBank& global();
    static void set_global_custom_root(std::filesystem::path root);

    // Everything an entry holds is read and written through an Access, which
    // holds the bank lock for its lifetime.
    class Access {
    public:
        // The entry whose name equals `name` with ASCII letters folded, or a
        // new one; the first call for an entry scans its custom folder.
        uint32_t index_of(std::string_view name);

        size_t size() const { return bank_->entries_.size(); }
        const InstrumentEntry& entry(uint32_t index) const { return bank_->entries_.at(index); }
        // A copy sharing the slot's data; empty for an unknown index or note.
        SampleSlot slot(uint32_t index, uint32_t note) const;
        bool has_samples(uint32_t index) const;

    private:
        friend class InstrumentBank;
        explicit Access(InstrumentBank& bank) : bank_(&bank), lock_(bank.mutex_) {}
        InstrumentBank* bank_;
        std::unique_lock<std::mutex> lock_;
    };

    Access lock() { return Access(*this); }

private:
    uint32_t append_entry(std::string_view name);
    void scan_custom(InstrumentEntry& entry);

    std::mutex mutex_;
    std::vector<InstrumentEntry> entries_;
    std::span<const InstrumentParams> params_;
    std::filesystem::path custom_root_;
    size_t built_in_count_ = 0;
};

// Whether the instrument has at least one recording (registers the name).
bool instrument_has_samples(InstrumentBank& bank, std::string_view name);
bool instrument_has_samples(std::string_view name);

// Stores the volume, clamped to 0.0..8.0 (NaN counts as 0), for an instrument
// whose index has a volume slot; others are ignored.
void set_instrument_volume(InstrumentBank& bank, std::string_view name, float volume);
void set_instrument_volume(std::string_view name, float volume);

}  // namespace audio
