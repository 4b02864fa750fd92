#include "capture/reassembler.h"

namespace capture {

namespace {

uint64_t elapsed(uint64_t now, uint64_t since) { return now > since ? now - since : 0; }

}  // namespace

TcpReassembler::TcpReassembler(uint64_t now)
    : last_progress_(now), framer_(protocol::FramerOptions{.resync = true, .verify_crc = true}) {}

// Inline into push: in-order delivery is what nearly every segment takes.
inline void TcpReassembler::deliver(uint32_t seq, std::span<const uint8_t> bytes, uint64_t now,
                                    protocol::MessageSink& sink, uint32_t flow_id) {
    framer_.push(bytes, now, sink, flow_id);
    last_progress_ = now;
    uint32_t expected = seq + static_cast<uint32_t>(bytes.size());
    for (auto it = pending_.find(expected); it != pending_.end(); it = pending_.find(expected)) {
        std::vector<uint8_t> waiting = std::move(it->second);
        pending_.erase(it);
        framer_.push(waiting, now, sink, flow_id);
        expected += static_cast<uint32_t>(waiting.size());
    }
    next_ = expected;
}

void TcpReassembler::push_general(uint32_t seq, std::span<const uint8_t> bytes, uint64_t now,
                                  protocol::MessageSink& sink, uint32_t flow_id) {
    if (!next_) {
        next_ = seq;
        deliver(seq, bytes, now, sink, flow_id);
        return;
    }
    // How far the segment starts before the expected byte, modulo 2^32.
    auto behind = static_cast<int32_t>(*next_ - seq);
    if (behind == 0) {
        deliver(seq, bytes, now, sink, flow_id);
    } else if (behind > 0 && static_cast<uint32_t>(behind) <= REASSEMBLY_MAX_BACKWARD) {
        auto overlap = static_cast<uint32_t>(behind);
        if (bytes.size() <= overlap) return;  // a retransmission of delivered bytes
        deliver(*next_, bytes.subspan(overlap), now, sink, flow_id);
    } else if (behind > 0) {
        restart_at(seq, now);
        deliver(seq, bytes, now, sink, flow_id);
    } else if (behind == INT32_MIN) {
        // Exactly half the sequence space away: neither ahead nor behind.
    } else {
        pending_.insert_or_assign(seq, std::vector<uint8_t>(bytes.begin(), bytes.end()));
        if (elapsed(now, last_progress_) > REASSEMBLY_GAP_TIMEOUT_MS || pending_.size() >= REASSEMBLY_MAX_PENDING)
            give_up_gap(now, sink, flow_id);
    }
}

void TcpReassembler::release_buffers() {
    pending_.clear();
    framer_.release_buffers();
}

void TcpReassembler::restart_at(uint32_t seq, uint64_t now) {
    next_ = seq;
    pending_.clear();
    framer_.reset();
    last_progress_ = now;
}

void TcpReassembler::give_up_gap(uint64_t now, protocol::MessageSink& sink, uint32_t flow_id) {
    // The earliest waiting segment in stream order: the map's numeric order
    // is wrong once the sequence numbers wrap past 2^32 - 1.
    auto earliest = pending_.begin();
    for (auto it = pending_.begin(); it != pending_.end(); ++it)
        if (it->first - *next_ < earliest->first - *next_) earliest = it;
    uint32_t seq = earliest->first;
    std::vector<uint8_t> bytes = std::move(earliest->second);
    pending_.erase(earliest);

    next_ = seq;
    framer_.reset();
    last_progress_ = now;
    push(seq, bytes, now, sink, flow_id);
}

}  // namespace capture
