// Frame parsing on arbitrary bytes: the first byte picks the link type, the
// rest is the frame. A segment's payload must lie inside the frame.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "capture/packet.h"

namespace {

constexpr int32_t LINK_TYPES[] = {
    capture::LINKTYPE_NULL,  capture::LINKTYPE_ETHERNET,   capture::LINKTYPE_RAW_12,
    capture::LINKTYPE_RAW,   capture::LINKTYPE_LOOP,       capture::LINKTYPE_LINUX_SLL,
    capture::LINKTYPE_IPV4,  capture::LINKTYPE_IPV6,       capture::LINKTYPE_LINUX_SLL2,
    147,  // a user link type: not understood
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    int32_t link_type = LINK_TYPES[data[0] % std::size(LINK_TYPES)];
    std::span<const uint8_t> frame(data + 1, size - 1);
    auto seg = capture::parse_tcp_segment(link_type, frame);
    if (!seg) return 0;
    if (link_type == 147) std::abort();
    const uint8_t* begin = seg->payload.data();
    const uint8_t* end = begin + seg->payload.size();
    if (seg->payload.size() > frame.size() || begin < frame.data() || end > frame.data() + frame.size())
        std::abort();
    if (!seg->src_addr.is_v4() && !seg->src_addr.is_v6()) std::abort();
    if (seg->src_addr.is_v4() != seg->dst_addr.is_v4()) std::abort();
    return 0;
}
