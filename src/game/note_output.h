#pragma once
// The sound side of the player table: the calls a Player makes to start and
// release notes and to set per-player gains. The audio engine implements it;
// tests record the calls.

#include <cstdint>
#include <string_view>

namespace player {

enum class Hold : uint8_t { Off, On };           // a held voice ignores note_off
enum class Release : uint8_t { Slow, Fast };     // instrument release time, or a short fade

class NoteOutput {
public:
    virtual ~NoteOutput() = default;

    // Notes are MIDI notes 0..127; the Player never passes a larger one.
    virtual void note_on(std::string_view instrument, uint32_t note, float velocity, uint32_t player, Hold hold,
                         float reverb_send) = 0;
    virtual void note_off(std::string_view instrument, uint32_t note, Release release, uint32_t player) = 0;

    // Fades every voice of the player and forgets its gain.
    virtual void stop_player(uint32_t player) = 0;

    // Stored clamped to 0..2.
    virtual void set_player_gain(uint32_t player, float gain) = 0;
};

}  // namespace player
