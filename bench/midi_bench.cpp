// The MIDI callback's own work per note, from the message to the keystroke
// call and the hand-over, with a key output that only counts.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "midi/keystrokes.h"
#include "midi/midi_callback.h"
#include "midi/router.h"

namespace {

// Takes the place of the real key output, so that no keystroke reaches the system during the run.
// The running sum makes each call's effect observable.
class CountingKeys final : public midi::KeyOutput {
public:
    void send_scan_code(uint8_t scan_code, midi::KeyDirection) override {
        sent += scan_code;
        benchmark::DoNotOptimize(sent);
    }
    uint64_t sent = 0;
};

// Packs a short MIDI message with the status in the lowest byte, then note and velocity: (0x90,
// 36, 100) becomes 0x642490.
uint32_t note_message(int status, int note, int velocity) {
    return static_cast<uint32_t>(status | (note << 8) | (velocity << 16));
}

// One iteration is one note: its note-on (key-down) and its note-off (key-up).
void run_notes(benchmark::State& state, midi::KeyLayout layout, size_t bindings) {
    CountingKeys keys;
    // The previous output is put back at the end, because keys is a local object and the
    // registered pointer would otherwise outlive it.
    midi::KeyOutput* previous = midi::set_key_output(&keys);
    uint64_t handed_over = 0;
    midi::MidiRouter router([&](const midi::LocalNoteEvent& e) {
        handed_over += e.game_note;
        benchmark::DoNotOptimize(handed_over);
    });
    router.set_game_in_front(true);
    router.set_forward_to_sink(true);
    router.set_held_layout(layout);
    std::vector<midi::KeyBinding> map;
    // The values run from 100 to 127 and then repeat, so 37 bindings hold 28 distinct ones and 100
    // to 108 occur twice. They all lie above the notes 36 to 95 played below.
    for (size_t i = 0; i < bindings; ++i) map.push_back({static_cast<int32_t>(100 + i % 28), 'Q'});
    router.set_key_map(layout, map);
    // The callback receives its router as an integer, so the router has to stay alive and in place
    // for the whole loop.
    const auto instance = reinterpret_cast<uintptr_t>(&router);
    int i = 0;
    for (auto _ : state) {
        // Cycles through 60 notes, 36 to 95, so successive iterations never repeat the same note.
        const int note = 36 + i++ % 60;
        midi::midi_in_callback(nullptr, midi::MIM_DATA, instance, note_message(0x90, note, 100), 0);
        midi::midi_in_callback(nullptr, midi::MIM_DATA, instance, note_message(0x80, note, 0), 0);
    }
    // One item is a press and its release, two callback calls.
    state.SetItemsProcessed(state.iterations());
    midi::set_key_output(previous);
}

void BM_MidiNoteOtherLayout(benchmark::State& state) { run_notes(state, midi::KeyLayout::Other, 0); }
void BM_MidiNotePianoLayout(benchmark::State& state) { run_notes(state, midi::KeyLayout::Piano, 0); }
void BM_MidiNoteWith37Bindings(benchmark::State& state) { run_notes(state, midi::KeyLayout::Piano, 37); }

}  // namespace

BENCHMARK(BM_MidiNoteOtherLayout);
BENCHMARK(BM_MidiNotePianoLayout);
BENCHMARK(BM_MidiNoteWith37Bindings);
