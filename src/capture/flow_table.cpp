#include "capture/flow_table.h"

namespace capture {

FlowTable::FlowTable(uint64_t now) : last_sweep_(now) {}

Flow* FlowTable::find_live(const FlowKeyView& key) {
    auto it = flows_.find(key);
    if (it == flows_.end()) return nullptr;
    recent_[recent_slot(key.src_port, key.dst_port)] = &*it;
    return &it->second;
}

void FlowTable::on_other_segment(const TcpSegment& s, uint64_t now, protocol::MessageSink& sink) {
    const FlowKeyView key(s.src_port, s.dst_port, s.src_addr, s.dst_addr);
    if (s.flags & TCP_SYN) {
        // A new connection on the same ports; the data of a SYN is not
        // framed.
        if (auto it = flows_.find(key); it != flows_.end()) forget(it);
        start_flow(FlowKey{s.src_port, s.dst_port, s.src_addr, s.dst_addr}, now);
        return;
    }

    Flow* live = recent_flow(s);
    if (live == nullptr) live = find_live(key);
    Flow& flow = live ? *live : start_flow(FlowKey{s.src_port, s.dst_port, s.src_addr, s.dst_addr}, now);
    flow.last_seen = now;
    if (flow.ignored) return;

    flow.reassembler.push(s.seq, s.payload, now, sink, flow.id);
    const auto& counters = flow.reassembler.framer().counters();
    if (counters.frames == 0 && counters.errors >= FLOW_IGNORE_ERRORS) {
        flow.ignored = true;
        flow.reassembler.release_buffers();
    }
}

void FlowTable::expire_idle(uint64_t now) {
    last_sweep_ = now;
    for (auto it = flows_.begin(); it != flows_.end();) {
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
    next_id_ = next_id_ + 1 == 0 ? 1 : next_id_ + 1;
    return flows_.try_emplace(key, id, now).first->second;
}

void FlowTable::forget(FlowMap::iterator it) {
    recent_.fill({});
    totals_ += it->second.reassembler.framer().counters();
    flows_.erase(it);
}

}  // namespace capture
