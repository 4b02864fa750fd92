// The framer against a plain model of its rules: every push parses the whole
// buffer again from its head and checks every candidate again, with no fast
// path and nothing remembered between pushes. What the framer keeps to save
// work (frames cut from the pushed bytes, verdicts on rejected payloads and
// blobs at stream positions) must never change what comes out.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "game/crc32c.h"
#include "game/framer.h"
#include "game/framer_test_support.h"
#include "game/zstd_decompress.h"

namespace {

using namespace framer_test;
using protocol::FRAME_CRC;
using protocol::FRAME_ZSTD;
using protocol::FramerCounters;
using protocol::FramerOptions;
using protocol::StreamFramer;

// Lowest byte first: 0F 00 00 02 gives 0x0200000F.
uint32_t read_u32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The low 24 bits are the length and the top byte holds the flags, so 0x0200000F means 15 bytes
// with flags 2. Flags above 3 are refused, and so is a length below 2, which has no room for the
// message id.
bool plausible(uint32_t word, uint32_t limit) {
    const uint32_t length = word & 0xFFFFFF;
    return (word >> 24) < 4 && length >= 2 && length <= limit;
}

// push appends the bytes and calls step until it can go no further. step delivers a frame or blob
// at the head, or moves the head to a frame found by search. check judges a single position for
// both of them.
class ModelFramer {
public:
    explicit ModelFramer(FramerOptions options) : options_(options) {}

    void push(const Bytes& bytes, uint64_t now, protocol::MessageSink& sink) {
        buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
        size_t pos = 0;
        // step reads four bytes at pos without checking, so this condition must hold before each
        // call.
        while (buffer_.size() >= 4 && buffer_.size() - pos >= 4 && step(pos, now, sink)) {
        }
        // Consumed bytes are removed only after the loop, which keeps all offsets valid while
        // parsing.
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(pos));
    }

    FramerCounters counters;
    bool synced = false;
    size_t buffered() const { return buffer_.size(); }

private:
    // payload is an offset into buffer_, and length is the size as stored, before any
    // decompression.
    struct Frame {
        size_t payload;
        uint32_t length;
        uint8_t flags;
    };

    // Incomplete and broken frames both give nullopt; step sorts out the incomplete ones before it
    // calls. For a compressed frame that passes, output_ is left holding the unpacked message,
    // which step then delivers.
    std::optional<Frame> check(size_t at, uint32_t limit) {
        const size_t size = buffer_.size();
        if (at + 4 > size) return std::nullopt;
        const uint32_t word = read_u32(&buffer_[at]);
        if (!plausible(word, limit)) return std::nullopt;
        const Frame f{at + ((word >> 24) & FRAME_CRC ? 8u : 4u), word & 0xFFFFFF, uint8_t(word >> 24)};
        if (f.payload + f.length > size) return std::nullopt;
        const size_t end = f.payload + f.length;
        // The strict limit also asks for a plausible header right after the frame, as random bytes
        // can look like one frame by chance. With fewer than four bytes following, there is
        // nothing to judge and the frame passes.
        if (limit == protocol::FRAME_LENGTH_STRICT && size - end >= 4 &&
            !plausible(read_u32(&buffer_[end]), protocol::FRAME_LENGTH_STRICT))
            return std::nullopt;
        const std::span<const uint8_t> payload(&buffer_[f.payload], f.length);
        // The checksum covers the payload as stored, so it is compared before anything is
        // decompressed.
        if ((f.flags & FRAME_CRC) && options_.verify_crc && read_u32(&buffer_[at + 4]) != protocol::crc32c(payload))
            return std::nullopt;
        if (f.flags & FRAME_ZSTD) {
            const auto r = protocol::zstd_decompress(payload, output_);
            if (r.status != protocol::ZstdStatus::Done || output_.size() < 2) return std::nullopt;
        }
        return f;
    }

