#pragma once
// The table of TCP flows (one per direction of a connection): each flow has
// its own reassembler and framer and a number that tells connections apart
// downstream. Flows that carry no game frames are ignored; idle ones are
// forgotten, their framer counters kept in the table's totals.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <unordered_map>

#include "game/framer.h"
#include "capture/packet.h"
#include "capture/reassembler.h"

namespace capture {

inline constexpr uint64_t FLOW_IDLE_TIMEOUT_MS = 300000;
inline constexpr uint64_t FLOW_SWEEP_INTERVAL_MS = 30000;
// A flow whose framer counts this many bad frames before any good one is
// taken not to be game traffic.
inline constexpr uint64_t FLOW_IGNORE_ERRORS = 6;

struct FlowKey {
    uint16_t src_port = 0;
    uint16_t dst_port = 0;
    IpAddress src_addr;
    IpAddress dst_addr;

    bool operator==(const FlowKey&) const = default;
};

// A key made of a segment's own fields, for looking a flow up without
// copying the addresses.
struct FlowKeyView {
    uint16_t src_port;
    uint16_t dst_port;
    const IpAddress* src_addr;
    const IpAddress* dst_addr;

    explicit FlowKeyView(const FlowKey& k)
        : src_port(k.src_port), dst_port(k.dst_port), src_addr(&k.src_addr), dst_addr(&k.dst_addr) {}
    FlowKeyView(uint16_t sp, uint16_t dp, const IpAddress& sa, const IpAddress& da)
        : src_port(sp), dst_port(dp), src_addr(&sa), dst_addr(&da) {}
};

struct FlowKeyHash {
    using is_transparent = void;
    size_t operator()(const FlowKeyView& k) const {
        size_t h = k.src_addr->hash() * 31 + k.dst_addr->hash();
        return h ^ (size_t{k.src_port} << 16 | k.dst_port) * 0x9E3779B97F4A7C15ull;
    }
    size_t operator()(const FlowKey& k) const { return (*this)(FlowKeyView(k)); }
};

struct FlowKeyEqual {
    using is_transparent = void;
    static FlowKeyView view(const FlowKeyView& k) { return k; }
    static FlowKeyView view(const FlowKey& k) { return FlowKeyView(k); }
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
        const FlowKeyView x = view(a), y = view(b);
        return x.src_port == y.src_port && x.dst_port == y.dst_port && *x.src_addr == *y.src_addr &&
               *x.dst_addr == *y.dst_addr;
    }
};

struct Flow {
    Flow(uint32_t flow_id, uint64_t now) : reassembler(now), last_seen(now), id(flow_id) {}

    TcpReassembler reassembler;
    uint64_t last_seen;  // the latest segment with payload
    uint32_t id;
    bool ignored = false;
};

struct FlowTableStats {
    uint64_t segments = 0;
    size_t flows = 0;                   // live flows
    protocol::FramerCounters counters;  // forgotten flows' totals plus the live flows'
};

class FlowTable {
public:
    explicit FlowTable(uint64_t now);

    // One TCP segment. Messages of its flow reach `sink`, with the flow's id,
    // during the call.
    void on_segment(const TcpSegment& s, uint64_t now, protocol::MessageSink& sink) {
        // Pure acknowledgements and bare SYNs carry nothing to follow.
        if (s.payload.empty()) return;
        ++segments_;
        if (elapsed(now, last_sweep_) >= FLOW_SWEEP_INTERVAL_MS) expire_idle(now);
        // Inline, the common case: more data of a recent flow already known
        // to carry game frames (so that it cannot become ignored).
        if (!(s.flags & TCP_SYN)) {
            Flow* flow = recent_flow(s);
            if (flow != nullptr && !flow->ignored && flow->reassembler.framer().counters().frames != 0) {
                flow->last_seen = now;
                flow->reassembler.push(s.seq, s.payload, now, sink, flow->id);
                return;
            }
        }
        on_other_segment(s, now, sink);
    }
    void on_segment(const IpAddress& src_addr, uint16_t src_port, const IpAddress& dst_addr, uint16_t dst_port,
                    uint32_t seq, uint8_t tcp_flags, std::span<const uint8_t> payload, uint64_t now,
                    protocol::MessageSink& sink) {
        on_segment(TcpSegment{payload, seq, src_port, dst_port, tcp_flags, src_addr, dst_addr}, now, sink);
    }

    // Forgets the flows idle for longer than the idle timeout.
    void expire_idle(uint64_t now);

    FlowTableStats stats() const;

    uint64_t idle_timeout() const { return idle_timeout_; }
    void set_idle_timeout(uint64_t ms) { idle_timeout_ = ms; }
    // The id the next flow gets; 0 is never given, so it stands for 1.
    void set_next_id(uint32_t id) { next_id_ = id ? id : 1; }

    const Flow* find(const FlowKey& key) const;

private:
    using FlowMap = std::unordered_map<FlowKey, Flow, FlowKeyHash, FlowKeyEqual>;

    // Flows of recent segments, by a few bits of a mix of their ports. A
    // capture is mostly a few busy flows, told apart by the client's port;
    // finding them here spares most segments hashing the addresses and the
    // map's lookup (a division and a walk through its nodes). Map entries do
    // not move, so a slot stays valid until its flow is forgotten.
    static constexpr unsigned RECENT_BITS = 6;
    static size_t recent_slot(uint16_t src_port, uint16_t dst_port) {
        const uint32_t ports = uint32_t{src_port} << 16 | dst_port;
        return (ports * 0x9E3779B1u) >> (32 - RECENT_BITS);
    }
    Flow* recent_flow(const TcpSegment& s) {
        FlowMap::value_type* entry = recent_[recent_slot(s.src_port, s.dst_port)];
        if (entry == nullptr) return nullptr;
        const FlowKeyView key(s.src_port, s.dst_port, s.src_addr, s.dst_addr);
        return FlowKeyEqual{}(entry->first, key) ? &entry->second : nullptr;
    }
    static uint64_t elapsed(uint64_t now, uint64_t since) { return now > since ? now - since : 0; }

    // The rest of on_segment: SYNs, new flows, flows not in the recent
    // slots, and flows that might yet be ignored.
    void on_other_segment(const TcpSegment& s, uint64_t now, protocol::MessageSink& sink);
    Flow* find_live(const FlowKeyView& key);
    Flow& start_flow(const FlowKey& key, uint64_t now);
    void forget(FlowMap::iterator it);

    FlowMap flows_;
    std::array<FlowMap::value_type*, size_t{1} << RECENT_BITS> recent_{};
    uint64_t segments_ = 0;
    uint64_t idle_timeout_ = FLOW_IDLE_TIMEOUT_MS;
    uint64_t last_sweep_;
    protocol::FramerCounters totals_;
    uint32_t next_id_ = 1;
};

}  // namespace capture
