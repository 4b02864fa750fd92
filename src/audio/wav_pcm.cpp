/*
 * Turns the bytes of a WAV file into interleaved stereo samples by walking its chunks once, front
 * to back. Format fields found on the way wait in locals until the first data chunk, which is
 * checked against them and ends the walk with samples or a refusal. The byte helpers check no
 * bounds, so the walk proves each range before it calls them.
 */
#include "audio/wav_pcm.h"

#include <cstring>

namespace audio {

namespace {

uint16_t read_u16(std::span<const uint8_t> bytes, size_t at) {
    return static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

uint32_t read_u32(std::span<const uint8_t> bytes, size_t at) {
    return static_cast<uint32_t>(bytes[at]) | (static_cast<uint32_t>(bytes[at + 1]) << 8) |
           (static_cast<uint32_t>(bytes[at + 2]) << 16) | (static_cast<uint32_t>(bytes[at + 3]) << 24);
}

bool has_id(std::span<const uint8_t> bytes, size_t at, const char* id) {
    return std::memcmp(bytes.data() + at, id, 4) == 0;
}

constexpr size_t FIRST_CHUNK = 12;
constexpr size_t CHUNK_HEADER = 8;
constexpr uint32_t REQUIRED_RATE = 48000;
constexpr uint16_t REQUIRED_BITS = 16;

}  // namespace

std::optional<std::vector<int16_t>> read_wav_pcm(std::span<const uint8_t> file) {
    if (file.size() < 20 || !has_id(file, 0, "RIFF") || !has_id(file, 8, "WAVE")) return std::nullopt;

    uint16_t channels = 0;
    uint32_t rate = 0;
    uint16_t bits = 0;
    // 64-bit offsets: a declared size near 4 GiB must not wrap around.
    uint64_t header = FIRST_CHUNK;
    while (true) {
        // A header cut off by the end of the file counts as "beyond the end".
        if (header + CHUNK_HEADER > file.size()) return std::nullopt;
        const uint64_t body = header + CHUNK_HEADER;
        const uint64_t declared = read_u32(file, header + 4);
        // The header test above keeps body within the file, so the subtraction cannot go below
        // zero. With 1000 bytes declared and 101 left, usable is 101 and count becomes 50.
        const uint64_t usable = std::min<uint64_t>(declared, file.size() - body);
        if (has_id(file, header, "fmt ")) {
            if (usable >= 16) {
                channels = read_u16(file, body + 2);
                rate = read_u32(file, body + 4);
                bits = read_u16(file, body + 14);
            }
        } else if (has_id(file, header, "data")) {
            // The zeros set at the start also fail here, so a data chunk with no complete format
            // chunk before it is refused.
            if (rate != REQUIRED_RATE || bits != REQUIRED_BITS || (channels != 1 && channels != 2)) {
                return std::nullopt;
            }
            const size_t count = static_cast<size_t>(usable / 2);
            const uint8_t* data = file.data() + body;
            std::vector<int16_t> out;
            if (channels == 2) {
                // Interleaved as stored; the mixer never plays a trailing half frame.
                out.resize(count);
                for (size_t i = 0; i < count; ++i) {
                    out[i] = static_cast<int16_t>(static_cast<uint16_t>(data[2 * i] | (data[2 * i + 1] << 8)));
                }
            } else {
                out.resize(count * 2);
                for (size_t i = 0; i < count; ++i) {
                    const auto sample = static_cast<int16_t>(static_cast<uint16_t>(data[2 * i] | (data[2 * i + 1] << 8)));
                    out[2 * i] = sample;
                    out[2 * i + 1] = sample;
                }
            }
            return out;
        }
        // Chunks are padded to even length: a body at 20 with 5 declared bytes puts the next
        // header at 26. Each step advances by at least the header size, so the loop ends.
        const uint64_t next = body + declared + (declared & 1);
        if (next > file.size()) return std::nullopt;
        header = next;
    }
}

}  // namespace audio
