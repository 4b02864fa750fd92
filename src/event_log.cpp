#include "event_log.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <optional>

namespace player {

std::string_view event_kind_name(EventKind kind) {
    switch (kind) {
        case EventKind::On: return "On";
        case EventKind::Off: return "Off";
        case EventKind::Info: return "Info";
        case EventKind::Warn: return "Warn";
    }
    return "?";
}

void EventLog::push(Event event) {
    std::lock_guard lock(mutex_);
    while (events_.size() >= CAPACITY) events_.pop_front();
    events_.push_back(std::move(event));
}

std::vector<Event> EventLog::take_batch(size_t n) {
    std::lock_guard lock(mutex_);
    const size_t count = std::min(n, events_.size());
    std::vector<Event> batch;
    batch.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        batch.push_back(std::move(events_.front()));
        events_.pop_front();
    }
    return batch;
}

void EventLog::clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
}

size_t EventLog::size() const {
    std::lock_guard lock(mutex_);
    return events_.size();
}

namespace {

std::atomic<TimeOfDayClock> time_of_day_clock{nullptr};

// std::localtime hands out one shared buffer, and it looks at the time zone
// file again on every call (a file system call per event at capture rates).
// The local time of day changes only with the second, so the last second's
// reading is kept and reused.
struct LocalSecond {
    std::mutex mutex;
    std::optional<std::time_t> seconds;  // empty: nothing read yet
    int of_day = 0;                      // (hour * 60 + minute) * 60 + second
};
LocalSecond local_second;

uint32_t local_time_of_day_ms() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    const auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    int of_day = 0;
    {
        std::lock_guard lock(local_second.mutex);
        if (local_second.seconds != seconds) {
            const std::tm* local = std::localtime(&seconds);
            if (local == nullptr) return 0;
            local_second.seconds = seconds;
            local_second.of_day = (local->tm_hour * 60 + local->tm_min) * 60 + local->tm_sec;
        }
        of_day = local_second.of_day;
    }
    return static_cast<uint32_t>(of_day * 1000 + static_cast<int>(millis));
}

}  // namespace

uint32_t time_of_day_ms() {
    TimeOfDayClock clock = time_of_day_clock.load(std::memory_order_acquire);
    return clock ? clock() : local_time_of_day_ms();
}

void set_time_of_day_clock(TimeOfDayClock clock) {
    time_of_day_clock.store(clock, std::memory_order_release);
}

}  // namespace player
