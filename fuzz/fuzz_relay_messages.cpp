// Incoming relay texts through the message handling into a room state whose
// sinks check what they are given.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "room/relay_messages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    room::RoomShared shared;
    shared.note_sink = [](uint32_t game_id, const std::string&, uint32_t, bool) {
        if (game_id == 0) __builtin_trap();
    };
    shared.release_sink = [](uint32_t game_id) {
        if (game_id == 0) __builtin_trap();
    };
    room::StateWriter writer(shared, 0);
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // Lines are messages, so that one input can build up and change a state.
    size_t start = 0;
    while (start <= text.size()) {
        const size_t end = text.find('\n', start);
        room::handle_message(writer, text.substr(start, end - start), 1'000'000);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    shared.clear_peers();
    return 0;
}
