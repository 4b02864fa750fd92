#include "midi/router.h"

#include <algorithm>
#include <utility>

namespace midi {

namespace {

bool is_drum_layout(KeyLayout layout) {
    return layout == KeyLayout::Cajon || layout == KeyLayout::CongaBongos;
}

constexpr KeyForNote NO_KEY{0, -1};

}  // namespace

MidiRouter::MidiRouter(MonitorSink monitor_sink) : monitor_sink_(std::move(monitor_sink)) {
    held_.fill(NOT_HELD);
    key_notes_.fill(NO_GAME_NOTE);
}

KeyForNote MidiRouter::note_to_key(KeyLayout layout, int32_t note) const {
    const auto index = static_cast<size_t>(layout);
    if (index >= LAYOUT_COUNT) return NO_KEY;
    const std::span<const LayoutKey> table = LAYOUT_KEY_TABLES[index];
    {
        // A bound note plays its key as bound: no shift, no search.
        std::lock_guard lock(key_map_mutex_);
        for (const KeyBinding& binding : key_maps_[index]) {
            if (binding.note != note) continue;
            const std::optional<LayoutKey> row = table_row_for_key(table, binding.key);
            if (!row) return NO_KEY;
            return {row->note, static_cast<int32_t>(row->key)};
        }
    }
    int64_t shifted = int64_t{note} + 12 * int64_t{octave_shift_.load(std::memory_order_relaxed)};
    if (shifted < INT32_MIN / 2 || shifted > INT32_MAX / 2) return NO_KEY;
    auto target = static_cast<int32_t>(shifted);
    const bool nearest = use_nearest_key_.load(std::memory_order_relaxed);
    if (is_drum_layout(layout)) {
        if (table_key_for_note(table, target) < 0) {
            if (!nearest) return NO_KEY;
            // The pads repeat every table length, also below the table.
            const int32_t low = table.front().note;
            const int32_t span = table.back().note - low + 1;
            target = low + ((target - low) % span + span) % span;
        }
    } else {
        const NearestNote found = nearest_mapped_note(table, target, nearest);
        if (!found.found) return NO_KEY;
        target = found.note;
    }
    const int32_t key = table_key_for_note(table, target);
    if (key < 0) return NO_KEY;
    return {target, key};
}

std::vector<KeyBinding> MidiRouter::key_map(KeyLayout layout) const {
    const auto index = static_cast<size_t>(layout);
    if (index >= LAYOUT_COUNT) return {};
    std::lock_guard lock(key_map_mutex_);
    return key_maps_[index];
}

void MidiRouter::set_key_map(KeyLayout layout, std::vector<KeyBinding> bindings) {
    const auto index = static_cast<size_t>(layout);
    if (index >= LAYOUT_COUNT) return;
    std::lock_guard lock(key_map_mutex_);
    key_maps_[index] = std::move(bindings);
}

void MidiRouter::start_learning(KeyLayout layout, uint32_t key) {
    std::lock_guard lock(learn_mutex_);
    learn_layout_ = layout;
    learn_key_ = static_cast<int32_t>(key);
}

void MidiRouter::cancel_learning() {
    std::lock_guard lock(learn_mutex_);
    learn_key_ = -1;
}

Learning MidiRouter::learning() const {
    std::lock_guard lock(learn_mutex_);
    return {learn_layout_, learn_key_};
}

void MidiRouter::learn_binding(int32_t note) { (void)try_learn(note); }

bool MidiRouter::try_learn(int32_t note) {
    std::lock_guard learn_lock(learn_mutex_);
    if (learn_key_ == -1) return false;
    const auto index = static_cast<size_t>(learn_layout_);
    if (index < LAYOUT_COUNT) {
        const auto key = static_cast<uint32_t>(learn_key_);
        std::lock_guard map_lock(key_map_mutex_);
        std::vector<KeyBinding>& bindings = key_maps_[index];
        std::erase_if(bindings, [&](const KeyBinding& b) { return b.key == key || b.note == note; });
        bindings.push_back({note, key});
    }
    learn_key_ = -1;
    key_maps_version_.fetch_add(1);
    return true;
}

}  // namespace midi
