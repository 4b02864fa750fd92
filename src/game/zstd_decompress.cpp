#include "game/zstd_decompress.h"

#include <zstd.h>

#include <algorithm>
#include <memory>
#include <optional>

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

// Where the produced bytes go. With a size known beforehand (declared by the
// frame, or counted by an earlier pass) the output grows up to that size and
// no further; without one, only the first ZSTD_UNSIZED_KEEP bytes are kept
// and the rest is only counted, so a frame that turns out to be too large
// never takes more memory than that.
class Output {
public:
    Output(std::vector<uint8_t>& bytes, std::optional<size_t> known) : bytes_(bytes), known_(known) {}

    // False once the frame has produced more than it may.
    bool add(const uint8_t* chunk, size_t n) {
        total_ += n;
        if (known_) {
            if (total_ > *known_) return false;
            grow_to(total_, *known_);
        } else {
            if (total_ > ZSTD_OUTPUT_LIMIT) return false;
            if (total_ > ZSTD_UNSIZED_KEEP) return true;
            grow_to(total_, ZSTD_UNSIZED_KEEP);
        }
        bytes_.insert(bytes_.end(), chunk, chunk + n);
        return true;
    }
    size_t total() const { return total_; }
    bool complete() const { return bytes_.size() == total_; }

private:
    // Doubling as a vector does, but never past `cap`.
    void grow_to(size_t size, size_t cap) {
        if (size <= bytes_.capacity()) return;
        bytes_.reserve(std::min(std::max(size, 2 * bytes_.capacity()), cap));
    }

    std::vector<uint8_t>& bytes_;
    std::optional<size_t> known_;
    size_t total_ = 0;
};

ZstdResult run(ZSTD_DCtx* ctx, std::span<const uint8_t> input, Output& output) {
    if (ZSTD_isError(ZSTD_DCtx_reset(ctx, ZSTD_reset_session_only))) return {ZstdStatus::Error, 0};
    ZSTD_inBuffer in{input.data(), input.size(), 0};
    uint8_t chunk[CHUNK];
    for (;;) {
        ZSTD_outBuffer out{chunk, CHUNK, 0};
        const size_t ret = ZSTD_decompressStream(ctx, &out, &in);
        if (ZSTD_isError(ret)) return {ZstdStatus::Error, 0};
        // The limit also holds for a frame that ends in this chunk.
        if (!output.add(chunk, out.pos)) return {ZstdStatus::Error, 0};
        if (ret == 0) return {ZstdStatus::Done, in.pos};
        if (in.pos == in.size && out.pos < CHUNK) return {ZstdStatus::NeedsMoreInput, 0};
    }
}

// The content size in the frame header, when the frame gives one; a header
// not yet complete or not valid is left to the decoder to judge.
std::optional<uint64_t> declared_size(std::span<const uint8_t> input) {
    const unsigned long long size = ZSTD_getFrameContentSize(input.data(), input.size());
    if (size == ZSTD_CONTENTSIZE_UNKNOWN || size == ZSTD_CONTENTSIZE_ERROR) return std::nullopt;
    return size;
}

}  // namespace

ZstdResult zstd_decompress(std::span<const uint8_t> input, std::vector<uint8_t>& output) {
    output.clear();
    ZSTD_DCtx* ctx = thread_context();
    if (!ctx) return {ZstdStatus::Error, 0, true};

    // A frame that declares more than the limit can only end in an error;
    // one that declares less may not produce more than it declared.
    const std::optional<uint64_t> declared = declared_size(input);
    if (declared && *declared > ZSTD_OUTPUT_LIMIT) return {ZstdStatus::Error, 0};

    Output first(output, declared);
    const ZstdResult r = run(ctx, input, first);
    if (r.status != ZstdStatus::Done || first.complete()) return r;

    // An undeclared frame larger than what is kept on the first pass, but
    // within the limit: decompress it again, now of known size.
    output.clear();
    Output second(output, first.total());
    return run(ctx, input, second);
}

}  // namespace protocol
