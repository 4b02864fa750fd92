/*
 * Cuts an Ogg stream held in memory into packets. next_packet walks the lacing values of the
 * current page and calls load_next_page when they run out, joining packets that span pages. The
 * place reached is kept in members, so successive calls must be given the same source.
 */
#include "audio/ogg_reader.h"

#include <cstring>

namespace audio {

namespace {

constexpr uint64_t PAGE_HEADER_SIZE = 27;
constexpr uint64_t SEGMENT_COUNT_OFFSET = 26;
constexpr uint8_t FULL_LACING = 255;

}  // namespace

bool OggReader::load_next_page(std::span<const uint8_t> source) {
    const uint64_t size = source.size();
    const uint64_t start = page_loaded_ ? page_end_ : 0;
    // Tested in this order because size - start would wrap if start were larger.
    if (start > size || size - start < PAGE_HEADER_SIZE) return false;
    if (std::memcmp(source.data() + start, "OggS", 4) != 0) return false;
    const uint64_t count = source[start + SEGMENT_COUNT_OFFSET];
    const uint64_t body_start = start + PAGE_HEADER_SIZE + count;
    if (body_start > size) return false;
    uint64_t body_length = 0;
    for (uint64_t i = 0; i < count; ++i) body_length += source[start + PAGE_HEADER_SIZE + i];
    // Lacing values 255, 255 and 10 need 520 body bytes. A page cut short is refused before any
    // member changes, so next_packet can copy without checking bounds.
    if (body_start + body_length > size) return false;

    page_start_ = start;
    segment_count_ = count;
    next_segment_ = 0;
    body_cursor_ = body_start;
    page_end_ = body_start + body_length;
    page_loaded_ = true;
    return true;
}

bool OggReader::next_packet(std::span<const uint8_t> source, std::vector<uint8_t>& packet) {
    packet.clear();
    for (;;) {
        // Pages without lacing values are passed over by this loop too.
        while (!page_loaded_ || next_segment_ >= segment_count_) {
            // packet may then hold the beginning of an unfinished packet, so its content counts
            // only when true is returned.
            if (!load_next_page(source)) return false;
        }
        // A packet of exactly 255 bytes is laced 255, 0: the 0 adds no bytes but closes it.
        const uint8_t lacing = source[page_start_ + PAGE_HEADER_SIZE + next_segment_];
        ++next_segment_;
        const uint8_t* bytes = source.data() + body_cursor_;
        packet.insert(packet.end(), bytes, bytes + lacing);
        body_cursor_ += lacing;
        // A lacing value below 255 closes the packet; 255 means it goes on,
        // possibly on the next page.
        if (lacing < FULL_LACING) return true;
    }
}

}  // namespace audio
