#pragma once
// The game's message encoding as far as Zelvin reads it: variable-length
// integers, zigzag-coded signed lists, note and own-note bodies, the scene
// container, and the scans that find note messages embedded in other bytes.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "game/framer.h"

namespace player {
class Player;
}

namespace protocol {

inline constexpr uint16_t MSG_NOTE = 0x3541;
inline constexpr uint16_t MSG_OWN_NOTE = 0x9432;
inline constexpr uint16_t MSG_SCENE = 0xB0D6;

inline constexpr uint32_t MAX_LIST_COUNT = 4096;
// Limits an embedded note must meet to be believed.
inline constexpr size_t MAX_EMBEDDED_KEYS = 64;
inline constexpr int32_t MIN_EMBEDDED_TYPE = -1000;
inline constexpr int32_t MAX_EMBEDDED_TYPE = 100000;

// A byte range with a read position that each read advances.
struct ByteCursor {
    std::span<const uint8_t> bytes;
    size_t pos = 0;

    size_t remaining() const { return bytes.size() - pos; }
};

std::optional<uint64_t> read_varint(ByteCursor& cursor);

// Zigzag decoding of the low 32 bits: 0, 1, 2, 3, 4 give 0, -1, 1, -2, 2.
inline int32_t zigzag_decode(uint64_t value) {
    const uint32_t u = static_cast<uint32_t>(value);
    return static_cast<int32_t>((u >> 1) ^ (0u - (u & 1u)));
}

// A varint count (at most 4096), then that many zigzag varints.
std::optional<std::vector<int32_t>> read_i32_list(ByteCursor& cursor);

// One decoded note message.
struct NoteEvent {
    std::vector<int32_t> keys_down;
    std::vector<int32_t> keys_up;
    uint32_t player_id = 0;
    int32_t instrument_type = 0;
};

struct OwnNote {
    uint32_t player_id = 0;
    size_t first_count = 0;
    size_t second_count = 0;
    int32_t instrument_type = 0;
};

// Both leave the cursor after the instrument type on success.
std::optional<NoteEvent> decode_note(ByteCursor& cursor);
std::optional<OwnNote> decode_own_note(ByteCursor& cursor);

// The three embedded blocks of a scene body.
struct Scene {
    std::array<std::span<const uint8_t>, 3> blocks;
};
std::optional<Scene> decode_scene(std::span<const uint8_t> body);

// Teaches the player the own id of the first plausible embedded own note.
void scan_own_note_markers(player::Player& player, std::span<const uint8_t> bytes);

// Hands every plausible embedded note of a known instrument to the player.
void scan_note_markers(player::Player& player, std::span<const uint8_t> bytes, uint32_t flow_id);

void dispatch_message(player::Player& player, uint16_t message_id, std::span<const uint8_t> body, uint32_t flow_id);

// The framer's consumer for live capture, offline replay and self test.
class PlayerSink final : public MessageSink {
public:
    explicit PlayerSink(std::shared_ptr<player::Player> player);

    void on_message(uint16_t message_id, std::span<const uint8_t> body, uint32_t flow_id) override;
    void on_blob(std::span<const uint8_t> bytes, uint32_t flow_id) override;

private:
    std::shared_ptr<player::Player> player_;
};

}  // namespace protocol
