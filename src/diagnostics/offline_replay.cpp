#include "diagnostics/offline_replay.h"

#include <fstream>
#include <limits>
#include <memory>
#include <optional>

#include "diagnostics/check_report.h"
#include "game/event_log.h"
#include "game/mapping.h"
#include "game/messages.h"
#include "capture/npcap.h"
#include "diagnostics/offline_report.h"
#include "game/player.h"
#include "base/process_exit.h"
#include "diagnostics/replay_feed.h"
#include "base/settings_paths.h"
#include "base/text_format.h"
#include "base/utf8.h"
#include "base/utf8_path.h"

namespace selftest {

namespace {

std::optional<std::string> read_text_file(const std::string& utf8_path) {
    std::ifstream in(util::path_from_utf8(utf8_path), std::ios::binary);
    if (!in) return std::nullopt;
    std::string text;
    char chunk[16384];
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) text.append(chunk, static_cast<size_t>(in.gcount()));
    if (in.bad()) return std::nullopt;
    return text;
}

// A named mapping file is used as it is, with no fall-back to the built-in
// text: a replay against a broken file should show that it is broken.
player::Mapping load_mapping(const OfflineOptions& options) {
    if (!options.mapping_path) return player::Mapping::load(settings::exe_dir());
    const std::optional<std::string> text = read_text_file(*options.mapping_path);
    if (!text || !util::is_valid_utf8(*text)) return player::Mapping{};
    return player::Mapping::parse(*text);
}

class CaptureHandle {
public:
    CaptureHandle(const pcap::NpcapApi& api, pcap::Handle* handle) : api_(api), handle_(handle) {}
    ~CaptureHandle() { api_.pcap_close(handle_); }
    CaptureHandle(const CaptureHandle&) = delete;
    CaptureHandle& operator=(const CaptureHandle&) = delete;

    pcap::Handle* get() const { return handle_; }

private:
    const pcap::NpcapApi& api_;
    pcap::Handle* handle_;
};

std::string cannot_open(const std::string& path, std::string_view why) {
    return util::format("cannot open {}: {}\n", path, why);
}

std::string listed_events(player::EventLog& log, size_t limit) {
    std::string out;
    size_t listed = 0;
    for (const player::Event& e : log.take_batch(std::numeric_limits<size_t>::max())) {
        if (e.kind == player::EventKind::Info) continue;
        if (listed == limit) break;
        ++listed;
        // Notes are stored as 32-bit patterns of signed mapping values.
        const int64_t note = static_cast<int32_t>(e.note);
        out += format_event_line(player::event_kind_name(e.kind), e.player, e.instrument ? *e.instrument : "",
                                 e.key, note, e.text ? *e.text : "");
    }
    return out;
}

}  // namespace

uint64_t packet_time_ms(const pcap::PacketTime& time) {
    if (time.seconds < 0 || time.microseconds < 0) return 0;
    return static_cast<uint64_t>(time.seconds) * 1000 + static_cast<uint64_t>(time.microseconds) / 1000;
}

FillBatch batches_from_capture(const pcap::NpcapApi& api, pcap::Handle* handle) {
    return [&api, handle](FrameBatch& batch) {
        pcap::PacketHeader* header = nullptr;
        const uint8_t* data = nullptr;
        while (!batch.full()) {
            if (api.pcap_next_ex(handle, &header, &data) != 1) return false;
            batch.add(packet_time_ms(header->ts), {data, header->caplen});
        }
        return true;
    };
}

ReplayOutcome replay_offline(std::span<const std::string> args, const pcap::NpcapApi* api) {
    const std::optional<OfflineOptions> options = parse_offline_args(args);
    if (!options) return {2, std::string(OFFLINE_USAGE)};

    auto mapping = std::make_shared<const player::Mapping>(load_mapping(*options));
    auto log = std::make_shared<player::EventLog>();
    // The Player reads the replay's clock, which the feed below advances
    // packet by packet.
    const ReplayFeed* feed_clock = nullptr;
    player::PlayerEnv env;
    env.clock = [&feed_clock] { return feed_clock ? feed_clock->now() : 0; };
    std::shared_ptr<player::Player> player = player::Player::create(mapping, nullptr, log, nullptr, std::move(env));
    protocol::PlayerSink sink(player);

    if (api == nullptr) return {1, cannot_open(options->path, pcap::NPCAP_MISSING)};
    char errbuf[pcap::ERRBUF_SIZE] = {};
    pcap::Handle* opened = api->pcap_open_offline(options->path.c_str(), errbuf);
    if (opened == nullptr) return {1, cannot_open(options->path, pcap::library_text(errbuf, sizeof errbuf))};

    ReplayTotals totals;
    {
        CaptureHandle capture(*api, opened);
        ReplayFeed feed(api->pcap_datalink(capture.get()), options->port, sink);
        feed_clock = &feed;
        {
            // The reader thread is the only user of the capture handle until
            // it is joined, at the end of this block.
            FrameReadAhead ahead(batches_from_capture(*api, capture.get()));
            while (const FrameBatch* batch = ahead.next()) {
                for (const FrameBatch::Frame& frame : batch->frames()) {
                    feed.on_packet(frame.time_ms, batch->bytes_of(frame));
                }
            }
        }
        feed_clock = nullptr;
        const capture::FlowTableStats stats = feed.flows().stats();
        totals.packets = stats.segments;
        totals.flows = stats.flows;
        totals.frames = stats.counters;
    }

    const player::PlayerCounters& counters = player->counters();
    totals.scenes = counters.scenes.load();
    totals.events = counters.events.load();
    totals.notes = counters.notes.load();
    totals.skipped = counters.skipped.load();
    ReplayOutcome outcome;
    outcome.output = format_replay_totals(options->path, totals);
    outcome.output += listed_events(*log, options->listing_limit);
    return outcome;
}

void run_offline(std::span<const std::string> args) {
    const ReplayOutcome outcome = replay_offline(args, pcap::npcap());
    write_stdout(outcome.output);
    util::fast_exit(outcome.exit_code);
}

}  // namespace selftest
