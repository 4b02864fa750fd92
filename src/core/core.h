#pragma once
// The one shared record that ties the subsystems together for the window:
// the event log, the relay client, the MIDI input and, while listening, the
// Player, the audio engine, the capture and its counters. It starts and stops
// listening as one whole, carries the monitor and relay switches, and is
// reached by the other subsystems only through callbacks that hold a weak
// reference and do nothing once the Core is gone.
//
// Locks: each slot has its own mutex, held only to copy or replace the
// reference; the two note maps have one each. None of them is ever held
// while another lock is taken. The switches are atomics read without a lock.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "audio/engine.h"
#include "audio/instrument_bank.h"
#include "audio/output.h"
#include "base/result.h"
#include "base/shared_text.h"
#include "capture/capture_session.h"
#include "capture/device_choice.h"
#include "capture/npcap_api.h"
#include "game/event_log.h"
#include "game/player.h"
#include "midi/midi_devices.h"
#include "midi/midi_input.h"
#include "midi/router.h"
#include "room/room_client.h"

namespace core {

// How the core asks about the game client.
struct GameProbe {
    std::function<bool()> in_foreground;    // the game's window is in front
    std::function<bool()> process_running;  // a game process exists
};

// The running system's answers (the foreground window and the process list).
GameProbe system_game_probe();

// Everything the Core takes from the system; each null or empty member means
// the running system's own. Tests stand in fakes through the same seams.
struct CoreEnv {
    GameProbe probe;                                   // null members: system_game_probe
    midi::MidiDevices* midi_devices = nullptr;         // null: the system's MIDI devices
    std::function<const pcap::NpcapApi*()> capture_library;  // null: the process-wide table
    std::function<std::vector<capture::AdapterFacts>()> adapters;  // null: this system's
    std::optional<capture::AdapterMatch> adapter_match;            // none: this system's
    std::function<capture::CaptureHooks()> capture_hooks;          // null: CaptureHooks::system
    std::shared_ptr<audio::InstrumentBank> bank;       // null: the process-wide bank
    std::shared_ptr<audio::wasapi::OutputDevice> output_device;  // null: this build's backend
    std::optional<std::filesystem::path> mapping_dir;  // none: the program's folder
    std::optional<std::string> room_url;               // none: the relay address of the build
    room::RoomTiming room_timing;
    player::PlayerEnv player_env;
};

// What a start takes from the window's settings.
struct ListenSettings {
    float master_volume = 2.0f;  // the volume setting / 100
    audio::OutputMode output_mode = audio::OutputMode::Shared;
    uint32_t latency_ms = 10;
};

// The switches saved on that are switched back on at start-up.
struct SavedSwitches {
    bool monitor_sound = false;
    bool relay = false;
    // The MIDI input to open: given only when MIDI-to-keys was saved on, the
    // process may send keys and the saved device is present.
    std::optional<uint32_t> midi_device;
};

class Core {
    struct Private {};

public:
    static std::shared_ptr<Core> create(CoreEnv env = {});
    Core(Private, std::weak_ptr<Core> self, CoreEnv env);
    ~Core();
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;

    // ---- Listening ----
    // The whole start; success carries the output's note for the status line.
    // On an error the caller runs stop_listening.
    util::Result<std::optional<std::string>> start_listening(const ListenSettings& settings);
    // Safe when nothing runs.
    void stop_listening();
    // Starts the sound output again with new settings on the same device,
    // the sounding voices kept; none without an engine (not listening).
    std::optional<util::Result<std::optional<std::string>>> restart_output(audio::OutputMode mode,
                                                                          uint32_t latency_ms);

    // ---- Switches (UI thread) ----
    void restore(const SavedSwitches& saved);
    void set_monitor(bool on);
    void set_relay(bool on);
    void set_monitor_dynamics(bool on) { monitor_dynamics_.store(on); }
    void set_monitor_full_piano(bool on) { monitor_full_piano_.store(on); }
    // Keeps the hall impulse loaded exactly while monitor sound and full piano
    // are both on.
    void update_monitor_reverb();
    bool monitor_sound() const { return monitor_sound_.load(); }
    bool monitor_dynamics() const { return monitor_dynamics_.load(); }
    bool monitor_full_piano() const { return monitor_full_piano_.load(); }
    bool relay() const { return relay_.load(); }

