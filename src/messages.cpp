#include "messages.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "player.h"
#include "texts.h"
#include "thai_texts.h"

namespace protocol {

namespace {

// The readers below give their value through an out parameter and success
// as a bool: they run for every field of every message, and a returned
// std::optional is written to memory in pieces and read back whole, which
// stalls the processor.

bool read_byte(ByteCursor& c, uint8_t& out) {
    if (c.remaining() < 1) return false;
    out = c.bytes[c.pos++];
    return true;
}

bool skip_byte(ByteCursor& c) {
    uint8_t unused;
    return read_byte(c, unused);
}

// An unsigned little-endian number of `n` bytes.
bool read_le(ByteCursor& c, size_t n, uint64_t& out) {
    if (c.remaining() < n) return false;
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v |= uint64_t{c.bytes[c.pos + i]} << (8 * i);
    c.pos += n;
    out = v;
    return true;
}

// The forms of two bytes and more, after their first byte `b`.
bool read_long_varint(ByteCursor& c, uint8_t b, uint64_t& out) {
    if (b <= 248) {
        uint8_t second;
        if (!read_byte(c, second)) return false;
        out = 240 + 256 * uint64_t{static_cast<uint8_t>(b - 241)} + second;
        return true;
    }
    if (b == 249) {
        uint64_t v;
        if (!read_le(c, 2, v)) return false;
        out = 2288 + v;
        return true;
    }
    return read_le(c, b - 247u, out);
}

// Every decode reads its fields here. Nearly all fields of a note are of the
// one-byte form, which is kept inline.
inline bool next_varint(ByteCursor& c, uint64_t& out) {
    if (c.remaining() < 1) return false;
    const uint8_t b = c.bytes[c.pos++];
    if (b <= 240) {
        out = b;
        return true;
    }
    return read_long_varint(c, b, out);
}

inline bool skip_varint(ByteCursor& c) {
    uint64_t unused;
    return next_varint(c, unused);
}

inline bool read_varint32(ByteCursor& c, uint32_t& out) {
    uint64_t v;
    if (!next_varint(c, v)) return false;
    out = static_cast<uint32_t>(v);
    return true;
}

// A signed list into `list`, whose storage is reused.
bool read_i32_list_into(ByteCursor& c, std::vector<int32_t>& list) {
    constexpr uint32_t SHORT_LIST = 64;
    list.clear();
    uint32_t count;
    if (!read_varint32(c, count) || count > MAX_LIST_COUNT) return false;
    if (count <= SHORT_LIST) {
        // The usual few keys are written in place, with no growth check each.
        list.resize(count);
        for (int32_t& key : list) {
            uint64_t v;
            if (!next_varint(c, v)) return false;
            key = zigzag_decode(v);
        }
        return true;
    }
    // A long count may be a lie: storage grows only as entries are read.
    list.reserve(SHORT_LIST);
    for (uint32_t i = 0; i < count; ++i) {
        uint64_t v;
        if (!next_varint(c, v)) return false;
        list.push_back(zigzag_decode(v));
    }
    return true;
}

// Reads a signed list without keeping it; gives its length.
bool skip_i32_list(ByteCursor& c, size_t& length) {
    uint32_t count;
    if (!read_varint32(c, count) || count > MAX_LIST_COUNT) return false;
    for (uint32_t i = 0; i < count; ++i) {
        if (!skip_varint(c)) return false;
    }
    length = count;
    return true;
}

// A note body into `e`, whose lists' storage is reused.
bool decode_note_into(ByteCursor& c, NoteEvent& e) {
    if (!skip_byte(c)) return false;  // flag
    if (!skip_varint(c) || !skip_varint(c)) return false;
    if (!read_varint32(c, e.player_id)) return false;
    if (!read_i32_list_into(c, e.keys_down)) return false;
    if (!skip_varint(c)) return false;  // c
    if (!read_i32_list_into(c, e.keys_up)) return false;
    uint64_t type;
    if (!next_varint(c, type)) return false;
    e.instrument_type = zigzag_decode(type);
    return true;
}

bool decode_own_note_into(ByteCursor& c, OwnNote& n) {
    if (!skip_varint(c) || !skip_varint(c)) return false;
    if (!read_varint32(c, n.player_id)) return false;
    if (!skip_i32_list(c, n.first_count) || !skip_i32_list(c, n.second_count)) return false;
    uint64_t type;
    if (!next_varint(c, type)) return false;
    n.instrument_type = zigzag_decode(type);
    return true;
}

// The event that dispatch and the note scan decode into: one per thread, so
// that a note message costs no allocation once its lists have grown.
NoteEvent& scratch_event() {
    thread_local NoteEvent event;
    return event;
}

bool read_block(ByteCursor& c, std::span<const uint8_t>& block) {
    uint32_t length;
    if (!read_varint32(c, length)) return false;
    if (length == 0) {
        block = {};
        return true;
    }
    const size_t size = length - 1;
    if (c.remaining() < size) return false;
    block = c.bytes.subspan(c.pos, size);
    c.pos += size;
    return true;
}

bool plausible_type(int32_t type) { return type >= MIN_EMBEDDED_TYPE && type <= MAX_EMBEDDED_TYPE; }

constexpr size_t NO_MARKER = SIZE_MAX;

// The first position from `p` on where the two bytes of `id` stand, or
// NO_MARKER. Most bodies hold no marker at all, so candidates for the first
// byte are found with memchr rather than looked at one by one.
size_t find_marker(std::span<const uint8_t> bytes, size_t p, uint16_t id) {
    const auto first = static_cast<uint8_t>(id & 0xFF);
    const auto second = static_cast<uint8_t>(id >> 8);
    while (p + 1 < bytes.size()) {
        const void* hit = std::memchr(bytes.data() + p, first, bytes.size() - 1 - p);
        if (hit == nullptr) return NO_MARKER;
        p = static_cast<size_t>(static_cast<const uint8_t*>(hit) - bytes.data());
        if (bytes[p + 1] == second) return p;
        ++p;
    }
    return NO_MARKER;
}

}  // namespace

std::optional<uint64_t> read_varint(ByteCursor& c) {
    uint64_t v;
    if (!next_varint(c, v)) return std::nullopt;
    return v;
}

int32_t zigzag_decode(uint64_t value) {
    const uint32_t u = static_cast<uint32_t>(value);
    return static_cast<int32_t>((u >> 1) ^ (0u - (u & 1u)));
}

std::optional<std::vector<int32_t>> read_i32_list(ByteCursor& c) {
    std::vector<int32_t> list;
    if (!read_i32_list_into(c, list)) return std::nullopt;
    return list;
}

std::optional<NoteEvent> decode_note(ByteCursor& c) {
    NoteEvent e;
    if (!decode_note_into(c, e)) return std::nullopt;
    return e;
}

std::optional<OwnNote> decode_own_note(ByteCursor& c) {
    OwnNote n;
    if (!decode_own_note_into(c, n)) return std::nullopt;
    return n;
}

std::optional<Scene> decode_scene(std::span<const uint8_t> body) {
    ByteCursor c{body};
    Scene scene;
    if (!skip_byte(c) || !skip_varint(c) || !read_block(c, scene.blocks[0])) return std::nullopt;
    if (!skip_varint(c) || !read_block(c, scene.blocks[1])) return std::nullopt;
    if (!read_block(c, scene.blocks[2])) return std::nullopt;
    return scene;
}

namespace {

// The scans, inline into dispatch: every message runs one or both.
inline void own_note_scan(player::Player& player, std::span<const uint8_t> bytes) {
    for (size_t p = find_marker(bytes, 0, MSG_OWN_NOTE); p != NO_MARKER; p = find_marker(bytes, p + 1, MSG_OWN_NOTE)) {
        ByteCursor c{bytes, p + 2};
        OwnNote own;
        if (decode_own_note_into(c, own) && own.first_count <= MAX_EMBEDDED_KEYS &&
            own.second_count <= MAX_EMBEDDED_KEYS && plausible_type(own.instrument_type) && own.player_id != 0) {
            player.set_own_id(own.player_id);
            return;
        }
    }
}

inline void note_scan(player::Player& player, std::span<const uint8_t> bytes, uint32_t flow_id) {
    NoteEvent& event = scratch_event();
    size_t p = 0;
    while ((p = find_marker(bytes, p, MSG_NOTE)) != NO_MARKER) {
        ByteCursor c{bytes, p + 2};
        if (decode_note_into(c, event) && event.keys_down.size() <= MAX_EMBEDDED_KEYS &&
            event.keys_up.size() <= MAX_EMBEDDED_KEYS && plausible_type(event.instrument_type) &&
            player.mapping().instrument_name(event.instrument_type)) {
            player.handle_note_event(event, flow_id);
            p = c.pos;
            continue;
        }
        ++p;
    }
}

}  // namespace

void scan_own_note_markers(player::Player& player, std::span<const uint8_t> bytes) { own_note_scan(player, bytes); }

void scan_note_markers(player::Player& player, std::span<const uint8_t> bytes, uint32_t flow_id) {
    note_scan(player, bytes, flow_id);
}

void dispatch_message(player::Player& player, uint16_t message_id, std::span<const uint8_t> body, uint32_t flow_id) {
    own_note_scan(player, body);
    switch (message_id) {
        case MSG_NOTE: {
            ByteCursor c{body};
            if (NoteEvent& event = scratch_event(); decode_note_into(c, event)) {
                player.handle_note_event(event, flow_id);
            } else {
                player::Event warn;
                warn.text = std::string(texts::tr(texts::TH_MALFORMED_NOTE_PACKET));
                warn.time = player::time_of_day_ms();
                warn.kind = player::EventKind::Warn;
                player.log().push(std::move(warn));
            }
            return;
        }
        case MSG_OWN_NOTE: {
            ByteCursor c{body};
            if (OwnNote own; decode_own_note_into(c, own)) player.set_own_id(own.player_id);
            return;
        }
        case MSG_SCENE: {
            auto scene = decode_scene(body);
            if (!scene) return;
            player.counters().scenes.fetch_add(1, std::memory_order_relaxed);
            for (const auto& block : scene->blocks) own_note_scan(player, block);
            for (const auto& block : scene->blocks) note_scan(player, block, flow_id);
            return;
        }
        default:
            note_scan(player, body, flow_id);
            return;
    }
}

PlayerSink::PlayerSink(std::shared_ptr<player::Player> player) : player_(std::move(player)) {}

void PlayerSink::on_message(uint16_t message_id, std::span<const uint8_t> body, uint32_t flow_id) {
    dispatch_message(*player_, message_id, body, flow_id);
}

void PlayerSink::on_blob(std::span<const uint8_t> bytes, uint32_t flow_id) {
    scan_note_markers(*player_, bytes, flow_id);
}

}  // namespace protocol
