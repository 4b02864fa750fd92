#pragma once
// Decompression of one zstd frame with a per-thread context.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace protocol {

enum class ZstdStatus { Done, NeedsMoreInput, Error };

struct ZstdResult {
    ZstdStatus status;
    size_t consumed;  // input bytes the frame occupied; set only for Done
};

// Decompressed output above this is an error: bounds memory on hostile input.
inline constexpr size_t ZSTD_OUTPUT_LIMIT = 134217728;

// Decompresses the zstd frame at the start of `input` into `output`, which is
// cleared first (its storage is reused). Bytes after the frame are left alone.
ZstdResult zstd_decompress(std::span<const uint8_t> input, std::vector<uint8_t>& output);

}  // namespace protocol