    // ---- Slots: copies of the references, or null ----
    std::shared_ptr<player::Player> player();
    std::shared_ptr<audio::AudioEngine> audio_engine();
    std::shared_ptr<capture::CaptureStats> capture_stats();
    bool capture_running();

    const std::shared_ptr<player::EventLog>& log() const { return log_; }
    room::RoomClient& room() { return room_; }
    midi::MidiInput& midi_input() { return midi_input_; }
    midi::MidiRouter& midi_router() { return *midi_input_.router(); }

    // Sets the router's game-in-front flag, and its game-not-running flag:
    // only with `check_process` (the UI passes the monitor sound switch, so
    // practice exists only while it is on), the game not in front and no
    // game process found. Called when the monitor switch is clicked, when the
    // foreground window changes and every second while the input is open.
    void refresh_game_state(bool check_process);
    // The game's window is in front, as this Core's probe says.
    bool game_in_foreground() const { return probe_.in_foreground && probe_.in_foreground(); }

    // ---- The callbacks' bodies ----
    void on_local_note(const midi::LocalNoteEvent& event);
    void on_room_note(uint32_t game_id, const std::string& instrument, uint32_t note, bool on);
    void on_player_released(uint32_t game_id);
    std::optional<uint32_t> own_game_id();
    void forward_note_to_room(const std::string& instrument, uint32_t note, bool on);

    // The callbacks themselves, each over its own weak reference.
    static midi::MonitorSink monitor_sink(std::weak_ptr<Core> core);
    static room::NoteSink note_sink(std::weak_ptr<Core> core);
    static room::ReleaseSink release_sink(std::weak_ptr<Core> core);
    static room::GameIdProvider game_id_provider(std::weak_ptr<Core> core);
    static player::RelaySink relay_sink(std::weak_ptr<Core> core);

    // A sounding monitor note: the instrument and the player id it started
    // under, so that its release goes out under the same id.
    struct MonitorNote {
        util::SharedText instrument;
        uint32_t player = 0;
    };
    // Copies of the note maps, for the window and the tests.
    std::map<uint32_t, MonitorNote> monitor_notes();
    std::map<uint32_t, util::SharedText> relay_notes();

    // The capture library as this Core loads it; null when it cannot be loaded.
    const pcap::NpcapApi* capture_library() const;
    // Puts a Player into the slot without listening (the window's demo).
    void set_player(std::shared_ptr<player::Player> player);

private:
    void update_forward_to_sink();

    std::weak_ptr<Core> self_;
    CoreEnv env_;
    GameProbe probe_;

    std::shared_ptr<player::EventLog> log_;
    room::RoomClient room_;
    midi::MidiInput midi_input_;

    std::mutex player_mutex_;
    std::shared_ptr<player::Player> player_;
    std::mutex audio_mutex_;
    std::shared_ptr<audio::AudioEngine> audio_;
    std::mutex capture_mutex_;
    std::optional<capture::CaptureSession> capture_;
    std::mutex stats_mutex_;
    std::shared_ptr<capture::CaptureStats> stats_;

    std::mutex monitor_notes_mutex_;
    std::map<uint32_t, MonitorNote> monitor_notes_;
    std::mutex relay_notes_mutex_;
    std::map<uint32_t, util::SharedText> relay_notes_;

    std::atomic<bool> monitor_sound_{false};
    std::atomic<bool> monitor_dynamics_{true};
    std::atomic<bool> monitor_full_piano_{false};
    std::atomic<bool> relay_{false};
};

// How long a relayed note of a member counts as a repeat of the same note.
inline constexpr uint64_t ROOM_REPEAT_MS = 150;

}  // namespace core
