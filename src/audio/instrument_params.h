#pragma once
// Gain and release time of the twenty known instruments. This order is the one
// the window and the settings file list instruments in; the bank orders them
// by name instead (see embedded_samples.h).

#include <array>
#include <cstddef>
#include <string_view>

namespace audio {

struct InstrumentParams {
    std::string_view name;
    float gain;
    float release_seconds;
};

inline constexpr size_t INSTRUMENT_COUNT = 20;

extern const std::array<InstrumentParams, INSTRUMENT_COUNT> INSTRUMENT_PARAMS;

}  // namespace audio
