#pragma once
// The offline replay mode: a saved capture through the live decoding road
// (packets, flows, reassembly, framing, messages, the Player) without sound,
// then the counters of every stage and the note events that came out.

#include <cstdint>
#include <span>
#include <string>

#include "diagnostics/frame_read_ahead.h"
#include "capture/npcap_api.h"
#include "diagnostics/offline_args.h"

namespace selftest {

struct ReplayOutcome {
    int exit_code = 0;  // 0 replay done, 1 capture not opened, 2 usage
    std::string output;
};

// The whole mode but the process exit, on the capture library table `api`
// (null: the library is missing). `args` is the full argument list.
ReplayOutcome replay_offline(std::span<const std::string> args, const pcap::NpcapApi* api);

// Milliseconds of a capture time stamp; stamps before 1970 read as 0.
uint64_t packet_time_ms(const pcap::PacketTime& time);

// Fills read-ahead batches from an open capture with `pcap_next_ex`, until
// the library reports the end or an error.
FillBatch batches_from_capture(const pcap::NpcapApi& api, pcap::Handle* handle);

// The mode: prints the outcome and ends the process with its code.
[[noreturn]] void run_offline(std::span<const std::string> args);

}  // namespace selftest
