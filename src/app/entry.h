#pragma once
// The program's start: the language choice, the crash hook, and the dispatch
// to one diagnostic mode or to the window.

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace entry {

// Runs the program on the arguments (the program path first; the list may
// be empty) and ends the process with the chosen path's exit code.
[[noreturn]] void run(std::vector<std::string> args);

// Reads the language file, or none when it cannot be read.
using LangFileReader = std::function<std::optional<std::string>()>;

// True for English, false for Thai: the value after the first "--lang" when
// one follows it, else the language file (read only in that case).
bool choose_english(std::span<const std::string> args, const LangFileReader& read_lang_file);

// Sets the process-wide language flag from the arguments and the data
// folder's language file, and gives the value set. Called once, before any
// other thread exists.
bool select_language(std::span<const std::string> args);

// The arguments after the program path, without every "--lang".
std::vector<std::string> args_without_lang(std::span<const std::string> args);

// ---- Modes ----------------------------------------------------------------

enum class Mode {
    OfflineReplay,
    MemoryTest,
    SelfTest,
    MidiTest,
    RoomTest,
    GameConnections,
    OutputTest,
    CaptureTest,
    DecodeBenchmark,
};

enum class ModeArgs {
    Any,          // the mode name alone is enough
    NeedsOneMore, // a mode only when another argument follows its name
};

// A mode's body: runs on the main thread after the console is attached and
// gives the process's exit code (a body may also end the process itself).
using ModeMain = int (*)(std::span<const std::string> args);

struct ModeEntry {
    std::string_view name;
    Mode mode;
    ModeArgs args;
    ModeMain main;  // null while the mode is not part of this build
};

// The modes by their argument, grouped by name length; within one length
// names are tried in this order.
std::span<const ModeEntry> mode_table();

// The row whose name the second argument is, or null.
const ModeEntry* match_mode(std::span<const std::string> args, std::span<const ModeEntry> table);

// The mode to run, or null when the window opens instead (no mode argument,
// no matching row, or a row without a body).
const ModeEntry* choose_mode(std::span<const std::string> args, std::span<const ModeEntry> table);

}  // namespace entry