    // Starts one byte past the head so that a success always moves forward, and looks at most
    // 65536 bytes ahead. On failure pos is unchanged and the bytes stay buffered for the next
    // push.
    bool search(size_t& pos) {
        const size_t last = std::min(pos + 65536, buffer_.size() - 4);
        for (size_t h = pos + 1; h <= last; ++h) {
            if (check(h, protocol::FRAME_LENGTH_STRICT)) {
                ++counters.resyncs;
                stall_since_.reset();
                pos = h;
                return true;
            }
        }
        return false;
    }

    // The error is counted even if the search then finds nothing, so a head that stays stuck is
    // counted again on each push.
    bool bad(size_t& pos) {
        ++counters.errors;
        stall_since_.reset();
        return options_.resync && search(pos);
    }

    // One turn of the parse loop at `pos`; false: stop.
    bool step(size_t& pos, uint64_t now, protocol::MessageSink& sink) {
        const uint32_t word = read_u32(&buffer_[pos]);
        if (plausible(word, protocol::FRAME_LENGTH_LAX)) {
            const size_t length = word & 0xFFFFFF;
            const size_t end = pos + ((word >> 24) & FRAME_CRC ? 8 : 4) + length;
            if (end > buffer_.size()) {
                if (!options_.resync) return false;
                // Before the first good frame a plausible length may be mere chance, so it is not
                // waited for. This search counts no error.
                if (!synced) return search(pos);
                bool stalled = false;
                if (!stall_since_) {
                    stall_since_ = now;
                } else {
                    // With the wait begun at 1000, a push at 2500 gives 1500 and still waits,
                    // while 2501 gives 1501 and searches. A clock that went back counts as 0,
                    // since the unsigned difference would otherwise wrap to a huge value.
                    stalled = (now > *stall_since_ ? now - *stall_since_ : 0) > 1500;
                }
                return (length > 65536 || stalled) && search(pos);
            }
            const auto f = check(pos, protocol::FRAME_LENGTH_LAX);
            // The frame is known to be complete here, so a refusal means that it is bad.
            if (!f) return bad(pos);
            synced = true;
            stall_since_.reset();
            ++counters.frames;
            if (f->flags & FRAME_CRC) ++counters.crc;
            if (f->flags & FRAME_ZSTD) ++counters.compressed;
            const Bytes message = (f->flags & FRAME_ZSTD) ? output_ : slice(buffer_, f->payload, f->payload + f->length);
            // The first two bytes are the id, low byte first: 41 35 is 0x3541. The sink gets only
            // what follows them.
            sink.on_message(uint16_t(message[0] | message[1] << 8), {message.data() + 2, message.size() - 2},
                            RecordingSink::FLOW);
            pos = f->payload + f->length;
            return true;
        }
        static constexpr uint8_t MAGIC[4] = {0x28, 0xB5, 0x2F, 0xFD};
        // The whole magic must lie within 64 bytes, so it can start at pos + 60 at the latest.
        const size_t window_end = std::min(pos + 64, buffer_.size());
        size_t magic = pos;
        while (magic + 4 <= window_end && std::memcmp(&buffer_[magic], MAGIC, 4) != 0) ++magic;
        if (magic + 4 > window_end) return bad(pos);
        const auto r = protocol::zstd_decompress({&buffer_[magic], buffer_.size() - magic}, output_);
        // Nothing is consumed or counted; the blob is tried again from its start on the next push.
        if (r.status == protocol::ZstdStatus::NeedsMoreInput) return false;
        if (r.status == protocol::ZstdStatus::Error) return bad(pos);
        ++counters.blobs;
        if (!output_.empty()) sink.on_blob(output_, RecordingSink::FLOW);
        // After a blob an incomplete head is searched past at once instead of being waited for.
        synced = false;
        stall_since_.reset();
        pos = magic + r.consumed;
        return true;
    }

    FramerOptions options_;
    Bytes buffer_;
    Bytes output_;
    // Time of the push that first found a synced head incomplete; empty when nothing is being
    // waited for.
    std::optional<uint64_t> stall_since_;
};

