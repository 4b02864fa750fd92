#include "game/messages.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "game/marker_filter.h"
#include "game/player.h"
#include "texts/texts.h"
#include "texts/thai_texts.h"

namespace protocol {

namespace {

// The readers below take the read position and the end of the bytes, and
// give the position after what they read, or nullptr when the bytes end
// first. They run for every field of every message: plain pointers in and
// out stay in registers, where a cursor in memory, span indexing or a
// returned std::optional would cost more than the field itself.

// The forms with three to eight bytes after the first (first bytes 250 to
// 255), out of line: a note hardly ever holds one.
[[gnu::noinline]] const uint8_t* wide_varint_at(const uint8_t* p, const uint8_t* end, uint8_t b, uint64_t& out) {
    const size_t n = b - 247u;
    if (static_cast<size_t>(end - p) < n) return nullptr;
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v |= uint64_t{p[i]} << (8 * i);
    out = v;
    return p + n;
}

// Nearly all fields of a note are of the one-byte form; ids and keys often
// take the two forms after it.
inline const uint8_t* varint_at(const uint8_t* p, const uint8_t* end, uint64_t& out) {
    if (p == end) return nullptr;
    const uint8_t b = *p++;
    if (b <= 240) {
        out = b;
        return p;
    }
    if (b <= 248) {
        if (p == end) return nullptr;
        out = 240 + 256 * uint64_t{static_cast<uint8_t>(b - 241)} + *p;
        return p + 1;
    }
    if (b == 249) {
        if (end - p < 2) return nullptr;
        out = 2288 + (uint64_t{p[0]} | uint64_t{p[1]} << 8);
        return p + 2;
    }
    return wide_varint_at(p, end, b, out);
}

inline const uint8_t* skip_varint_at(const uint8_t* p, const uint8_t* end) {
    uint64_t unused;
    return varint_at(p, end, unused);
}

inline const uint8_t* varint32_at(const uint8_t* p, const uint8_t* end, uint32_t& out) {
    uint64_t v;
    p = varint_at(p, end, v);
    if (p != nullptr) out = static_cast<uint32_t>(v);
    return p;
}

constexpr uint32_t SHORT_LIST = 64;

// A list longer than SHORT_LIST, whose count may be a lie: storage grows only
// as entries are read. Out of line, so that the short lists' path saves no
// registers for it.
[[gnu::noinline]] const uint8_t* long_i32_list_at(const uint8_t* p, const uint8_t* end, uint32_t count,
                                                  std::vector<int32_t>& list) {
    list.clear();
    list.reserve(SHORT_LIST);
    for (uint32_t i = 0; i < count; ++i) {
        uint64_t v;
        p = varint_at(p, end, v);
        if (p == nullptr) return nullptr;
        list.push_back(zigzag_decode(v));
    }
    return p;
}

// A signed list into `list`, whose storage is reused. On failure the list
// holds no meaningful entries.
inline const uint8_t* i32_list_at(const uint8_t* p, const uint8_t* end, std::vector<int32_t>& list) {
    uint32_t count;
    p = varint32_at(p, end, count);
    if (p == nullptr || count > MAX_LIST_COUNT) return nullptr;
    if (count > SHORT_LIST) return long_i32_list_at(p, end, count, list);
    // The usual few keys are written in place, with no growth check each;
    // the previous list's entries are overwritten rather than cleared.
    list.resize(count);
    int32_t* out = list.data();
    for (uint32_t i = 0; i < count; ++i) {
        uint64_t v;
        p = varint_at(p, end, v);
        if (p == nullptr) return nullptr;
        out[i] = zigzag_decode(v);
    }
    return p;
}

// Reads a signed list without keeping it; gives its length.
const uint8_t* skip_i32_list_at(const uint8_t* p, const uint8_t* end, size_t& length) {
    uint32_t count;
    p = varint32_at(p, end, count);
    if (p == nullptr || count > MAX_LIST_COUNT) return nullptr;
    for (uint32_t i = 0; i < count && p != nullptr; ++i) p = skip_varint_at(p, end);
    length = count;
    return p;
}

// A note body into `e`, whose lists' storage is reused.
inline const uint8_t* note_at(const uint8_t* p, const uint8_t* end, NoteEvent& e) {
    if (p == end) return nullptr;
    ++p;  // flag
    if (!(p = skip_varint_at(p, end)) || !(p = skip_varint_at(p, end))) return nullptr;
    if (!(p = varint32_at(p, end, e.player_id))) return nullptr;
    if (!(p = i32_list_at(p, end, e.keys_down))) return nullptr;
    if (!(p = skip_varint_at(p, end))) return nullptr;  // c
    if (!(p = i32_list_at(p, end, e.keys_up))) return nullptr;
    uint64_t type;
    if (!(p = varint_at(p, end, type))) return nullptr;
    e.instrument_type = zigzag_decode(type);
    return p;
}

const uint8_t* own_note_at(const uint8_t* p, const uint8_t* end, OwnNote& n) {
    if (!(p = skip_varint_at(p, end)) || !(p = skip_varint_at(p, end))) return nullptr;
    if (!(p = varint32_at(p, end, n.player_id))) return nullptr;
    if (!(p = skip_i32_list_at(p, end, n.first_count))) return nullptr;
    if (!(p = skip_i32_list_at(p, end, n.second_count))) return nullptr;
    uint64_t type;
    if (!(p = varint_at(p, end, type))) return nullptr;
    n.instrument_type = zigzag_decode(type);
    return p;
}

// The event that dispatch and the note scan decode into: one per thread, so
// that a note message costs no allocation once its lists have grown.
NoteEvent& scratch_event() {
    thread_local NoteEvent event;
    return event;
}

const uint8_t* block_at(const uint8_t* p, const uint8_t* end, std::span<const uint8_t>& block) {
    uint32_t length;
    if (!(p = varint32_at(p, end, length))) return nullptr;
    if (length == 0) {
        block = {};
        return p;
    }
    const size_t size = length - 1;
    if (static_cast<size_t>(end - p) < size) return nullptr;
    block = {p, size};
    return p + size;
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

// A cursor's reader for the functions below: on success the cursor moves to
// the end of what was read; on failure it stays.
template <class Read>
bool read_at_cursor(ByteCursor& c, Read read) {
    const uint8_t* begin = c.bytes.data();
    const uint8_t* p = read(begin + c.pos, begin + c.bytes.size());
    if (p == nullptr) return false;
    c.pos = static_cast<size_t>(p - begin);
    return true;
}

}  // namespace

std::optional<uint64_t> read_varint(ByteCursor& c) {
    uint64_t v;
    if (!read_at_cursor(c, [&](const uint8_t* p, const uint8_t* end) { return varint_at(p, end, v); }))
        return std::nullopt;
    return v;
}

std::optional<std::vector<int32_t>> read_i32_list(ByteCursor& c) {
    std::vector<int32_t> list;
    if (!read_at_cursor(c, [&](const uint8_t* p, const uint8_t* end) { return i32_list_at(p, end, list); }))
        return std::nullopt;
    return list;
}

std::optional<NoteEvent> decode_note(ByteCursor& c) {
    NoteEvent e;
    if (!read_at_cursor(c, [&](const uint8_t* p, const uint8_t* end) { return note_at(p, end, e); }))
        return std::nullopt;
    return e;
}

std::optional<OwnNote> decode_own_note(ByteCursor& c) {
    OwnNote n;
    if (!read_at_cursor(c, [&](const uint8_t* p, const uint8_t* end) { return own_note_at(p, end, n); }))
        return std::nullopt;
    return n;
}

std::optional<Scene> decode_scene(std::span<const uint8_t> body) {
    const uint8_t* p = body.data();
    const uint8_t* end = p + body.size();
    Scene scene;
    if (p == end) return std::nullopt;
    ++p;
    if (!(p = skip_varint_at(p, end)) || !(p = block_at(p, end, scene.blocks[0]))) return std::nullopt;
    if (!(p = skip_varint_at(p, end)) || !(p = block_at(p, end, scene.blocks[1]))) return std::nullopt;
    if (!block_at(p, end, scene.blocks[2])) return std::nullopt;
    return scene;
}

// The scans; dispatch runs them only on bodies that may hold their marker.
[[gnu::noinline]] void scan_own_note_markers(player::Player& player, std::span<const uint8_t> bytes) {
    for (size_t p = find_marker(bytes, 0, MSG_OWN_NOTE); p != NO_MARKER; p = find_marker(bytes, p + 1, MSG_OWN_NOTE)) {
        OwnNote own;
        if (own_note_at(bytes.data() + p + 2, bytes.data() + bytes.size(), own) && own.first_count <= MAX_EMBEDDED_KEYS &&
            own.second_count <= MAX_EMBEDDED_KEYS && plausible_type(own.instrument_type) && own.player_id != 0) {
            player.set_own_id(own.player_id);
            return;
        }
    }
}

[[gnu::noinline]] void scan_note_markers(player::Player& player, std::span<const uint8_t> bytes, uint32_t flow_id) {
    NoteEvent& event = scratch_event();
    size_t p = 0;
    while ((p = find_marker(bytes, p, MSG_NOTE)) != NO_MARKER) {
        const uint8_t* after = note_at(bytes.data() + p + 2, bytes.data() + bytes.size(), event);
        if (after != nullptr && event.keys_down.size() <= MAX_EMBEDDED_KEYS &&
            event.keys_up.size() <= MAX_EMBEDDED_KEYS && plausible_type(event.instrument_type) &&
            player.mapping().instrument_name(event.instrument_type)) {
            player.handle_note_event(event, flow_id);
            p = static_cast<size_t>(after - bytes.data());
            continue;
        }
        ++p;
    }
}

namespace {

[[gnu::noinline]] void warn_malformed_note(player::Player& player) {
    player::Event warn;
    warn.text = std::string(texts::tr(texts::TH_MALFORMED_NOTE_PACKET));
    warn.time = player::time_of_day_ms();
    warn.kind = player::EventKind::Warn;
    player.log().push(std::move(warn));
}

[[gnu::noinline]] void dispatch_scene(player::Player& player, std::span<const uint8_t> body, uint32_t flow_id) {
    auto scene = decode_scene(body);
    if (!scene) return;
    player.counters().scenes.fetch_add(1, std::memory_order_relaxed);
    for (const auto& block : scene->blocks) scan_own_note_markers(player, block);
    for (const auto& block : scene->blocks) scan_note_markers(player, block, flow_id);
}

// A note message, once its body's own-note markers (if any) are dealt with.
// Out of line and on its own, so that its path saves no registers for the
// other kinds' work.
[[gnu::noinline]] void dispatch_note(player::Player& player, std::span<const uint8_t> body, uint32_t flow_id) {
    if (NoteEvent& event = scratch_event(); note_at(body.data(), body.data() + body.size(), event)) {
        player.handle_note_event(event, flow_id);
    } else {
        warn_malformed_note(player);
    }
}

[[gnu::noinline]] void dispatch_with_markers(player::Player& player, uint16_t message_id,
                                             std::span<const uint8_t> body, uint32_t flow_id, unsigned markers) {
    if (markers & MARKER_FIRST) scan_own_note_markers(player, body);
    switch (message_id) {
        case MSG_NOTE:
            dispatch_note(player, body, flow_id);
            return;
        case MSG_OWN_NOTE: {
            if (OwnNote own; own_note_at(body.data(), body.data() + body.size(), own)) player.set_own_id(own.player_id);
            return;
        }
        case MSG_SCENE:
            dispatch_scene(player, body, flow_id);
            return;
        default:
            if (markers & MARKER_SECOND) scan_note_markers(player, body, flow_id);
            return;
    }
}

}  // namespace

void dispatch_message(player::Player& player, uint16_t message_id, std::span<const uint8_t> body, uint32_t flow_id) {
    // A scan is skipped only where its marker surely is not in the body. The
    // bulk of the traffic, messages of other kinds with neither marker, ends
    // here, before any of the work below sets up.
    const unsigned markers = markers_in(body, MSG_OWN_NOTE, MSG_NOTE);
    if (!(markers & MARKER_FIRST)) {
        if (message_id == MSG_NOTE) {
            dispatch_note(player, body, flow_id);
            return;
        }
        if (markers == 0 && message_id != MSG_OWN_NOTE && message_id != MSG_SCENE) return;
    }
    dispatch_with_markers(player, message_id, body, flow_id, markers);
}

PlayerSink::PlayerSink(std::shared_ptr<player::Player> player) : player_(std::move(player)) {}

void PlayerSink::on_message(uint16_t message_id, std::span<const uint8_t> body, uint32_t flow_id) {
    dispatch_message(*player_, message_id, body, flow_id);
}

void PlayerSink::on_blob(std::span<const uint8_t> bytes, uint32_t flow_id) {
    scan_note_markers(*player_, bytes, flow_id);
}

}  // namespace protocol
