#pragma once
// The MIDI table listing: how MIDI notes map to game keys in the 15-key and
// the piano layouts.

#include <cstdint>
#include <span>
#include <string>

namespace selftest {

// One line of entries "note:key " (with "*" after the key when the nearest-key
// search chose it) for the notes low..high, shifted by `shift` octaves.
std::string format_key_layout(bool piano, uint32_t shift, int32_t low, int32_t high);

// The listing, printed to standard output; ends the process with code 0.
[[noreturn]] void run_miditest(std::span<const std::string> args);

}  // namespace selftest
