#pragma once
// A quick look at a message body for the two-byte markers that the note
// scans search for. Most bodies hold neither marker, and one pass that looks
// for both, sixteen positions at a time, costs less than the scans' own
// searches, which look for one first byte at a time.

#include <cstddef>
#include <cstdint>
#include <span>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace protocol {

enum MarkerBits : unsigned {
    MARKER_FIRST = 1,   // the first marker may stand somewhere in the bytes
    MARKER_SECOND = 2,  // the second one may
};

// Which of the markers `first` and `second` (message ids, written low byte
// first) may stand in `bytes`: a bit is clear only when that marker surely
// does not. Where the quick look is not available (no SSE2, or fewer than 9
// bytes) both bits are set.
inline unsigned markers_in(std::span<const uint8_t> bytes, uint16_t first, uint16_t second) {
#if defined(__SSE2__)
    const size_t n = bytes.size();
    if (n < 9) return MARKER_FIRST | MARKER_SECOND;
    const uint8_t* b = bytes.data();
    const __m128i first_lo = _mm_set1_epi8(static_cast<char>(first & 0xFF));
    const __m128i first_hi = _mm_set1_epi8(static_cast<char>(first >> 8));
    const __m128i second_lo = _mm_set1_epi8(static_cast<char>(second & 0xFF));
    const __m128i second_hi = _mm_set1_epi8(static_cast<char>(second >> 8));
    __m128i seen_first = _mm_setzero_si128();
    __m128i seen_second = _mm_setzero_si128();
    // `at` holds the bytes of sixteen positions, `next` the byte after each.
    const auto look = [&](__m128i at, __m128i next) {
        seen_first = _mm_or_si128(seen_first,
                                  _mm_and_si128(_mm_cmpeq_epi8(at, first_lo), _mm_cmpeq_epi8(next, first_hi)));
        seen_second = _mm_or_si128(seen_second,
                                   _mm_and_si128(_mm_cmpeq_epi8(at, second_lo), _mm_cmpeq_epi8(next, second_hi)));
    };
    const auto load16 = [b](size_t at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + at)); };
    const auto load8 = [b](size_t at) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + at)); };
    if (n >= 17) {
        // Positions i to i + 15 read bytes up to i + 16; the last block
        // overlaps the one before it so as to end at the last position.
        for (size_t i = 0; i + 17 <= n; i += 16) look(load16(i), load16(i + 1));
        look(load16(n - 17), load16(n - 16));
    } else {
        // Positions 0 to 7 and n - 9 to n - 2, eight bytes at a time.
        look(_mm_unpacklo_epi64(load8(0), load8(n - 9)), _mm_unpacklo_epi64(load8(1), load8(n - 8)));
    }
    return (_mm_movemask_epi8(seen_first) != 0 ? MARKER_FIRST : 0u) |
           (_mm_movemask_epi8(seen_second) != 0 ? MARKER_SECOND : 0u);
#else
    (void)bytes;
    (void)first;
    (void)second;
    return MARKER_FIRST | MARKER_SECOND;
#endif
}

}  // namespace protocol
