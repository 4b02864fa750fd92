#pragma once
// The built-in reverb impulse: a RIFF/WAVE file (IEEE float, stereo,
// 44100 Hz, 32-bit) compiled into the executable.

#include <cstdint>
#include <span>

namespace audio {

std::span<const uint8_t> hall_impulse_bytes();

}  // namespace audio
