#pragma once
// A short melody of two players on two instruments as the game's server
// sends it: every press and every release is its own note message, and the
// frames take turns at being CRC-checked, zstd-compressed or both, so that
// a road that plays it has cut, checked and unpacked each kind.

#include <zstd.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "game/messages.h"
#include "game/player_harness.h"
#include "tools/game_frame.h"

namespace testtools {

struct MelodyNote {
    uint32_t player;
    int32_t instrument_type;  // in the built-in mapping
    std::string instrument;
    int32_t key;      // the game key
    uint32_t note;    // its MIDI note in the built-in mapping
    uint32_t at_ms;   // press, from the melody's start
};

inline constexpr uint32_t MELODY_HOLD_MS = 160;  // press to release

// Player 501 on the piano, player 502 on the harp, taking turns at uneven
// spacings (each at least 240 ms, so that onsets stand apart in the sound).
inline const std::vector<MelodyNote>& two_player_melody() {
    static const std::vector<MelodyNote> melody = {
        {501, 1, "piano", -7579, 60, 0},     {502, 6, "harp", 23711, 48, 320},
        {501, 1, "piano", -8091, 64, 560},   {502, 6, "harp", 24735, 55, 900},
        {501, 1, "piano", -8603, 67, 1160},  {502, 6, "harp", 24223, 52, 1480},
        {501, 1, "piano", -7835, 62, 1740},  {502, 6, "harp", 23967, 50, 2100},
    };
    return melody;
}

// A game frame whose payload (message id and body) is one zstd frame, with
// or without the CRC of the stored payload.
inline std::vector<uint8_t> zstd_game_frame(uint16_t message_id, std::span<const uint8_t> body, bool crc) {
    std::vector<uint8_t> message = {static_cast<uint8_t>(message_id), static_cast<uint8_t>(message_id >> 8)};
    message.insert(message.end(), body.begin(), body.end());
    std::vector<uint8_t> stored(ZSTD_compressBound(message.size()));
    stored.resize(ZSTD_compress(stored.data(), stored.size(), message.data(), message.size(), 3));
    const uint32_t flags = protocol::FRAME_ZSTD | (crc ? protocol::FRAME_CRC : 0);
    const uint32_t word = static_cast<uint32_t>(stored.size()) | flags << 24;
    std::vector<uint8_t> out;
    auto put32 = [&out](uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    put32(word);
    if (crc) put32(game_crc32c(stored));
    out.insert(out.end(), stored.begin(), stored.end());
    return out;
}

// The `index`-th message of a stream in its turn of frame kind: CRC,
// zstd, zstd with CRC.
inline std::vector<uint8_t> mixed_game_frame(size_t index, uint16_t message_id, std::span<const uint8_t> body) {
    switch (index % 3) {
        case 0: return game_frame(message_id, body, FrameCrc::Good);
        case 1: return zstd_game_frame(message_id, body, false);
        default: return zstd_game_frame(message_id, body, true);
    }
}

struct TimedFrame {
    uint32_t at_ms;
    std::vector<uint8_t> bytes;
    bool press;
};

// The melody's messages in sending order, each in the next frame kind.
inline std::vector<TimedFrame> melody_frames(const std::vector<MelodyNote>& melody) {
    struct Message {
        uint32_t at_ms;
        const MelodyNote* note;
        bool press;
    };
    std::vector<Message> messages;
    for (const MelodyNote& n : melody) {
        messages.push_back({n.at_ms, &n, true});
        messages.push_back({n.at_ms + MELODY_HOLD_MS, &n, false});
    }
    std::stable_sort(messages.begin(), messages.end(),
                     [](const Message& a, const Message& b) { return a.at_ms < b.at_ms; });
    std::vector<TimedFrame> frames;
    for (size_t i = 0; i < messages.size(); ++i) {
        const MelodyNote& n = *messages[i].note;
        const std::vector<int32_t> keys = {n.key};
        const auto body = player_test::note_body(n.player, messages[i].press ? keys : std::vector<int32_t>{},
                                                 messages[i].press ? std::vector<int32_t>{} : keys,
                                                 n.instrument_type);
        frames.push_back({messages[i].at_ms, mixed_game_frame(i, protocol::MSG_NOTE, body), messages[i].press});
    }
    return frames;
}

}  // namespace testtools
