#include "game/zstd_decompress.h"

#include <zstd.h>

#include <memory>

namespace protocol {
namespace {

constexpr size_t CHUNK = 16384;

struct DCtxDeleter {
    void operator()(ZSTD_DCtx* ctx) const { ZSTD_freeDCtx(ctx); }
};

// Each thread keeps its own context for its lifetime, so framers on
// different threads never share one and no lock is needed.
ZSTD_DCtx* thread_context() {
    thread_local std::unique_ptr<ZSTD_DCtx, DCtxDeleter> context;
    if (!context) context.reset(ZSTD_createDCtx());
    return context.get();
}

}  // namespace

ZstdResult zstd_decompress(std::span<const uint8_t> input, std::vector<uint8_t>& output) {
    output.clear();
    ZSTD_DCtx* ctx = thread_context();
    if (!ctx) return {ZstdStatus::Error, 0};
    if (ZSTD_isError(ZSTD_DCtx_reset(ctx, ZSTD_reset_session_only))) return {ZstdStatus::Error, 0};

    ZSTD_inBuffer in{input.data(), input.size(), 0};
    uint8_t chunk[CHUNK];
    for (;;) {
        ZSTD_outBuffer out{chunk, CHUNK, 0};
        size_t ret = ZSTD_decompressStream(ctx, &out, &in);
        if (ZSTD_isError(ret)) return {ZstdStatus::Error, 0};
        output.insert(output.end(), chunk, chunk + out.pos);
        // The limit also holds for a frame that ends in this chunk.
        if (output.size() > ZSTD_OUTPUT_LIMIT) return {ZstdStatus::Error, 0};
        if (ret == 0) return {ZstdStatus::Done, in.pos};
        if (in.pos == in.size && out.pos < CHUNK) return {ZstdStatus::NeedsMoreInput, 0};
    }
}

}  // namespace protocol
