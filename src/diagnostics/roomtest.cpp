#include "diagnostics/roomtest.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

#include "base/text_format.h"
#include "diagnostics/check_report.h"
#include "room/room_client.h"

namespace selftest {

namespace {

struct HeardNote {
    std::string instrument;
    uint32_t game_id;
    uint32_t note;
    bool on;
    bool operator==(const HeardNote&) const = default;
};

struct RoomTestRecords {
    std::atomic<uint32_t> a_game_id{424242};
    std::mutex notes_mutex;
    std::vector<HeardNote> b_notes;
    std::mutex releases_mutex;
    std::vector<uint32_t> b_releases;
};

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

bool some_peer_has(const std::vector<room::RoomPeer>& peers, uint32_t game_id) {
    return std::any_of(peers.begin(), peers.end(), [&](const room::RoomPeer& p) { return p.game_id == game_id; });
}

}  // namespace

int run_roomtest(std::span<const std::string> args) {
    // The URL follows the mode's name (the mode table guarantees one).
    std::string url;
    for (size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == "--roomtest") {
            url = args[i + 1];
            break;
        }
    }
    // The callbacks run on the clients' "room" threads and outlive neither
    // client: the records are released only after both are.
    auto records = std::make_shared<RoomTestRecords>();
    auto a = std::make_unique<room::RoomClient>(url, [](uint32_t, const std::string&, uint32_t, bool) {},
                                                [](uint32_t) {});
    auto b = std::make_unique<room::RoomClient>(
        url,
        [records](uint32_t game_id, const std::string& instrument, uint32_t note, bool on) {
            std::lock_guard lock(records->notes_mutex);
            records->b_notes.push_back({instrument, game_id, note, on});
        },
        [records](uint32_t game_id) {
            std::lock_guard lock(records->releases_mutex);
            records->b_releases.push_back(game_id);
        });

    records->a_game_id.store(424242);
    a->connect([records]() -> std::optional<uint32_t> { return records->a_game_id.load(); });
    b->connect([]() -> std::optional<uint32_t> { return 777; });

    CheckReport report;
    bool both = false;
    for (int i = 0; i < 50 && !both; ++i) {
        sleep_ms(100);
        both = a->shared().connected.load() && b->shared().connected.load();
    }
    report.check(both, "room client: both connected to the server");

    sleep_ms(300);
    report.check(some_peer_has(b->peers(), 424242), "room client: B sees A with its game id");

    a->send_midi_note("cello", 60, true);
    a->send_midi_note("cello", 60, false);
    sleep_ms(400);
    {
        std::lock_guard lock(records->notes_mutex);
        const std::vector<HeardNote> expected = {{"cello", 424242, 60, true}, {"cello", 424242, 60, false}};
        report.check(records->b_notes == expected,
                     "room client: B hears A's note on/off with game id and instrument");
    }

    records->a_game_id.store(515151);
    a->sync_game_id();
    sleep_ms(300);
    report.check(some_peer_has(b->peers(), 515151), "room client: new game id reaches the room");
    {
        std::lock_guard lock(records->releases_mutex);
        const auto& released = records->b_releases;
        report.check(std::find(released.begin(), released.end(), 424242u) != released.end(),
                     "room client: the old game id's sound is released");
    }

    sleep_ms(2500);
    const int32_t latency = a->shared().latency.load();
    const std::string shown = latency >= 0 ? util::format("Some({})", latency) : std::string("None");
    report.check(latency >= 0 && latency <= 499, util::format("room client: latency measured ({} ms)", shown));

    a->disconnect();
    sleep_ms(500);
    report.check(b->peers().empty(), "room client: B no longer lists A after it leaves");

    const int code = report.finish();
    b->disconnect();
    a.reset();
    b.reset();
    return code;
}

}  // namespace selftest
