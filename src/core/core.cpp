#include "core/core.h"

#include <utility>

#include "capture/game_discovery.h"

namespace core {

GameProbe system_game_probe() {
    return {[] { return sys::game_in_foreground(); },
            [] { return !sys::game_pids(sys::GAME_PROCESS_NAME).empty(); }};
}

Core::Core(midi::MonitorSink monitor_sink, GameProbe probe, midi::MidiDevices& devices)
    : probe_(std::move(probe)),
      midi_input_(std::make_shared<midi::MidiRouter>(std::move(monitor_sink)), devices) {}

void Core::refresh_game_state(bool check_process) {
    midi::MidiRouter& router = midi_router();
    const bool in_front = probe_.in_foreground();
    router.set_game_in_front(in_front);
    // The process list is only asked for when its answer matters.
    router.set_game_not_running(check_process && !in_front && !probe_.process_running());
}

}  // namespace core
