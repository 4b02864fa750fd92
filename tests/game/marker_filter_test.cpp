#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "game/marker_filter.h"
#include "game/messages.h"

namespace {

using protocol::MARKER_FIRST;
using protocol::MARKER_SECOND;
using protocol::markers_in;

bool holds(const std::vector<uint8_t>& b, uint16_t id) {
    for (size_t i = 0; i + 1 < b.size(); ++i)
        if (b[i] == (id & 0xFF) && b[i + 1] == (id >> 8)) return true;
    return false;
}

// The filter may only ever clear a bit whose marker is absent; where it can
// look (SSE2, nine bytes or more) it clears every such bit.
void expect_agrees(const std::vector<uint8_t>& b) {
    const unsigned got = markers_in(b, protocol::MSG_OWN_NOTE, protocol::MSG_NOTE);
    const bool own = holds(b, protocol::MSG_OWN_NOTE);
    const bool note = holds(b, protocol::MSG_NOTE);
    if (own) {
        EXPECT_TRUE(got & MARKER_FIRST);
    }
    if (note) {
        EXPECT_TRUE(got & MARKER_SECOND);
    }
#if defined(__SSE2__)
    if (b.size() >= 9) {
        EXPECT_EQ((got & MARKER_FIRST) != 0, own);
        EXPECT_EQ((got & MARKER_SECOND) != 0, note);
    }
#endif
}

TEST(MarkerFilter, FindsEitherMarkerAtEveryPositionOfEveryLength) {
    for (size_t n = 0; n <= 70; ++n) {
        SCOPED_TRACE(n);
        const std::vector<uint8_t> plain(n, 0x5A);
        expect_agrees(plain);
        for (uint16_t id : {protocol::MSG_OWN_NOTE, protocol::MSG_NOTE}) {
            for (size_t at = 0; at + 1 < n; ++at) {
                SCOPED_TRACE(at);
                std::vector<uint8_t> b = plain;
                b[at] = uint8_t(id & 0xFF);
                b[at + 1] = uint8_t(id >> 8);
                expect_agrees(b);
            }
        }
    }
}

TEST(MarkerFilter, HalfMarkersAndRandomBytesAgreeWithAPlainSearch) {
    // First bytes without their second byte, and second bytes before a
    // first, are no marker.
    expect_agrees({0x41, 0x00, 0x35, 0x41, 0x32, 0x00, 0x94, 0x32, 0x5A, 0x5A, 0x35, 0x41});
    std::mt19937 rng(5);
    for (int round = 0; round < 20000; ++round) {
        std::vector<uint8_t> b(rng() % 48);
        // Few distinct values, so that markers turn up often.
        const uint8_t alphabet[] = {0x32, 0x94, 0x41, 0x35, 0x00};
        for (auto& x : b) x = alphabet[rng() % 5];
        expect_agrees(b);
    }
}

}  // namespace
