#pragma once
// The shared core record, so far with its MIDI input and the game-window
// flags that the MIDI callback decides by.

#include <functional>
#include <memory>

#include "midi/midi_devices.h"
#include "midi/midi_input.h"
#include "midi/router.h"

namespace core {

// How the core asks about the game client.
struct GameProbe {
    std::function<bool()> in_foreground;    // the game's window is in front
    std::function<bool()> process_running;  // a game process exists
};

// The running system's answers (the foreground window and the process list).
GameProbe system_game_probe();

class Core {
public:
    explicit Core(midi::MonitorSink monitor_sink = {}, GameProbe probe = system_game_probe(),
                  midi::MidiDevices& devices = midi::system_midi_devices());

    midi::MidiInput& midi_input() { return midi_input_; }
    midi::MidiRouter& midi_router() { return *midi_input_.router(); }

    // Sets the router's game-in-front flag, and its game-not-running flag:
    // only with `check_process` (the UI passes the monitor sound switch, so
    // practice exists only while it is on), the game not in front and no
    // game process found. Called when the monitor switch is clicked, when the
    // foreground window changes and every second while the input is open.
    void refresh_game_state(bool check_process);

private:
    GameProbe probe_;
    midi::MidiInput midi_input_;
};

}  // namespace core
