#include <gtest/gtest.h>

#include <thread>

#include "game/framer_test_support.h"
#include "game/zstd_decompress.h"

namespace {

using namespace framer_test;
using protocol::zstd_decompress;
using protocol::ZstdStatus;

TEST(ZstdDecompress, DecompressesOneFrameAndReportsItsSize) {
    const Bytes numbers = read_fixture("zstd/numbers.zst");
    Bytes out = {1, 2, 3};  // cleared first
    const auto r = zstd_decompress(numbers, out);
    EXPECT_EQ(r.status, ZstdStatus::Done);
    EXPECT_EQ(r.consumed, numbers.size());
    EXPECT_EQ(out, seq_text(8000));

    const Bytes note = read_fixture("zstd/note.zst");
    const auto with_tail = zstd_decompress(note + note, out);
    EXPECT_EQ(with_tail.status, ZstdStatus::Done);
    EXPECT_EQ(with_tail.consumed, note.size());
    EXPECT_EQ(out, read_fixture("zstd/note.bin"));

    EXPECT_EQ(zstd_decompress(read_fixture("zstd/empty.zst"), out).status, ZstdStatus::Done);
    EXPECT_TRUE(out.empty());
}

TEST(ZstdDecompress, CutShortFrameNeedsMoreInput) {
    const Bytes numbers = read_fixture("zstd/numbers.zst");
    Bytes out;
    for (size_t cut : {size_t(0), size_t(3), size_t(10), numbers.size() / 2, numbers.size() - 1}) {
        EXPECT_EQ(zstd_decompress(slice(numbers, 0, cut), out).status, ZstdStatus::NeedsMoreInput) << cut;
    }
}

TEST(ZstdDecompress, RejectsGarbage) {
    Bytes out;
    EXPECT_EQ(zstd_decompress(repeat(0x77, 32), out).status, ZstdStatus::Error);
    Bytes corrupt = read_fixture("zstd/numbers.zst");
    corrupt[corrupt.size() / 2] ^= 0xFF;
    EXPECT_EQ(zstd_decompress(corrupt, out).status, ZstdStatus::Error);
}

TEST(ZstdDecompress, OutputLimitIs128MiB) {
    Bytes out;
    const auto at_limit = zstd_decompress(read_fixture("zstd/zeros_128mib.zst"), out);
    EXPECT_EQ(at_limit.status, ZstdStatus::Done);
    EXPECT_EQ(out.size(), protocol::ZSTD_OUTPUT_LIMIT);
    // This frame does not declare its size: it is decompressed twice, the
    // second time into storage of exactly the size found the first time.
    EXPECT_EQ(out.capacity(), protocol::ZSTD_OUTPUT_LIMIT);
    EXPECT_EQ(zstd_decompress(read_fixture("zstd/zeros_128mib_plus_1.zst"), out).status, ZstdStatus::Error);
}

// Frames that make the decompressor work hardest for the fewest input bytes.
// The output storage never grows past what the frame declares, nor, for a
// frame that declares nothing, past what is kept until it is known to end
// within the limit.
TEST(ZstdDecompress, OutputStaysWithinWhatTheFrameDeclares) {
    constexpr size_t BLOCK = 131072;
    constexpr size_t LIMIT = protocol::ZSTD_OUTPUT_LIMIT;
    constexpr size_t KEEP = protocol::ZSTD_UNSIZED_KEEP;
    struct Case {
        const char* name;
        Bytes input;
        ZstdStatus status;
        size_t size;      // output size for Done
        size_t capacity;  // at most
    };
    const Case cases[] = {
        {"declares more than the limit", zstd_rle_frame(1025, LIMIT + BLOCK), ZstdStatus::Error, 0, 0},
        // Refused on its header alone: more input could never make it fit.
        {"declares more than the limit, cut short", slice(zstd_rle_frame(1025, LIMIT + BLOCK), 0, 30),
         ZstdStatus::Error, 0, 0},
        {"declares 1000 bytes, holds a block", zstd_rle_frame(1, 1000), ZstdStatus::Error, 0, 1000},
        {"declares two blocks, holds three", zstd_rle_frame(3, 2 * BLOCK), ZstdStatus::Error, 0, 2 * BLOCK},
        {"declares nothing, holds more than the limit", zstd_rle_frame(1025), ZstdStatus::Error, 0, KEEP},
        {"declares nothing, cut short after a lot", slice(zstd_rle_frame(1000), 0, 3000),
         ZstdStatus::NeedsMoreInput, 0, KEEP},
        {"declares its size truly", zstd_rle_frame(9, 9 * BLOCK), ZstdStatus::Done, 9 * BLOCK, 9 * BLOCK},
        {"declares nothing, small", zstd_rle_frame(3), ZstdStatus::Done, 3 * BLOCK, KEEP},
        {"declares nothing, more than is kept", zstd_rle_frame(40), ZstdStatus::Done, 40 * BLOCK, 40 * BLOCK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes out;
        const auto r = zstd_decompress(c.input, out);
        EXPECT_EQ(r.status, c.status);
        EXPECT_LE(out.capacity(), c.capacity);
        if (c.status == ZstdStatus::Done) {
            EXPECT_EQ(r.consumed, c.input.size());
            EXPECT_EQ(out, repeat(0, c.size));
        }
    }
    Bytes out;
    EXPECT_EQ(zstd_decompress(zstd_rle_frame(2, std::nullopt, 0x5A), out).status, ZstdStatus::Done);
    EXPECT_EQ(out, repeat(0x5A, 2 * BLOCK));
}

// Each thread decompresses with its own context.
TEST(ZstdThreads, ContextsAreNotShared) {
    const Bytes numbers = read_fixture("zstd/numbers.zst");
    const Bytes expected = seq_text(8000);
    bool ok[4] = {};
    std::vector<std::thread> threads;
    for (bool& result : ok) {
        threads.emplace_back([&numbers, &expected, &result] {
            Bytes out;
            result = true;
            for (int i = 0; i < 20; ++i) {
                const auto r = zstd_decompress(numbers, out);
                result = result && r.status == ZstdStatus::Done && out == expected;
            }
        });
    }
    for (auto& t : threads) t.join();
    for (bool result : ok) EXPECT_TRUE(result);
}

}  // namespace
