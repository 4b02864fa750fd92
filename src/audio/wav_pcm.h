#pragma once
// Custom WAV recordings: only 48000 Hz, 16-bit, mono or stereo files are
// played; they are kept as interleaved stereo.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace audio {

// The samples of a WAV file as interleaved stereo signed 16-bit (mono is
// duplicated into both channels), or nothing when the file is refused. A
// data chunk longer than the file plays what the file holds; an odd final
// byte is dropped.
std::optional<std::vector<int16_t>> read_wav_pcm(std::span<const uint8_t> file);

}  // namespace audio
