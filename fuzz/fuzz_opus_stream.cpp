// Custom recordings come from the user's folder unchecked: any bytes must
// either be refused or decode to an end without touching memory outside them.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "audio/opus_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto bytes = std::make_shared<const std::vector<uint8_t>>(data, data + size);
    auto stream = audio::OpusStream::open(audio::OpusSource::shared(bytes));
    if (!stream) return 0;
    do {
        stream->consume(stream->pending().size());
    } while (stream->decode_next_packet());
    // Reuse as a pooled stream would.
    if (stream->reset(audio::OpusSource::shared(bytes))) {
        while (stream->decode_next_packet()) stream->consume(stream->pending().size());
    }
    return 0;
}
