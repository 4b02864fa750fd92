#pragma once
// ALSA sequencer note events in the short-message form of the MIDI callback:
// status byte in bits 0..7, note in 8..15, velocity in 16..23.

#include <cstdint>
#include <optional>

namespace midi {

// The sequencer's event type numbers for notes.
inline constexpr uint8_t SEQ_EVENT_NOTEON = 6;
inline constexpr uint8_t SEQ_EVENT_NOTEOFF = 7;

struct SequencerNote {
    uint8_t type;
    uint8_t channel;
    uint8_t note;
    uint8_t velocity;
};

// The short message of a note-on or note-off; none for any other event.
std::optional<uint32_t> pack_sequencer_event(const SequencerNote& event);

}  // namespace midi
