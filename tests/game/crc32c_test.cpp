/*
 * Runs the table and the SSE4.2 implementations of a checksum through the same tests. Both must
 * give fixed known values and must agree with a slow bit-by-bit reference over many lengths and
 * start offsets. A last test checks that the general entry point gives the result of the path that
 * suits the processor.
 */
#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "game/crc32c.h"

namespace {

using protocol::crc32c;
using protocol::crc32c_sse42;
using protocol::crc32c_table;

std::span<const uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

struct CrcPath {
    const char* name;
    uint32_t (*fn)(std::span<const uint8_t>);
    bool needs_sse42;
};

class Crc32cPaths : public ::testing::TestWithParam<CrcPath> {
protected:
    void SetUp() override {
        // Skipping in SetUp keeps the test body from running, so the SSE4.2 instruction is not
        // executed on a processor that lacks it.
        if (GetParam().needs_sse42 && !protocol::crc32c_sse42_available())
            GTEST_SKIP() << "processor has no SSE4.2";
    }
    uint32_t crc(std::span<const uint8_t> b) const { return GetParam().fn(b); }
};

TEST_P(Crc32cPaths, GivesTheGamesVariant) {
    EXPECT_EQ(crc({}), 0u);
    // The register starts at 0 and is not inverted at the end, as in the reference below, so these
    // values differ from those of the usual CRC-32C.
    EXPECT_EQ(crc(bytes_of("abc")), 0x562F9CCDu);
    EXPECT_EQ(crc(bytes_of("123456789")), 0x58E3FA20u);
    // The two note messages of the self test (id 0x3541 and body).
    const std::vector<uint8_t> note_on = {0x41, 0x35, 0x00, 0x00, 0x00, 0xF9, 0xA2, 0x07,
                                          0x01, 0xF9, 0x45, 0x50, 0x00, 0x00, 0x02};
    const std::vector<uint8_t> note_off = {0x41, 0x35, 0x00, 0x00, 0x00, 0xF9, 0xA2, 0x07,
                                           0x00, 0x00, 0x01, 0xF9, 0x45, 0x50, 0x02};
    EXPECT_EQ(crc(note_on), 0xF9D2615Fu);
    EXPECT_EQ(crc(note_off), 0x0CABB5D3u);
}

// Bit at a time, straight from the polynomial: shares nothing with either path.
uint32_t crc_bitwise_step(uint32_t crc, uint8_t byte) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ ((crc & 1) ? 0x82F63B78u : 0u);
    return crc;
}

TEST_P(Crc32cPaths, MatchesTheReferenceAtEveryLengthAndAlignment) {
    // The furthest read ends at 7 + 4097 = 4104 bytes, within the 4105 allocated.
    std::vector<uint8_t> data(4097 + 8);
    uint32_t x = 0x12345678;
    for (auto& b : data) {
        x = x * 1103515245 + 12345;
        // The top byte is used because the low bits of such a generator repeat after short
        // periods.
        b = uint8_t(x >> 24);
    }
    // Eight neighbouring starts cover each address remainder modulo 8, wherever the vector lies.
    for (size_t start = 0; start < 8; ++start) {
        uint32_t expected = 0;
        for (size_t length = 0; length <= 4097; ++length) {
            // Each length adds one byte to the previous checksum, so the reference need not start
            // again from the first byte.
            if (length) expected = crc_bitwise_step(expected, data[start + length - 1]);
            ASSERT_EQ(crc({data.data() + start, length}), expected)
                << "start " << start << " length " << length;
        }
    }
}

TEST(Crc32c, DispatchesToTheInstructionWhenPresent) {
    const std::vector<uint8_t> data(1000, 0xA5);
    const uint32_t expected =
        protocol::crc32c_sse42_available() ? crc32c_sse42(data) : crc32c_table(data);
    EXPECT_EQ(crc32c(data), expected);
}

// The name function makes the suffixes "table" and "sse42", so a failure shows which path broke.
INSTANTIATE_TEST_SUITE_P(, Crc32cPaths,
                         ::testing::Values(CrcPath{"table", crc32c_table, false},
                                           CrcPath{"sse42", crc32c_sse42, true}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
