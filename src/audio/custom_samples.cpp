#include "audio/custom_samples.h"

#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "audio/wav_pcm.h"
#include "base/ascii.h"
#include "base/utf8_path.h"

namespace audio {

namespace {

constexpr size_t MAX_SAFE_NAME = 32;
constexpr unsigned MAX_NOTE = 127;

std::optional<std::vector<uint8_t>> read_whole_file(const std::filesystem::path& path) {
    std::error_code error;
    // Refuses a folder that happens to be called "60.wav". The error code overload keeps a failed
    // lookup from throwing.
    if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    // An empty file gives an empty vector, which still counts as a successful read here.
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return bytes;
}

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = util::ascii_lower(c);
    return out;
}

}  // namespace

bool is_safe_instrument_name(std::string_view name) {
    if (name.empty() || name.size() > MAX_SAFE_NAME) return false;
    for (const char c : name) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

bool instrument_names_equal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (util::ascii_lower(a[i]) != util::ascii_lower(b[i])) return false;
    }
    return true;
}

// "60.opus" gives "60" and "opus", "60." gives "60" with an empty extension, and ".wav" has no
// extension. Both parts are views into the caller's text.
FileNameParts split_file_name(std::string_view name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {name, std::nullopt};
    return {name.substr(0, dot), name.substr(dot + 1)};
}

std::optional<uint8_t> note_from_file_stem(std::string_view stem) {
    // Only one sign is removed: "++60" then fails on the second '+', and a lone "+" is caught as
    // empty.
    if (!stem.empty() && stem.front() == '+') stem.remove_prefix(1);
    if (stem.empty()) return std::nullopt;
    unsigned value = 0;
    for (const char c : stem) {
        if (c < '0' || c > '9') return std::nullopt;
        // "060" runs through 0, 6 and 60. "1280" reaches 128 at its third digit and is set back to
        // 128 after the fourth, so a refused value never returns to the valid range.
        value = value * 10 + static_cast<unsigned>(c - '0');
        // Leading zeros keep the value small; anything past 127 stays refused
        // without the count overflowing on a long stem.
        if (value > MAX_NOTE) value = MAX_NOTE + 1;
    }
    if (value > MAX_NOTE) return std::nullopt;
    return static_cast<uint8_t>(value);
}

void take_custom_file(std::map<uint8_t, SampleSlot>& found, const std::filesystem::path& file) {
    // The name is converted by hand: the library's own conversion throws on a
    // Windows name that UTF-8 cannot spell, and such a name is no note anyway.
    const std::optional<std::string> name = util::path_to_exact_utf8(file.filename());
    if (!name) return;
    // The parts point into `name`, which has to stay alive while they are used.
    const FileNameParts parts = split_file_name(*name);
    if (!parts.extension) return;
    const std::optional<uint8_t> note = note_from_file_stem(parts.stem);
    if (!note) return;
    const std::string extension = lower_ascii(*parts.extension);
    if (extension == "opus") {
        auto bytes = read_whole_file(file);
        if (!bytes) return;
        // The assignment replaces whatever the note held, so Opus wins when the WAV was listed
        // first; the check in the WAV branch covers the other order.
        found[*note] = SampleSlot::ogg_file(std::make_shared<const std::vector<uint8_t>>(std::move(*bytes)));
    } else if (extension == "wav") {
        const auto existing = found.find(*note);
        // Tested before the read, so a WAV that would lose is never loaded.
        if (existing != found.end() && existing->second.kind() == SampleSlot::Kind::OggFile) return;
        auto bytes = read_whole_file(file);
        if (!bytes) return;
        auto samples = read_wav_pcm(*bytes);
        if (!samples) return;
        found[*note] = SampleSlot::pcm(std::make_shared<const std::vector<int16_t>>(std::move(*samples)));
    }
}

std::map<uint8_t, SampleSlot> scan_custom_folder(const std::filesystem::path& folder) {
    std::map<uint8_t, SampleSlot> found;
    std::error_code error;
    std::filesystem::directory_iterator it(folder, error);
    if (error) return found;
    // A failure while listing ends the scan without throwing and keeps what was found so far. The
    // library promises no listing order, so which of "60.wav" and "060.wav" wins can vary.
    for (const std::filesystem::directory_iterator end; it != end; it.increment(error)) {
        if (error) break;
        take_custom_file(found, it->path());
    }
    return found;
}

}  // namespace audio
