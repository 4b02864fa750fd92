#pragma once
// ALSA prints its own failures to standard error. The sound output and the
// MIDI input handle each failure as a value, so the messages are turned off
// once for the process. Linux only.

namespace sys {

void silence_alsa_messages();

}  // namespace sys
