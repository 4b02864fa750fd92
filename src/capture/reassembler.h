#pragma once
// In-order reassembly of one direction of a TCP connection. In-order bytes
// go straight to the flow's framer; early segments wait in a small map until
// the gap before them is filled or given up.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "game/framer.h"

namespace capture {

// A segment starting this far before the expected byte is a retransmission;
// further back, the stream is taken to have restarted.
inline constexpr uint32_t REASSEMBLY_MAX_BACKWARD = 1048576;
// A gap is given up after this long without progress...
inline constexpr uint64_t REASSEMBLY_GAP_TIMEOUT_MS = 500;
// ...or once this many segments wait behind it.
inline constexpr size_t REASSEMBLY_MAX_PENDING = 13;

class TcpReassembler {
public:
    explicit TcpReassembler(uint64_t now);

    // Hands the segment's bytes at `seq` on to the framer in stream order.
    void push(uint32_t seq, std::span<const uint8_t> bytes, uint64_t now, protocol::MessageSink& sink,
              uint32_t flow_id) {
        // The common case inline: the expected bytes, with nothing waiting.
        // The framer never looks back at this object, so the state is moved
        // on first and the framer's push is the last thing done.
        if (next_ == seq && pending_.empty()) {
            last_progress_ = now;
            next_ = seq + static_cast<uint32_t>(bytes.size());
            framer_.push(bytes, now, sink, flow_id);
            return;
        }
        push_general(seq, bytes, now, sink, flow_id);
    }

    // Drops the waiting segments and the framer's buffers (for a flow that is
    // no longer followed). The framer's counters stay.
    void release_buffers();

    const protocol::StreamFramer& framer() const { return framer_; }
    std::optional<uint32_t> next() const { return next_; }
    size_t pending_count() const { return pending_.size(); }

private:
    // Every other case of push: the first segment, old or early bytes, a
    // restart, bytes that continue into waiting segments.
    void push_general(uint32_t seq, std::span<const uint8_t> bytes, uint64_t now, protocol::MessageSink& sink,
                      uint32_t flow_id);
    void restart_at(uint32_t seq, uint64_t now);
    void give_up_gap(uint64_t now, protocol::MessageSink& sink, uint32_t flow_id);
    void deliver(uint32_t seq, std::span<const uint8_t> bytes, uint64_t now, protocol::MessageSink& sink,
                 uint32_t flow_id);

    std::optional<uint32_t> next_;
    std::map<uint32_t, std::vector<uint8_t>> pending_;
    uint64_t last_progress_;
    protocol::StreamFramer framer_;
};

}  // namespace capture
