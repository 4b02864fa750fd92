#pragma once
// The self test's audio checks (17 to 25): engines that render into memory,
// no sound device.

#include "diagnostics/check_report.h"
#include "game/mapping.h"

namespace selftest {

// Peak of a ringing cello's second render after its instrument volume is set
// to `factor`.
float measure_instrument_volume(float factor);

// Peak of the first 100 ms of a piano note at `velocity`.
float measure_velocity_peak(float velocity);

// Checks 17 to 25.
void check_audio(CheckReport& report, const player::Mapping& mapping);

}  // namespace selftest
