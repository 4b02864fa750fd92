#include <gtest/gtest.h>

#include <climits>

#include "game/messages.h"
#include "game/player_harness.h"
#include "diagnostics/selftest_builders.h"

namespace {

using namespace player_test;
using protocol::ByteCursor;

std::optional<uint64_t> read_all(const Bytes& bytes, size_t* consumed = nullptr) {
    ByteCursor c{bytes};
    auto v = protocol::read_varint(c);
    if (consumed) *consumed = c.pos;
    return v;
}

TEST(Varint, RoundTripsAtEveryBoundary) {
    struct Case {
        uint32_t value;
        size_t bytes;
    };
    const Case cases[] = {
        {0, 1},       {1, 1},         {240, 1},       {241, 2},        {242, 2},          {495, 2},
        {496, 2},     {2287, 2},      {2288, 3},      {2289, 3},       {67823, 3},        {67824, 4},
        {65535, 3},   {65536, 3},     {(1u << 24) - 1, 4}, {1u << 24, 5}, {(1u << 24) + 1, 5}, {UINT32_MAX, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        Bytes b;
        selftest::put_varint(b, c.value);
        EXPECT_EQ(b.size(), c.bytes);
        size_t consumed = 0;
        EXPECT_EQ(read_all(b, &consumed), uint64_t{c.value});
        EXPECT_EQ(consumed, b.size());
        // Every shorter prefix is a read failure.
        for (size_t n = 0; n < b.size(); ++n) EXPECT_FALSE(read_all(Bytes(b.begin(), b.begin() + n))) << n;
    }
}

TEST(Varint, DecodesEveryForm) {
    struct Case {
        Bytes bytes;
        std::optional<uint64_t> value;
    };
    const Case cases[] = {
        {{0xF9, 0x10, 0x00}, 2304},
        {{0xF8, 0xFF}, 2287},
        {{0xF1, 0x00}, 240},
        {{0xFA, 0x01, 0x02, 0x03}, 197121},
        {{0xFA, 0x00, 0x00, 0x00}, 0},  // no offset in the long forms
        {{0xFB, 0x78, 0x56, 0x34, 0x12}, 0x12345678},
        {{0xFF, 1, 2, 3, 4, 5, 6, 7, 0x88}, 0x8807060504030201ULL},
        {{0xF1}, std::nullopt},
        {{0xF9, 0x10}, std::nullopt},
        {{0xFF, 1, 2, 3, 4, 5, 6, 7}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes));
        EXPECT_EQ(read_all(c.bytes), c.value);
    }
}

TEST(Zigzag, DecodesLow32BitsAndRoundTrips) {
    const std::pair<uint64_t, int32_t> cases[] = {
        {0, 0}, {1, -1}, {2, 1}, {3, -2}, {4, 2}, {0xFFFFFFFE, INT32_MAX}, {0xFFFFFFFF, INT32_MIN},
        {0x100000002ULL, 1},
    };
    for (const auto& [v, expected] : cases) EXPECT_EQ(protocol::zigzag_decode(v), expected) << v;
    for (int32_t k : {0, -1, 1, -11419, 28571, INT32_MIN, INT32_MAX}) {
        EXPECT_EQ(protocol::zigzag_decode(selftest::zigzag_encode(k)), k);
    }
}

TEST(I32List, CountLimitAndTruncation) {
    Bytes ok;
    selftest::put_varint(ok, 4096);
    for (int i = 0; i < 4096; ++i) selftest::put_varint(ok, selftest::zigzag_encode(-i));
    ByteCursor c{ok};
    auto list = protocol::read_i32_list(c);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->size(), 4096u);
    EXPECT_EQ(list->back(), -4095);
    EXPECT_EQ(c.pos, ok.size());

    Bytes too_many;
    selftest::put_varint(too_many, 4097);
    for (int i = 0; i < 4097; ++i) too_many.push_back(0);
    ByteCursor c2{too_many};
    EXPECT_FALSE(protocol::read_i32_list(c2));

    Bytes cut = {3, 2, 4};
    ByteCursor c3{cut};
    EXPECT_FALSE(protocol::read_i32_list(c3));
}

