#include "game/event_log.h"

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

Event& EventLog::next_slot() {
    if (size_ < CAPACITY) {
        const size_t index = (head_ + size_++) % CAPACITY;
        if (index == slots_.size()) slots_.emplace_back();
        return slots_[index];
    }
    Event& oldest = slots_[head_];
    if (++head_ == CAPACITY) head_ = 0;
    return oldest;
}

void EventLog::push(Event event) {
    std::lock_guard lock(mutex_);
    next_slot() = std::move(event);
}

void EventLog::push_note(EventKind kind, const util::SharedText& instrument, uint32_t time, uint32_t player,
                         int32_t key, uint32_t note) {
    std::lock_guard lock(mutex_);
    Event& e = next_slot();
    e.text.reset();
    if (e.instrument != instrument) e.instrument = instrument;
    e.time = time;
    e.player = player;
    e.key = key;
    e.note = note;
    e.kind = kind;
}

std::vector<Event> EventLog::take_batch(size_t n) {
    std::lock_guard lock(mutex_);
    const size_t count = std::min(n, size_);
    std::vector<Event> batch;
    batch.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        batch.push_back(std::move(slots_[head_]));
        head_ = (head_ + 1) % CAPACITY;
    }
    size_ -= count;
    return batch;
}

void EventLog::clear() {
    std::lock_guard lock(mutex_);
    slots_.clear();
    head_ = 0;
    size_ = 0;
}

size_t EventLog::size() const {
    std::lock_guard lock(mutex_);
    return size_;
}

namespace {

std::atomic<TimeOfDayClock> time_of_day_clock{nullptr};

// std::localtime hands out one shared buffer, and it looks at the time zone
// file again on every call (a file system call per event at capture rates).
// The local time of day changes only with the second, so each thread keeps
// its last second's reading and reuses it without a lock.
std::mutex localtime_mutex;
struct LocalSecond {
    std::time_t seconds = 0;
    int of_day = 0;      // (hour * 60 + minute) * 60 + second
    bool known = false;  // false: nothing read yet
};
thread_local LocalSecond local_second;

}  // namespace

uint32_t local_time_of_day_ms(std::chrono::system_clock::time_point now) {
    using namespace std::chrono;
    const std::time_t seconds = system_clock::to_time_t(now);
    const auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    LocalSecond& cached = local_second;
    if (!cached.known || cached.seconds != seconds) {
        std::lock_guard lock(localtime_mutex);
        const std::tm* local = std::localtime(&seconds);
        if (local == nullptr) return 0;
        cached.seconds = seconds;
        cached.of_day = (local->tm_hour * 60 + local->tm_min) * 60 + local->tm_sec;
        cached.known = true;
    }
    return static_cast<uint32_t>(cached.of_day * 1000 + static_cast<int>(millis));
}

uint32_t time_of_day_ms() {
    TimeOfDayClock clock = time_of_day_clock.load(std::memory_order_acquire);
    return clock ? clock() : local_time_of_day_ms(std::chrono::system_clock::now());
}

void set_time_of_day_clock(TimeOfDayClock clock) {
    time_of_day_clock.store(clock, std::memory_order_release);
}

}  // namespace player
