/*
 * Sends a character's scan code to the replaceable output, or to the system's when that is null.
 */
#include "midi/keystrokes.h"

#include <atomic>

#include "midi/scan_codes.h"

namespace midi {

namespace {

std::atomic<KeyOutput*> g_key_output{nullptr};

}  // namespace

KeyOutput* set_key_output(KeyOutput* output) { return g_key_output.exchange(output); }

void send_game_key(uint32_t character, KeyDirection direction) {
    const std::optional<uint8_t> code = scan_code_for(character);
    if (!code) return;
    // Loaded once, so the null test and the call use the same output.
    KeyOutput* output = g_key_output.load(std::memory_order_acquire);
    (output != nullptr ? *output : system_key_output()).send_scan_code(*code, direction);
}

}  // namespace midi
