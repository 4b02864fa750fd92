/*
 * Sorts captured TCP segments into flows keyed by both addresses and ports, and pushes each flow's
 * payload into its own reassembler along with the sink. on_segment drives the work: it sweeps idle
 * flows when due, restarts a flow on SYN, otherwise finds or creates one, then pushes. recent_
 * caches pointers into flows_, so entries are removed through forget, which also keeps their
 * counters in totals_.
 */
#include "flow_table.h"

namespace capture {

namespace {

// A time behind `since` counts as 0: now 90 and since 100 would otherwise wrap to a huge age and
// expire the flow.
uint64_t elapsed(uint64_t now, uint64_t since) { return now > since ? now - since : 0; }

}  // namespace

FlowTable::FlowTable(uint64_t now) : last_sweep_(now) {}

// Inline: every segment looks its flow up.
inline Flow* FlowTable::find_live(const FlowKeyView& key) {
    const size_t hash = FlowKeyHash{}(key);
    // The top bits of a multiplicative mix: the key hash's low bits alone
    // hardly depend on the ports.
    RecentFlow& slot = recent_[(uint64_t{hash} * 0x9E3779B97F4A7C15ull) >> (64 - RECENT_BITS)];
    if (slot.entry && slot.hash == hash && FlowKeyEqual{}(slot.entry->first, key)) return &slot.entry->second;
    auto it = flows_.find(key);
    if (it == flows_.end()) return nullptr;
    slot = {hash, &*it};
    return &it->second;
}

void FlowTable::on_segment(const IpAddress& src_addr, uint16_t src_port, const IpAddress& dst_addr,
                           uint16_t dst_port, uint32_t seq, uint8_t tcp_flags, std::span<const uint8_t> payload,
                           uint64_t now, protocol::MessageSink& sink) {
    // Pure acknowledgements and bare SYNs carry nothing to follow.
    if (payload.empty()) return;
    ++segments_;
    // Sweep before the lookup, since it may erase the very entry the reference below would point
    // to.
    if (elapsed(now, last_sweep_) >= FLOW_SWEEP_INTERVAL_MS) expire_idle(now);

    const FlowKeyView key(src_port, dst_port, src_addr, dst_addr);
    if (tcp_flags & TCP_SYN) {
        // A new connection on the same ports; the data of a SYN is not
        // framed.
        if (auto it = flows_.find(key); it != flows_.end()) forget(it);
        start_flow(FlowKey{src_port, dst_port, src_addr, dst_addr}, now);
        return;
    }

    Flow* live = find_live(key);
    Flow& flow = live ? *live : start_flow(FlowKey{src_port, dst_port, src_addr, dst_addr}, now);
    // Updated for ignored flows too: while segments keep coming they stay in the table, instead of
    // expiring and being tried afresh.
    flow.last_seen = now;
    if (flow.ignored) return;

    flow.reassembler.push(seq, payload, now, sink, flow.id);
    const auto& counters = flow.reassembler.framer().counters();
    if (counters.frames == 0 && counters.errors >= FLOW_IGNORE_ERRORS) {
        flow.ignored = true;
        flow.reassembler.release_buffers();
    }
}

void FlowTable::expire_idle(uint64_t now) {
    last_sweep_ = now;
    for (auto it = flows_.begin(); it != flows_.end();) {
        // Step on first, as forget erases the entry and invalidates its iterator.
        auto current = it++;
        if (elapsed(now, current->second.last_seen) > idle_timeout_) forget(current);
    }
}

FlowTableStats FlowTable::stats() const {
    FlowTableStats s;
    s.segments = segments_;
    s.flows = flows_.size();
    s.counters = totals_;
    for (const auto& [key, flow] : flows_) s.counters += flow.reassembler.framer().counters();
    return s;
}

const Flow* FlowTable::find(const FlowKey& key) const {
    auto it = flows_.find(key);
    return it == flows_.end() ? nullptr : &it->second;
}

Flow& FlowTable::start_flow(const FlowKey& key, uint64_t now) {
    uint32_t id = next_id_;
    // The wrap skips 0 and goes on at 1.
    next_id_ = next_id_ + 1 == 0 ? 1 : next_id_ + 1;
    return flows_.try_emplace(key, id, now).first->second;
}

void FlowTable::forget(FlowMap::iterator it) {
    // Any slot may point at the entry about to be erased, so all are emptied.
    recent_.fill({});
    totals_ += it->second.reassembler.framer().counters();
    flows_.erase(it);
}

}  // namespace capture
