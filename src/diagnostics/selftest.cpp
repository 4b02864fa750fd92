#include "diagnostics/selftest.h"

#include <algorithm>
#include <vector>

#include "base/clock.h"
#include "game/crc32c.h"
#include "game/event_log.h"
#include "capture/flow_table.h"
#include "game/messages.h"
#include "game/player.h"
#include "base/process_exit.h"
#include "diagnostics/selftest_audio.h"
#include "diagnostics/selftest_builders.h"
#include "diagnostics/selftest_frame.h"
#include "base/settings_paths.h"
#include "base/text_format.h"

namespace selftest {

namespace {

const player::PlayerRow* find_row(std::span<const player::PlayerRow> rows, uint32_t id) {
    auto it = std::find_if(rows.begin(), rows.end(), [id](const player::PlayerRow& r) { return r.id == id; });
    return it == rows.end() ? nullptr : &*it;
}

bool own_id_is(const player::Player& p, uint32_t id) {
    const std::optional<uint32_t> own = p.own_id();
    return own && *own == id;
}

constexpr int32_t TEST_KEY = -11419;  // piano key of MIDI note 48
constexpr uint32_t TEST_NOTE = 48;

}  // namespace

bool row_listed_and_not_self(std::span<const player::PlayerRow> rows, uint32_t id) {
    const player::PlayerRow* row = find_row(rows, id);
    return row != nullptr && !row->is_self;
}

bool first_row_muted(std::span<const player::PlayerRow> rows) { return !rows.empty() && rows.front().muted; }

void check_player_table(CheckReport& report, const std::shared_ptr<const player::Mapping>& mapping) {
    auto p = player::Player::create(mapping, nullptr, std::make_shared<player::EventLog>(), nullptr);

    report.check(mapping->instrument_count() == 20, "mapping: 20 instruments");

    p->touch_player(2002, "harp");
    p->touch_player(1001, "piano");
    p->set_own_id(1001);
    std::vector<player::PlayerRow> rows = p->rows();
    report.check(own_id_is(*p, 1001), "room 1: own id = 1001");
    report.check(rows.size() == 2 && rows[0].id == 1001 && rows[0].is_self, "room 1: self listed first and flagged");

    p->toggle_mute(1001);
    p->touch_player(3003, "piano");
    rows = p->rows();
    report.check(row_listed_and_not_self(rows, 3003), "room 2: new id looks like another player at first");

    p->set_own_id(3003);
    report.check(own_id_is(*p, 1001), "room 2: a single sighting does not switch yet");

    p->set_own_id(3003);
    rows = p->rows();
    report.check(own_id_is(*p, 3003), "room 2: own id switched to 3003");
    const auto selves = std::count_if(rows.begin(), rows.end(), [](const player::PlayerRow& r) { return r.is_self; });
    report.check(selves == 1 && !rows.empty() && rows[0].id == 3003, "room 2: exactly one self, listed first");
    report.check(find_row(rows, 1001) == nullptr, "room 2: stale self entry (1001) removed");
    report.check(first_row_muted(rows), "room 2: mute set on the old self carried over");

    p->set_own_id(9999);
    p->set_own_id(3003);
    p->set_own_id(9999);
    report.check(own_id_is(*p, 3003), "stray id seen non-consecutively does not switch");
}

void check_reassembly(CheckReport& report, const std::shared_ptr<const player::Mapping>& mapping) {
    auto log = std::make_shared<player::EventLog>();
    auto p = player::Player::create(mapping, nullptr, log, nullptr);
    protocol::PlayerSink sink(p);
    capture::FlowTable table(util::monotonic_ms());
    table.set_idle_timeout(capture::FLOW_IDLE_TIMEOUT_MS);
    table.set_next_id(1);

    const uint8_t src_bytes[4] = {10, 0, 0, 2};
    const uint8_t dst_bytes[4] = {10, 0, 0, 1};
    const capture::IpAddress src = capture::IpAddress::v4(src_bytes);
    const capture::IpAddress dst = capture::IpAddress::v4(dst_bytes);

    std::vector<uint8_t> stream = build_test_frame(build_test_note_body(TEST_KEY, std::nullopt));
    const std::vector<uint8_t> off = build_test_frame(build_test_note_body(std::nullopt, TEST_KEY));
    stream.insert(stream.end(), off.begin(), off.end());
    const std::span<const uint8_t> bytes(stream);

    // The middle piece arrives last: the reassembly must hold the third
    // segment until the gap before it is filled.
    constexpr uint8_t PSH_ACK = capture::TCP_PSH | capture::TCP_ACK;
    struct Piece {
        uint32_t offset;
        size_t length;
    };
    const Piece pieces[] = {{0, 7}, {17, bytes.size() - 17}, {7, 10}};
    for (const Piece& piece : pieces) {
        table.on_segment(src, 9000, dst, 50000, 1000 + piece.offset, PSH_ACK, bytes.subspan(piece.offset, piece.length),
                         util::monotonic_ms(), sink);
    }

    const std::vector<player::Event> events = log->take_batch(100);
    const auto count = [&events](player::EventKind kind) {
        return std::count_if(events.begin(), events.end(), [kind](const player::Event& e) { return e.kind == kind; });
    };
    const auto on = count(player::EventKind::On);
    const auto off_count = count(player::EventKind::Off);
    report.check(on == 1 && off_count == 1,
                 util::format("tcp reassembly: note on/off decoded (on {}, off {})", on, off_count));
    report.check(std::any_of(events.begin(), events.end(), [](const player::Event& e) { return e.note == TEST_NOTE; }),
                 "mapping: piano key -11419 = MIDI 48");

    capture::FlowTableStats stats = table.stats();
    report.check(stats.counters.frames == 2 && stats.counters.errors == 0, "frames counted, no errors");

    table.set_idle_timeout(1000);
    table.expire_idle(util::monotonic_ms() + 5000);
    stats = table.stats();
    report.check(stats.flows == 0, "idle connections are forgotten");
    report.check(stats.counters.frames == 2, "totals keep forgotten connections");
}

void check_crc(CheckReport& report) {
    std::vector<uint8_t> data(4097);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>((7 * i) & 255);
    const uint32_t fast = protocol::crc32c_sse42_available() ? protocol::crc32c_sse42(data) : protocol::crc32c_table(data);
    report.check(fast == protocol::crc32c_table(data), "crc32c: hardware path = reference");
}

void run_selftest() {
    CheckReport report;
    const auto mapping = std::make_shared<const player::Mapping>(player::Mapping::load(settings::exe_dir()));
    check_player_table(report, mapping);
    check_reassembly(report, mapping);
    check_crc(report);
    check_audio(report, *mapping);
    util::fast_exit(report.finish());
}

}  // namespace selftest
