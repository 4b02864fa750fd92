/*
 * Checks a bounded event log that keeps the newest 400 events and hands them out in batches,
 * oldest first. The tests store a running number in the player field of each event, so loss, order
 * and repeats can be read from the numbers that come back. The clock test replaces a shared time
 * source and puts it back. The last test has four writers and one reader use the same log at once.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "event_log.h"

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
    // One push more than fits: event 1 is dropped and 2 to 401 stay.
    for (uint32_t i = 1; i <= 401; ++i) log.push(numbered(i));
    EXPECT_EQ(log.size(), 400u);
    auto all = log.take_batch(SIZE_MAX);
    ASSERT_EQ(all.size(), 400u);
    EXPECT_EQ(all.front().player, 2u);
    EXPECT_EQ(all.back().player, 401u);
    EXPECT_EQ(log.size(), 0u);
}

TEST(EventLog, BatchesComeOutInPushOrder) {
    EventLog log;
    for (uint32_t i = 1; i <= 5; ++i) log.push(numbered(i));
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

TEST(EventLog, KindNamesAndDefaults) {
    EXPECT_EQ(player::event_kind_name(EventKind::On), "On");
    EXPECT_EQ(player::event_kind_name(EventKind::Off), "Off");
    EXPECT_EQ(player::event_kind_name(EventKind::Info), "Info");
    EXPECT_EQ(player::event_kind_name(EventKind::Warn), "Warn");
    EXPECT_EQ(static_cast<int>(EventKind::Warn), 3);
    EXPECT_EQ(Event{}.note, 0xFFFFFFFFu);
}

TEST(TimeOfDay, InjectedClockAndLocalRange) {
    // 43,200,000 + 2,040,000 + 56,789 = 45,296,789 ms.
    player::set_time_of_day_clock([] { return 12u * 3600000u + 34u * 60000u + 56789u; });
    EXPECT_EQ(player::time_of_day_ms(), 45296789u);
    // The clock belongs to no object, so without this the fixed time would stay in force for later
    // tests.
    player::set_time_of_day_clock(nullptr);
    // The bound allows for second 60 of a leap second: 86,400 s and 999 ms.
    EXPECT_LE(player::time_of_day_ms(), 86400999u);
}

TEST(EventLogThreads, ConcurrentPushesAndBatches) {
    EventLog log;
    constexpr int WRITERS = 4;
    constexpr uint32_t PER_WRITER = 2000;
    std::atomic<bool> done{false};
    std::vector<uint32_t> seen;
    std::thread reader([&] {
        while (!done.load()) {
            for (const auto& e : log.take_batch(200)) seen.push_back(e.player);
        }
        // Events may still arrive between the last batch and the flag. The flag is set after all
        // writers are joined, so this final drain misses nothing.
        for (const auto& e : log.take_batch(SIZE_MAX)) seen.push_back(e.player);
    });
    std::vector<std::thread> writers;
    for (int w = 0; w < WRITERS; ++w) {
        writers.emplace_back([&log, w] {
            for (uint32_t i = 0; i < PER_WRITER; ++i) log.push(numbered(static_cast<uint32_t>(w) * PER_WRITER + i));
        });
    }
    for (auto& t : writers) t.join();
    done = true;
    reader.join();
    // Nothing is delivered twice, and each writer's events stay in order.
    std::vector<uint32_t> last(WRITERS, 0);
    std::vector<bool> any(WRITERS, false);
    for (uint32_t id : seen) {
        // Undoes the numbering: 4001 / 2000 is writer 2.
        size_t w = id / PER_WRITER;
        ASSERT_LT(w, static_cast<size_t>(WRITERS));
        // Without this flag, id 0 of writer 0 would be compared with the initial 0 and fail.
        if (any[w]) {
            EXPECT_GT(id, last[w]);
        }
        any[w] = true;
        last[w] = id;
    }
    // Not an equality: events are dropped when the writers get more than 400 ahead of the reader.
    EXPECT_LE(seen.size(), WRITERS * PER_WRITER);
    EXPECT_EQ(log.size(), 0u);
}

}  // namespace
