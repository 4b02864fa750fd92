#pragma once
// The custom samples folder: one folder per instrument holding files named by
// MIDI note number, "opus" (Ogg Opus) or "wav" (48 kHz 16-bit).

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string_view>

#include "audio/sample_slot.h"

namespace audio {

// Whether a name may become a folder name: one path component of 1 to 32
// ASCII letters, digits, '_' or '-'. Names arrive from the network, so
// anything else ("..", separators, drive letters) never reaches the file system.
bool is_safe_instrument_name(std::string_view name);

// Equality with ASCII letters folded; every other byte compares exactly.
bool instrument_names_equal(std::string_view a, std::string_view b);

struct FileNameParts {
    std::string_view stem;
    std::optional<std::string_view> extension;
};

// Splits at the last '.'; a name whose only '.' is its first byte is all stem.
FileNameParts split_file_name(std::string_view name);

// The MIDI note a file stem names: decimal digits with at most one leading
// '+', leading zeros allowed, value 0..127.
std::optional<uint8_t> note_from_file_stem(std::string_view stem);

// Adds the recording at `file`, one entry of an instrument folder, to `found`
// when its name and content are accepted; anything else leaves `found` as it
// was, silently. Throws nothing, whatever the name holds.
void take_custom_file(std::map<uint8_t, SampleSlot>& found, const std::filesystem::path& file);

// The accepted recordings of one instrument folder by note. A missing or
// unlistable folder and every unreadable or refused file give nothing, silently.
// An Ogg Opus file beats a WAV of the same note; between two files of one
// kind the one listed later wins.
std::map<uint8_t, SampleSlot> scan_custom_folder(const std::filesystem::path& folder);

}  // namespace audio
