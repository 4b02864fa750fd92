// Keystrokes through SendInput with scan codes, so that the game sees the
// physical key whatever keyboard layout is active.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "midi/keystrokes.h"

namespace midi {

namespace {

class SendInputKeyOutput final : public KeyOutput {
public:
    void send_scan_code(uint8_t scan_code, KeyDirection direction) override {
        INPUT input{};
        input.type = INPUT_KEYBOARD;
        input.ki.wVk = 0;
        input.ki.wScan = scan_code;
        input.ki.dwFlags = KEYEVENTF_SCANCODE | (direction == KeyDirection::Up ? KEYEVENTF_KEYUP : 0);
        input.ki.time = 0;
        input.ki.dwExtraInfo = 0;
        SendInput(1, &input, sizeof input);
    }
};

}  // namespace

KeyOutput& system_key_output() {
    static SendInputKeyOutput output;
    return output;
}

bool can_send_keys() { return true; }

}  // namespace midi
