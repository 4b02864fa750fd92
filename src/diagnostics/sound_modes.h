#pragma once
// The console modes that exercise the audio engine: the memory test (dense
// playing, or held notes through the hall reverb), the output test over
// every mode and latency, and the decode benchmark.

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace audio {
class AudioEngine;
}

namespace selftest {

// "{label}: {voices} voices, private {:.1} MB, working set {:.1} MB".
void print_memory_line(std::string_view label, audio::AudioEngine& engine);

// Whether the memory test runs with the hall: some argument after the
// program's own name is exactly "hall".
bool memtest_wants_hall(std::span<const std::string> args);

[[noreturn]] void run_memtest(std::span<const std::string> args);
[[noreturn]] void run_outputtest(std::span<const std::string> args);

// Ascending; timings are never NaN.
void sort_timings(std::vector<double>& timings);

// Prints its five lines and returns.
void run_decodebench();

}  // namespace selftest
