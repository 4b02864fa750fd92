#pragma once
// Hand-built Ogg pages for the reader and stream tests. Only the fields the
// reader looks at matter; the others are filled plausibly (CRC left 0).

#include <cstdint>
#include <cstring>
#include <vector>

namespace test_ogg {

using Bytes = std::vector<uint8_t>;

// A packet whose bytes depend on its length and `seed`, so mix-ups show.
inline Bytes pattern(size_t size, uint8_t seed) {
    Bytes out(size);
    for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(seed + i * 7);
    return out;
}

// The lacing values of one whole packet: 255s, then the remainder (0 when
// the length is a multiple of 255).
inline Bytes lacing_of(size_t size) {
    Bytes out(size / 255 + 1, 255);
    out.back() = static_cast<uint8_t>(size % 255);
    return out;
}

inline void append(Bytes& to, const Bytes& from) { to.insert(to.end(), from.begin(), from.end()); }

// One page with the given lacing values and body, appended to `out`.
inline void add_page(Bytes& out, const Bytes& lacing, const Bytes& body, uint32_t sequence = 0) {
    const size_t start = out.size();
    out.resize(start + 27);
    std::memcpy(&out[start], "OggS", 4);
    out[start + 5] = sequence == 0 ? 0x02 : 0x00;  // header type: first page
    for (int i = 0; i < 4; ++i) {
        out[start + 14 + i] = static_cast<uint8_t>(0x5eed >> (8 * i));  // serial
        out[start + 18 + i] = static_cast<uint8_t>(sequence >> (8 * i));
    }
    out[start + 26] = static_cast<uint8_t>(lacing.size());
    append(out, lacing);
    append(out, body);
}

// One page holding whole packets.
inline void add_packets_page(Bytes& out, const std::vector<Bytes>& packets, uint32_t sequence = 0) {
    Bytes lacing, body;
    for (const auto& p : packets) {
        append(lacing, lacing_of(p.size()));
        append(body, p);
    }
    add_page(out, lacing, body, sequence);
}

// A stream with one packet per page.
inline Bytes stream_of(const std::vector<Bytes>& packets) {
    Bytes out;
    uint32_t sequence = 0;
    for (const auto& p : packets) add_packets_page(out, {p}, sequence++);
    return out;
}

}  // namespace test_ogg
