#include <gtest/gtest.h>

#include <numeric>

#include "base/siphash.h"

namespace {

// Reference vectors of SipHash-2-4 with the key 00 01 .. 0f and the messages
// 00 01 .. (n - 1).
TEST(SipHash, ReferenceVectors) {
    const util::SipKey key = {0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL};
    std::vector<uint8_t> msg(64);
    std::iota(msg.begin(), msg.end(), uint8_t{0});
    EXPECT_EQ(util::siphash24(key, std::span(msg).first(0)), 0x726fdb47dd0e0e31ULL);
    EXPECT_EQ(util::siphash24(key, std::span(msg).first(1)), 0x74f839c593dc67fdULL);
    EXPECT_EQ(util::siphash24(key, std::span(msg).first(8)), 0x93f5f5799a932462ULL);
    EXPECT_EQ(util::siphash24(key, std::span(msg).first(15)), 0xa129ca6149be45e5ULL);
}

// SipHash-1-3 with the same key and messages, computed by an independent
// implementation that reproduces the vectors above with two and four rounds,
// and CPython's own SipHash-1-3 of bytes under a zero key.
TEST(SipHash, OneThreeReferenceVectors) {
    const util::SipKey key = {0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL};
    std::vector<uint8_t> msg(64);
    std::iota(msg.begin(), msg.end(), uint8_t{0});
    const std::pair<size_t, uint64_t> cases[] = {
        {0, 0xabac0158050fc4dcULL},  {1, 0xc9f49bf37d57ca93ULL},  {7, 0xd3927d989bb11140ULL},
        {8, 0x369095118d299a8eULL},  {15, 0xd320d86d2a519956ULL}, {16, 0xcc4fdd1a7d908b66ULL},
        {20, 0xc0dc2f46a6cce040ULL}, {63, 0x9d199062b7bbb3a8ULL},
    };
    for (const auto& [length, expected] : cases) {
        EXPECT_EQ(util::siphash13(key, std::span(msg).first(length)), expected) << "length " << length;
    }
    const util::SipKey zero = {0, 0};
    // hash(bytes(range(20))) under PYTHONHASHSEED=0, as an unsigned word.
    EXPECT_EQ(util::siphash13(zero, std::span(msg).first(20)), 0x639e355ae68c0100ULL);
}

TEST(SipHash, IntegerWritesAreLittleEndianBytes) {
    const util::SipKey key = util::random_sip_key();
    util::SipHasher a(key);
    a.write_u32(0x04030201);
    a.write_i32(-2);
    a.write_u64(0x0c0b0a0908070605ULL);
    a.write_u8(0x0d);
    const uint8_t bytes[] = {1, 2, 3, 4, 0xFE, 0xFF, 0xFF, 0xFF, 5, 6, 7, 8, 9, 10, 11, 12, 13};
    EXPECT_EQ(a.finish(), util::siphash24(key, bytes));
    EXPECT_NE(util::random_sip_key(), util::random_sip_key());
}

// Integers written at every offset within the pending word, so that each
// split of an integer across two words is taken.
TEST(SipHash, IntegerWritesAtEveryOffsetMatchTheirBytes) {
    const util::SipKey key = {0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL};
    for (size_t lead = 0; lead < 8; ++lead) {
        util::SipHasher h(key);
        std::vector<uint8_t> bytes;
        for (size_t i = 0; i < lead; ++i) bytes.push_back(static_cast<uint8_t>(0xA0 + i));
        h.write(bytes);
        const uint64_t wide = 0x8877665544332211ULL;
        const uint32_t narrow = 0xDDCCBBAAu;
        for (int round = 0; round < 3; ++round) {
            h.write_u64(wide);
            for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<uint8_t>(wide >> (8 * i)));
            h.write_u32(narrow);
            for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(narrow >> (8 * i)));
        }
        EXPECT_EQ(h.finish(), util::siphash24(key, bytes)) << "lead " << lead;
        util::SipHasher13 h13(key);
        h13.write(std::span(bytes).first(lead));
        for (int round = 0; round < 3; ++round) {
            h13.write_u64(wide);
            h13.write_u32(narrow);
        }
        EXPECT_EQ(h13.finish(), util::siphash13(key, bytes)) << "lead " << lead;
    }
}

}  // namespace
