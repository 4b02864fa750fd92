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
    EXPECT_EQ(zstd_decompress(read_fixture("zstd/zeros_128mib_plus_1.zst"), out).status, ZstdStatus::Error);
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
