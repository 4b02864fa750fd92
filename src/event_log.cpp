#include "event_log.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>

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

std::mutex localtime_mutex;  // std::localtime hands out one shared buffer
std::atomic<TimeOfDayClock> time_of_day_clock{nullptr};

uint32_t local_time_of_day_ms() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    const auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    int hour = 0, minute = 0, second = 0;
    {
        std::lock_guard lock(localtime_mutex);
        const std::tm* local = std::localtime(&seconds);
        if (local == nullptr) return 0;
        hour = local->tm_hour;
        minute = local->tm_min;
        second = local->tm_sec;
    }
    return static_cast<uint32_t>(((hour * 60 + minute) * 60 + second) * 1000 + static_cast<int>(millis));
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
