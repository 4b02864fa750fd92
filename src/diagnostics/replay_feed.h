#pragma once
// The packet path of the offline replay: captured frames through segment
// parsing, the port filter and the flow table into a message sink. The
// capture's own time stamps drive the clock, so that a replay gives the same
// result however fast the machine reads the file.

#include <cstdint>
#include <span>

#include "capture/flow_table.h"
#include "game/framer.h"

namespace selftest {

class ReplayFeed {
public:
    // `port_filter` 0 keeps every segment; otherwise a segment is kept when
    // either of its ports is that one.
    ReplayFeed(int32_t link_type, uint16_t port_filter, protocol::MessageSink& sink);

    // One captured frame with its capture time in milliseconds. The clock
    // never goes backwards: an earlier stamp than one already seen (files
    // merged from several captures) reads as the latest one.
    void on_packet(uint64_t capture_ms, std::span<const uint8_t> frame);

    // The replay's "now": the latest capture time seen, 0 before any packet.
    uint64_t now() const { return now_; }

    capture::FlowTable& flows() { return flows_; }
    const capture::FlowTable& flows() const { return flows_; }

private:
    protocol::MessageSink& sink_;
    capture::FlowTable flows_;
    uint64_t now_ = 0;
    int32_t link_type_;
    uint16_t port_filter_;
};

}  // namespace selftest
