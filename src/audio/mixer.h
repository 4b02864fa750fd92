#pragma once
// The final mix: every voice with its gain, fade, player gain, instrument
// volume and velocity filter, the reverb sends, the master volume and the
// limit to +-1. All of it runs under the engine's mixer lock.

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <unordered_map>
#include <vector>

#include "audio/reverb.h"
#include "audio/voice.h"

namespace audio {

// The monitor's reverb level 0..1, read once per buffer.
extern std::atomic<float> REVERB_LEVEL;
// Frames that a streamed voice played as silence because its ring ran dry.
extern std::atomic<uint64_t> UNDERRUN_COUNT;

struct Mixer {
    std::vector<Voice> voices;  // oldest first
    std::vector<float> reverb_input;
    std::unordered_map<uint32_t, float> player_gains;
    // Created by the first note with a reverb send; freed after a second of
    // silence with no sending voice.
    std::unique_ptr<Convolver> convolver;

    // Mixes one buffer of interleaved stereo into `out` (an odd last sample
    // stays silent) and returns the largest absolute output sample. Voices
    // that end are removed.
    float render(std::span<float> out, float master);

    // Removes voice `index` at once, keeping the order of the others.
    void remove_voice(size_t index);
};

}  // namespace audio
