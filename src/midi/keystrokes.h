#pragma once
// Keystrokes to the game: one key transition at a time, typed by scan code
// into whatever window has the keyboard focus.

#include <cstdint>

namespace midi {

enum class KeyDirection : uint8_t { Down, Up };

// Where scan-code transitions go. The process has one; tests swap in their
// own to watch what would be typed.
class KeyOutput {
public:
    virtual ~KeyOutput() = default;
    virtual void send_scan_code(uint8_t scan_code, KeyDirection direction) = 0;
};

// The OS keystroke backend (SendInput on Windows, XTest on X11).
KeyOutput& system_key_output();

// Replaces the process's key output (null restores the system's) and gives
// back the previous one. Not for use while a MIDI input is open.
KeyOutput* set_key_output(KeyOutput* output);

// Types one transition of the key that prints `character`; a character
// without a scan code sends nothing.
void send_game_key(uint32_t character, KeyDirection direction);

// Whether the system backend can type into other windows at all (on X11:
// a display with the XTest extension).
bool can_send_keys();

}  // namespace midi