TEST(NoteBody, BuilderMatchesTheWorkedExample) {
    EXPECT_EQ(selftest::build_test_note_body(-11419, std::nullopt),
              (Bytes{0x00, 0x00, 0x00, 0xF9, 0xA2, 0x07, 0x01, 0xF9, 0x45, 0x50, 0x00, 0x00, 0x02}));
    EXPECT_EQ(selftest::build_test_note_body(std::nullopt, -11419),
              (Bytes{0x00, 0x00, 0x00, 0xF9, 0xA2, 0x07, 0x00, 0x00, 0x01, 0xF9, 0x45, 0x50, 0x02}));
}

TEST(NoteBody, DecodesFieldsAndFailsOnEveryCut) {
    Bytes body = note_body(70000, {-11419, 5}, {28571}, -3);
    body.push_back(0xEE);  // bytes after the type are not read
    ByteCursor c{body};
    auto e = protocol::decode_note(c);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->player_id, 70000u);
    EXPECT_EQ(e->keys_down, (std::vector<int32_t>{-11419, 5}));
    EXPECT_EQ(e->keys_up, (std::vector<int32_t>{28571}));
    EXPECT_EQ(e->instrument_type, -3);
    EXPECT_EQ(c.pos, body.size() - 1);
    for (size_t n = 0; n + 1 < body.size(); ++n) {
        ByteCursor cut{std::span(body).first(n)};
        EXPECT_FALSE(protocol::decode_note(cut)) << n;
    }

    Bytes big_id = {0};
    selftest::put_varint(big_id, 0);
    selftest::put_varint(big_id, 0);
    big_id.insert(big_id.end(), {0xFF, 1, 0, 0, 0, 1, 0, 0, 0});  // player id with bit 32 set
    big_id.insert(big_id.end(), {0, 0, 0, 2});
    ByteCursor c2{big_id};
    auto e2 = protocol::decode_note(c2);
    ASSERT_TRUE(e2);
    EXPECT_EQ(e2->player_id, 1u) << "low 32 bits";
}

TEST(OwnNoteBody, DecodesCountsAndType) {
    Bytes body = own_note_body(4242, 6, 3, 2);
    ByteCursor c{body};
    auto own = protocol::decode_own_note(c);
    ASSERT_TRUE(own);
    EXPECT_EQ(own->player_id, 4242u);
    EXPECT_EQ(own->first_count, 3u);
    EXPECT_EQ(own->second_count, 2u);
    EXPECT_EQ(own->instrument_type, 6);
    EXPECT_EQ(c.pos, body.size());
    for (size_t n = 0; n < body.size(); ++n) {
        ByteCursor cut{std::span(body).first(n)};
        EXPECT_FALSE(protocol::decode_own_note(cut)) << n;
    }
}

TEST(SceneBody, BlocksAndFailures) {
    const Bytes b1 = {1, 2, 3}, b3 = {9};
    const Bytes body = scene_body(b1, {}, b3);
    auto scene = protocol::decode_scene(body);
    ASSERT_TRUE(scene);
    EXPECT_EQ(Bytes(scene->blocks[0].begin(), scene->blocks[0].end()), b1);
    EXPECT_TRUE(scene->blocks[1].empty());
    EXPECT_EQ(Bytes(scene->blocks[2].begin(), scene->blocks[2].end()), b3);

    // L = 1 is an empty block too; trailing bytes are ignored.
    const Bytes ones = {0, 0, 1, 0, 1, 1, 0xAA};
    auto one = protocol::decode_scene(ones);
    ASSERT_TRUE(one);
    for (const auto& b : one->blocks) EXPECT_TRUE(b.empty());

    EXPECT_FALSE(protocol::decode_scene(Bytes{}));
    EXPECT_FALSE(protocol::decode_scene(Bytes{0x55}));
    EXPECT_FALSE(protocol::decode_scene(Bytes{0, 0, 5, 1, 2}));        // block 1 longer than the rest
    EXPECT_FALSE(protocol::decode_scene(Bytes{0, 0, 0, 0, 0}));        // no block 3 length
    Bytes full = scene_body(b1, {4, 5}, b3);
    for (size_t n = 0; n < full.size(); ++n) EXPECT_FALSE(protocol::decode_scene(std::span(full).first(n))) << n;
}

}  // namespace
