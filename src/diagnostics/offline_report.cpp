#include "diagnostics/offline_report.h"

#include "base/text_format.h"

namespace selftest {

std::string format_replay_totals(std::string_view path, const ReplayTotals& t) {
    std::string out = util::format("pcap={}\n", path);
    out += util::format("packets={} flows={}\n", t.packets, t.flows);
    out += util::format("frames={} compressed={} crc={} errors={} resyncs={} blobs={}\n", t.frames.frames,
                        t.frames.compressed, t.frames.crc, t.frames.errors, t.frames.resyncs, t.frames.blobs);
    out += util::format("scenes={} events={} notes={} skipped={}\n", t.scenes, t.events, t.notes, t.skipped);
    return out;
}

std::string format_event_line(std::string_view kind, uint32_t player, std::string_view instrument, int32_t key,
                              int64_t note, std::string_view text) {
    return util::format("  {} p={} {} key={} note={} {}\n", kind, player, instrument, key, note, text);
}

}  // namespace selftest
