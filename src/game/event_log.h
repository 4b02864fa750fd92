#pragma once
// The bounded queue through which the capture and room threads report notes,
// the own-id detection and warnings to the UI thread, which drains it in
// batches. The log's mutex is a leaf lock: it may be taken while the Player
// lock is held, never the other way round.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/shared_text.h"

namespace player {

enum class EventKind : uint8_t { On = 0, Off = 1, Info = 2, Warn = 3 };

// "On", "Off", "Info", "Warn".
std::string_view event_kind_name(EventKind kind);

inline constexpr uint32_t NO_NOTE = 0xFFFFFFFF;

struct Event {
    std::optional<std::string> text;  // Info and Warn only, ready to show
    util::SharedText instrument;      // null when no instrument is known
    uint32_t time = 0;                // ms since local midnight
    uint32_t player = 0;              // game id; 0 when not tied to a player
    int32_t key = 0;                  // game key; 0 where there is none
    uint32_t note = NO_NOTE;          // MIDI note, NO_NOTE when there is none
    EventKind kind = EventKind::Info;
};

class EventLog {
public:
    static constexpr size_t CAPACITY = 400;

    // Drops the oldest event when the log is full.
    void push(Event event);
    // push of an On or Off event, written in place: a slot that still holds
    // the same instrument keeps its reference.
    void push_note(EventKind kind, const util::SharedText& instrument, uint32_t time, uint32_t player, int32_t key,
                   uint32_t note);

    // Removes and returns the oldest min(n, size) events, oldest first.
    std::vector<Event> take_batch(size_t n);

    void clear();
    size_t size() const;

private:
    // The slot for a new event, the oldest one's when full. Under the lock.
    Event& next_slot();

    mutable std::mutex mutex_;
    // A ring of up to CAPACITY events, grown on demand; the oldest at head_.
    std::vector<Event> slots_;
    size_t head_ = 0;
    size_t size_ = 0;
};

// Milliseconds since local midnight: ((h * 60 + m) * 60 + s) * 1000 + ms.
uint32_t time_of_day_ms();

// The same of a given moment in the local time zone, 0 when it has no local
// time.
uint32_t local_time_of_day_ms(std::chrono::system_clock::time_point now);

// The source of time_of_day_ms; tests install a fixed clock. Null restores
// the local clock.
using TimeOfDayClock = uint32_t (*)();
void set_time_of_day_clock(TimeOfDayClock clock);

}  // namespace player
