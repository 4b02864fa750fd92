#pragma once
// The text the offline replay prints: the counters of every stage, then one
// line per listed note event.

#include <cstdint>
#include <string>
#include <string_view>

#include "game/framer.h"

namespace selftest {

struct ReplayTotals {
    uint64_t packets = 0;  // TCP segments with payload handed to the flow table
    uint64_t flows = 0;    // flows still in the table
    protocol::FramerCounters frames;
    uint64_t scenes = 0;
    uint64_t events = 0;
    uint64_t notes = 0;
    uint64_t skipped = 0;
};

// "pcap=", "packets=", "frames=" and "scenes=" lines.
std::string format_replay_totals(std::string_view path, const ReplayTotals& totals);

// One listed event; `note` is -1 when the event has none.
std::string format_event_line(std::string_view kind, uint32_t player, std::string_view instrument, int32_t key,
                              int64_t note, std::string_view text);

}  // namespace selftest