// Pieces whose verdicts the framer remembers (bad CRCs, bad compressed
// payloads, broken and unfinished blobs) among good frames and junk, so that
// remembered positions must follow the buffer as its head is consumed.
Bytes piece(std::mt19937& rng) {
    auto bytes = [&](size_t n) {
        Bytes b(n);
        for (auto& x : b) x = uint8_t(rng());
        return b;
    };
    static const Bytes note = read_fixture("zstd/note.zst");
    static const Bytes numbers = read_fixture("zstd/numbers.zst");
    const Bytes zst_magic = {0x28, 0xB5, 0x2F, 0xFD};
    switch (rng() % 14) {
        case 0: return crc_frame(uint16_t(rng()), bytes(rng() % 60));
        case 1: return plain_frame(uint16_t(rng()), bytes(rng() % 60));
        case 2: return frame(FRAME_CRC, message(0x3541, bytes(rng() % 40)), uint32_t(rng()));  // wrong CRC
        case 3: return frame(FRAME_ZSTD | FRAME_CRC, note);
        // Keeps between 1 byte and all but the last, so the payload is never empty or whole.
        case 4: return frame(FRAME_ZSTD, slice(note, 0, 1 + rng() % (note.size() - 1)));  // cut short
        case 5: return frame(FRAME_ZSTD, zst_magic + bytes(rng() % 30));                 // not zstd inside
        case 6: return frame(FRAME_ZSTD, zstd_rle_frame(2, 1000, 0, 4096));               // lies about its size
        case 7: return note;
        case 8: return zst_magic + bytes(rng() % 20);                                      // broken blob
        case 9: return slice(numbers, 0, 1 + rng() % (numbers.size() - 1));              // unfinished blob
        case 10: return bytes(1 + rng() % 24);
        case 11: return header(uint32_t(2 + rng() % 300), uint8_t(rng() % 4));           // a bare header
        case 12: return header(protocol::FRAME_LENGTH_STRICT + 1 + rng() % 1000, 0);
        default: return zstd_rle_frame(1 + rng() % 3, std::nullopt, uint8_t(rng()), 4096);
    }
}

TEST(StreamFramer, AgreesWithTheModelHoweverTheStreamIsCut) {
    // The fixed seed makes a failing round repeat in the same build.
    std::mt19937 rng(4242);
    for (int round = 0; round < 300; ++round) {
        Bytes stream;
        const int pieces = 1 + static_cast<int>(rng() % 16);
        for (int i = 0; i < pieces; ++i) stream = stream + piece(rng);
        const FramerOptions options{rng() % 4 != 0, rng() % 4 != 0};

        StreamFramer framer(options);
        ModelFramer model(options);
        RecordingSink got, want;
        uint64_t now = 1000;
        size_t from = 0;
        for (size_t push = 0; from < stream.size() || push == 0; ++push) {
            SCOPED_TRACE(::testing::Message() << "round " << round << " push " << push);
            // One push in three has fewer than 8 bytes, which cuts through headers; empty pushes
            // occur too.
            const size_t n = std::min<size_t>(stream.size() - from, rng() % 3 == 0 ? rng() % 8 : rng() % 400);
            const Bytes chunk = slice(stream, from, from + n);
            from += n;
            // One step in four is 1600 ms, enough to pass the 1500 ms stall limit.
            now += rng() % 4 == 0 ? 1600 : rng() % 100;
            // Deliveries record the push number, so both sides must deliver in the same push and
            // not merely in the same order.
            got.push = want.push = push;
            framer.push(chunk, now, got, RecordingSink::FLOW);
            model.push(chunk, now, want);
            ASSERT_EQ(got.log, want.log);
            ASSERT_EQ(framer.counters(), model.counters);
            ASSERT_EQ(framer.buffered(), model.buffered());
            ASSERT_EQ(framer.synced(), model.synced);
        }
    }
}

}  // namespace
