#pragma once
// A cursor that cuts the pages of an Ogg stream held in memory into packets.
// Only the framing fields are read: capture pattern, segment count and the
// lacing values. Version, header type, granule, serial, sequence and CRC are
// ignored, so a damaged page is noticed only when it no longer fits.

#include <cstdint>
#include <span>
#include <vector>

namespace audio {

class OggReader {
public:
    // Puts the next whole packet (possibly empty) into `packet` and returns
    // true; false when no further whole packet can be read. A packet cut off
    // by the end of the source is dropped. The reader keeps offsets only, so
    // the same `source` must be passed on every call.
    bool next_packet(std::span<const uint8_t> source, std::vector<uint8_t>& packet);

    // Back to the state before the first page.
    void reset() { *this = OggReader{}; }

private:
    bool load_next_page(std::span<const uint8_t> source);

    uint64_t page_start_ = 0;
    uint64_t segment_count_ = 0;
    uint64_t next_segment_ = 0;
    uint64_t body_cursor_ = 0;
    uint64_t page_end_ = 0;
    bool page_loaded_ = false;
};

}  // namespace audio
