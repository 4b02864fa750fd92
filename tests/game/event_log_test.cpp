/*
 * Tests an event log that holds the newest 400 events in a ring and hands them out in push order.
 * Events enter either whole through push or field by field through push_note, which reuses the
 * slot of an older event. A number in the player field identifies each event when it comes out
 * again. Other tests cover the time of day, with a replaced clock and across midnight, and the
 * last one runs four writers against one reader.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <numeric>
#include <thread>

#include "game/event_log.h"

namespace {

using player::Event;
using player::EventKind;
using player::EventLog;

Event numbered(uint32_t n) {
    Event e;
    e.kind = EventKind::On;
    e.player = n;
    return e;
}

std::vector<uint32_t> players_of(const std::vector<Event>& events) {
    std::vector<uint32_t> ids;
    for (const auto& e : events) ids.push_back(e.player);
    return ids;
}

TEST(EventLog, KeepsTheNewest400) {
    EventLog log;
    for (uint32_t i = 1; i <= 401; ++i) log.push(numbered(i));
    EXPECT_EQ(log.size(), 400u);
    // SIZE_MAX asks for more than can be stored, so the whole log is drained.
    auto all = log.take_batch(SIZE_MAX);
    ASSERT_EQ(all.size(), 400u);
    EXPECT_EQ(all.front().player, 2u);
    EXPECT_EQ(all.back().player, 401u);
    EXPECT_EQ(log.size(), 0u);
}

TEST(EventLog, BatchesComeOutInPushOrder) {
    EventLog log;
    for (uint32_t i = 1; i <= 5; ++i) log.push(numbered(i));
    // A batch of zero must remove nothing, as the size on the next line confirms.
    EXPECT_TRUE(log.take_batch(0).empty());
    EXPECT_EQ(log.size(), 5u);
    EXPECT_EQ(players_of(log.take_batch(2)), (std::vector<uint32_t>{1, 2}));
    log.push(numbered(6));
    EXPECT_EQ(players_of(log.take_batch(100)), (std::vector<uint32_t>{3, 4, 5, 6}));
    EXPECT_TRUE(log.take_batch(100).empty());

    log.push(numbered(7));
    log.clear();
    EXPECT_EQ(log.size(), 0u);
}

// The oldest slot moves round the ring: drained part-way, then overfilled.
TEST(EventLog, WrapsAfterAPartialDrainAndClears) {
    EventLog log;
    for (uint32_t i = 1; i <= 300; ++i) log.push(numbered(i));
    EXPECT_EQ(log.take_batch(100).back().player, 100u);
    // Events 101 to 300 are left, 200 in all. Another 350 make 550, which is 150 too many, so 101
    // to 250 are overwritten and 251 to 650 remain.
    for (uint32_t i = 301; i <= 650; ++i) log.push(numbered(i));
    EXPECT_EQ(log.size(), 400u);
    std::vector<uint32_t> expected(400);
    std::iota(expected.begin(), expected.end(), 251u);
    EXPECT_EQ(players_of(log.take_batch(SIZE_MAX)), expected);

    // Overfills by 50 so that clear meets a ring that has wrapped. The next event must then come
    // out alone, with no leftover before it.
    for (uint32_t i = 1; i <= 450; ++i) log.push(numbered(i));
    log.clear();
    log.push(numbered(7));
    EXPECT_EQ(players_of(log.take_batch(SIZE_MAX)), std::vector<uint32_t>{7});
}

// A note written over an old warning takes nothing of it.
TEST(EventLog, NotesWrittenInPlaceOverOlderEvents) {
    EventLog log;
    const util::SharedText piano = util::make_shared_text("piano");
    const util::SharedText harp = util::make_shared_text("harp");
    // Fills each slot with a warning that has text and an instrument, so that the notes pushed
    // next must overwrite old content.
    for (uint32_t i = 0; i < EventLog::CAPACITY; ++i) {
        Event warn;
        warn.kind = EventKind::Warn;
        warn.text = "old";
        warn.instrument = harp;
        warn.key = 5;
        log.push(std::move(warn));
    }
    log.push_note(EventKind::On, piano, 1234, 42, -11419, 48);
    // A note without an instrument must also clear the harp left in its slot.
    log.push_note(EventKind::Off, nullptr, 1235, 43, 1, 2);
    // One reference is held here and one by each warning still in the log: 1 + 400 - 2 = 399. A
    // higher count would mean that an overwritten slot still holds on to its old instrument. This
    // has to be checked before take_batch empties the log.
    EXPECT_EQ(harp.use_count(), 1 + static_cast<long>(EventLog::CAPACITY) - 2);
    auto all = log.take_batch(SIZE_MAX);
    ASSERT_EQ(all.size(), EventLog::CAPACITY);
    // The notes are the two newest events, so they come last, while the front is still a warning.
    const Event& on = all[all.size() - 2];
    EXPECT_FALSE(on.text);
    EXPECT_EQ(on.instrument, piano);
    EXPECT_EQ(on.kind, EventKind::On);
    EXPECT_EQ(on.time, 1234u);
    EXPECT_EQ(on.player, 42u);
    EXPECT_EQ(on.key, -11419);
    EXPECT_EQ(on.note, 48u);
    const Event& off = all.back();
    EXPECT_FALSE(off.text);
    EXPECT_FALSE(off.instrument);
    EXPECT_EQ(off.kind, EventKind::Off);
    EXPECT_EQ(all.front().text, std::optional<std::string>("old"));
}

TEST(EventLog, KindNamesAndDefaults) {
    EXPECT_EQ(player::event_kind_name(EventKind::On), "On");
    EXPECT_EQ(player::event_kind_name(EventKind::Off), "Off");
    EXPECT_EQ(player::event_kind_name(EventKind::Info), "Info");
    EXPECT_EQ(player::event_kind_name(EventKind::Warn), "Warn");
    EXPECT_EQ(static_cast<int>(EventKind::Warn), 3);
    EXPECT_EQ(Event{}.note, 0xFFFFFFFFu);
}

TEST(TimeOfDay, InjectedClockAndLocalRange) {
    player::set_time_of_day_clock([] { return 12u * 3600000u + 34u * 60000u + 56789u; });
    EXPECT_EQ(player::time_of_day_ms(), 45296789u);
    // Puts the real clock back, since the replacement would otherwise outlast this test.
    player::set_time_of_day_clock(nullptr);
    EXPECT_LE(player::time_of_day_ms(), 86400999u);
}

// Each second's local reading is reused within the second: the readings
// across a second and across midnight, and back again, are exact.
TEST(TimeOfDay, CachedSecondsAcrossMidnight) {
    std::tm late{};
    late.tm_year = 2024 - 1900;
    // Months count from 0, so 2 is March.
    late.tm_mon = 2;
    late.tm_mday = 9;
    late.tm_hour = 23;
    late.tm_min = 59;
    late.tm_sec = 58;
    // Lets mktime find out whether daylight saving applies. A wrong fixed value could move the
    // result by an hour.
    late.tm_isdst = -1;
    const auto at = [&](int ms) {
        // mktime reads the fields as local time, which is what the function under test must
        // report.
        return std::chrono::system_clock::from_time_t(std::mktime(&late)) + std::chrono::milliseconds(ms);
    };
    // 23:59:58 is 86,398 s into the day, so the first reading is 86,398,000 ms. Adding 2000 ms
    // reaches midnight and gives 0, and 3500 ms gives 1500. The later 1999 and 0 step back over
    // midnight, so a cached second may only be used for exactly that second.
    const std::pair<int, uint32_t> readings[] = {
        {0, 86398000},    {999, 86398999}, {1000, 86399000}, {1998, 86399998}, {1999, 86399999},
        {2000, 0},        {2001, 1},       {1999, 86399999}, {3500, 1500},     {0, 86398000},
    };
    for (const auto& [ms, expected] : readings) {
        EXPECT_EQ(player::local_time_of_day_ms(at(ms)), expected) << ms << " ms after 23:59:58";
    }
}

TEST(EventLogThreads, ConcurrentPushesAndBatches) {
    EventLog log;
    constexpr int WRITERS = 4;
    constexpr uint32_t PER_WRITER = 2000;
    std::atomic<bool> done{false};
    std::vector<uint32_t> seen;
    // Only this thread touches seen until it is joined, so the vector needs no lock.
    std::thread reader([&] {
        while (!done.load()) {
            for (const auto& e : log.take_batch(200)) seen.push_back(e.player);
        }
        // Picks up what was pushed after the last batch. No writer is running any more once done
        // is set.
        for (const auto& e : log.take_batch(SIZE_MAX)) seen.push_back(e.player);
    });
    const util::SharedText piano = util::make_shared_text("piano");
    std::vector<std::thread> writers;
    for (int w = 0; w < WRITERS; ++w) {
        // The log and the text are captured by reference, which holds because the writers are
        // joined before either goes out of scope. w is copied because the loop changes it.
        writers.emplace_back([&log, &piano, w] {
            for (uint32_t i = 0; i < PER_WRITER; ++i) {
                // Each writer has its own block of 2000 ids: writer 3 with i = 5 gives 6005, and
                // 6005 / 2000 leads back to 3.
                const uint32_t id = static_cast<uint32_t>(w) * PER_WRITER + i;
                // Notes are written in place, each stamped by its own thread's local second.
                if (i % 2 == 0) {
                    log.push(numbered(id));
                } else {
                    // The id goes into the player field here too, so the reader need not tell the
                    // two kinds of push apart.
                    log.push_note(EventKind::On, piano, player::time_of_day_ms(), id, 0, 0);
                }
            }
        });
    }
    for (auto& t : writers) t.join();
    done = true;
    reader.join();
    // Nothing is delivered twice, and each writer's events stay in order.
    std::vector<uint32_t> last(WRITERS, 0);
    std::vector<bool> any(WRITERS, false);
    for (uint32_t id : seen) {
        size_t w = id / PER_WRITER;
        ASSERT_LT(w, static_cast<size_t>(WRITERS));
        // The first id of a writer has nothing to be compared with; id 0 would fail against the
        // initial 0.
        if (any[w]) {
            EXPECT_GT(id, last[w]);
        }
        any[w] = true;
        last[w] = id;
    }
    // Fewer is allowed, because a full log drops its oldest events when the reader falls behind.
    EXPECT_LE(seen.size(), WRITERS * PER_WRITER);
    EXPECT_EQ(log.size(), 0u);
}

}  // namespace
