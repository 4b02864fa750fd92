#include "diagnostics/replay_feed.h"

#include <algorithm>

#include "capture/packet.h"

namespace selftest {

ReplayFeed::ReplayFeed(int32_t link_type, uint16_t port_filter, protocol::MessageSink& sink)
    : sink_(sink), flows_(0), link_type_(link_type), port_filter_(port_filter) {
    flows_.set_idle_timeout(capture::FLOW_IDLE_TIMEOUT_MS);
    flows_.set_next_id(1);
}

void ReplayFeed::on_packet(uint64_t capture_ms, std::span<const uint8_t> frame) {
    now_ = std::max(now_, capture_ms);
    capture::TcpSegment segment;
    if (!capture::parse_tcp_segment(link_type_, frame, segment)) return;
    if (port_filter_ != 0 && segment.src_port != port_filter_ && segment.dst_port != port_filter_) return;
    flows_.on_segment(segment, now_, sink_);
}

}  // namespace selftest
