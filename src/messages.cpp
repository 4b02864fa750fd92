#include "messages.h"

#include <algorithm>

#include "player.h"
#include "texts.h"
#include "thai_texts.h"

namespace protocol {

namespace {

std::optional<uint8_t> read_byte(ByteCursor& c) {
    if (c.remaining() < 1) return std::nullopt;
    return c.bytes[c.pos++];
}

// An unsigned little-endian number of `n` bytes.
std::optional<uint64_t> read_le(ByteCursor& c, size_t n) {
    if (c.remaining() < n) return std::nullopt;
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v |= uint64_t{c.bytes[c.pos + i]} << (8 * i);
    c.pos += n;
    return v;
}

std::optional<uint32_t> read_varint32(ByteCursor& c) {
    auto v = read_varint(c);
    if (!v) return std::nullopt;
    return static_cast<uint32_t>(*v);
}

// Reads a signed list without keeping it; gives its length.
std::optional<size_t> skip_i32_list(ByteCursor& c) {
    auto count = read_varint32(c);
    if (!count || *count > MAX_LIST_COUNT) return std::nullopt;
    for (uint32_t i = 0; i < *count; ++i) {
        if (!read_varint(c)) return std::nullopt;
    }
    return *count;
}

std::optional<std::span<const uint8_t>> read_block(ByteCursor& c) {
    auto length = read_varint32(c);
    if (!length) return std::nullopt;
    if (*length == 0) return std::span<const uint8_t>{};
    const size_t size = *length - 1;
    if (c.remaining() < size) return std::nullopt;
    auto block = c.bytes.subspan(c.pos, size);
    c.pos += size;
    return block;
}

bool plausible_type(int32_t type) { return type >= MIN_EMBEDDED_TYPE && type <= MAX_EMBEDDED_TYPE; }

bool is_marker(std::span<const uint8_t> bytes, size_t p, uint16_t id) {
    return bytes[p] == (id & 0xFF) && bytes[p + 1] == (id >> 8);
}

}  // namespace

std::optional<uint64_t> read_varint(ByteCursor& c) {
    auto b = read_byte(c);
    if (!b) return std::nullopt;
    if (*b <= 240) return *b;
    if (*b <= 248) {
        auto second = read_byte(c);
        if (!second) return std::nullopt;
        return 240 + 256 * uint64_t{static_cast<uint8_t>(*b - 241)} + *second;
    }
    if (*b == 249) {
        auto v = read_le(c, 2);
        if (!v) return std::nullopt;
        return 2288 + *v;
    }
    return read_le(c, *b - 247u);
}

int32_t zigzag_decode(uint64_t value) {
    const uint32_t u = static_cast<uint32_t>(value);
    return static_cast<int32_t>((u >> 1) ^ (0u - (u & 1u)));
}

std::optional<std::vector<int32_t>> read_i32_list(ByteCursor& c) {
    auto count = read_varint32(c);
    if (!count || *count > MAX_LIST_COUNT) return std::nullopt;
    std::vector<int32_t> list;
    list.reserve(std::min<uint32_t>(*count, 64));
    for (uint32_t i = 0; i < *count; ++i) {
        auto v = read_varint(c);
        if (!v) return std::nullopt;
        list.push_back(zigzag_decode(*v));
    }
    return list;
}

std::optional<NoteEvent> decode_note(ByteCursor& c) {
    if (!read_byte(c)) return std::nullopt;  // flag
    if (!read_varint(c) || !read_varint(c)) return std::nullopt;
    NoteEvent e;
    auto id = read_varint32(c);
    if (!id) return std::nullopt;
    e.player_id = *id;
    auto down = read_i32_list(c);
    if (!down) return std::nullopt;
    e.keys_down = std::move(*down);
    if (!read_varint(c)) return std::nullopt;  // c
    auto up = read_i32_list(c);
    if (!up) return std::nullopt;
    e.keys_up = std::move(*up);
    auto type = read_varint(c);
    if (!type) return std::nullopt;
    e.instrument_type = zigzag_decode(*type);
    return e;
}

std::optional<OwnNote> decode_own_note(ByteCursor& c) {
    if (!read_varint(c) || !read_varint(c)) return std::nullopt;
    OwnNote n;
    auto id = read_varint32(c);
    if (!id) return std::nullopt;
    n.player_id = *id;
    auto first = skip_i32_list(c);
    if (!first) return std::nullopt;
    auto second = skip_i32_list(c);
    if (!second) return std::nullopt;
    n.first_count = *first;
    n.second_count = *second;
    auto type = read_varint(c);
    if (!type) return std::nullopt;
    n.instrument_type = zigzag_decode(*type);
    return n;
}

std::optional<Scene> decode_scene(std::span<const uint8_t> body) {
    ByteCursor c{body};
    if (!read_byte(c)) return std::nullopt;
    Scene scene;
    if (!read_varint(c)) return std::nullopt;
    auto b1 = read_block(c);
    if (!b1) return std::nullopt;
    if (!read_varint(c)) return std::nullopt;
    auto b2 = read_block(c);
    if (!b2) return std::nullopt;
    auto b3 = read_block(c);
    if (!b3) return std::nullopt;
    scene.blocks = {*b1, *b2, *b3};
    return scene;
}

void scan_own_note_markers(player::Player& player, std::span<const uint8_t> bytes) {
    for (size_t p = 0; p + 2 <= bytes.size(); ++p) {
        if (!is_marker(bytes, p, MSG_OWN_NOTE)) continue;
        ByteCursor c{bytes, p + 2};
        auto own = decode_own_note(c);
        if (own && own->first_count <= MAX_EMBEDDED_KEYS && own->second_count <= MAX_EMBEDDED_KEYS &&
            plausible_type(own->instrument_type) && own->player_id != 0) {
            player.set_own_id(own->player_id);
            return;
        }
    }
}

void scan_note_markers(player::Player& player, std::span<const uint8_t> bytes, uint32_t flow_id) {
    size_t p = 0;
    while (p + 1 < bytes.size()) {
        if (is_marker(bytes, p, MSG_NOTE)) {
            ByteCursor c{bytes, p + 2};
            auto event = decode_note(c);
            if (event && event->keys_down.size() <= MAX_EMBEDDED_KEYS && event->keys_up.size() <= MAX_EMBEDDED_KEYS &&
                plausible_type(event->instrument_type) && player.mapping().instrument_name(event->instrument_type)) {
                player.handle_note_event(*event, flow_id);
                p = c.pos;
                continue;
            }
        }
        ++p;
    }
}

void dispatch_message(player::Player& player, uint16_t message_id, std::span<const uint8_t> body, uint32_t flow_id) {
    scan_own_note_markers(player, body);
    switch (message_id) {
        case MSG_NOTE: {
            ByteCursor c{body};
            if (auto event = decode_note(c)) {
                player.handle_note_event(*event, flow_id);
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
            if (auto own = decode_own_note(c)) player.set_own_id(own->player_id);
            return;
        }
        case MSG_SCENE: {
            auto scene = decode_scene(body);
            if (!scene) return;
            player.counters().scenes.fetch_add(1, std::memory_order_relaxed);
            for (const auto& block : scene->blocks) scan_own_note_markers(player, block);
            for (const auto& block : scene->blocks) scan_note_markers(player, block, flow_id);
            return;
        }
        default:
            scan_note_markers(player, body, flow_id);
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
