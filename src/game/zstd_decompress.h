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
    size_t consumed;      // input bytes the frame occupied; set only for Done
    bool retry = false;   // an Error that is no fault of the input (no context)
};

// Decompressed output above this is an error: bounds memory on hostile input.
inline constexpr size_t ZSTD_OUTPUT_LIMIT = 134217728;

// A frame that does not declare its size keeps at most this much output until
// it is known to end within the limit; a larger one is then decompressed a
// second time. No more than the framer keeps of its output between pushes,
// so that rejecting such frames does not allocate afresh each time.
inline constexpr size_t ZSTD_UNSIZED_KEEP = 524288;

// Decompresses the zstd frame at the start of `input` into `output`, which is
// cleared first (its storage is reused). Bytes after the frame are left alone.
// The output never grows past the frame's declared content size; a frame
// declaring more than the limit is an error at once. `output` holds the
// message only for Done.
ZstdResult zstd_decompress(std::span<const uint8_t> input, std::vector<uint8_t>& output);

}  // namespace protocol
