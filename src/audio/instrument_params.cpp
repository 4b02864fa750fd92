#include "audio/instrument_params.h"

namespace audio {

// Gains even out the loudness of the recordings; release is how long a note
// takes to fade once let go.
constinit const std::array<InstrumentParams, INSTRUMENT_COUNT> INSTRUMENT_PARAMS = {{
    {"piano", 1.0f, 2.0f},
    {"harp", 1.9f, 2.0f},
    {"Kalimba", 3.6f, 1.0f},
    {"acousticBass", 0.5f, 1.0f},
    {"cello", 0.9f, 1.0f},
    {"concertina", 1.17f, 1.0f},
    {"lyre", 2.5f, 1.0f},
    {"violin", 0.55f, 1.0f},
    {"sax", 0.84f, 0.5f},
    {"lunghe", 0.85f, 2.0f},
    {"ocarina", 0.65f, 1.0f},
    {"cajon", 1.38f, 1.0f},
    {"congaBongos", 1.01f, 1.0f},
    {"xylophone", 1.33f, 1.0f},
    {"bagpipes", 0.68f, 1.0f},
    {"xiao", 0.74f, 1.0f},
    {"sopranoRecorder", 0.93f, 1.0f},
    {"conchShells", 0.41f, 1.0f},
    {"hang", 1.2f, 1.0f},
    {"organ", 0.75f, 0.25f},
}};

}  // namespace audio
