#pragma once
// The sound output: the device seam that each OS backend implements, and the
// portable search over sharing modes and buffer lengths that opens it.
//
// A backend opens one stream per attempt (a mode and a latency); the search
// here decides the order of attempts, which error is reported, and the note
// that tells the user what was used instead of what was asked for.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace audio {

enum class OutputMode { Shared = 0, Exclusive = 1 };

// "Shared" or "Exclusive".
std::string_view output_mode_text(OutputMode mode);

namespace wasapi {

// One open, started device stream, driven by the "audio" thread only.
class OutputStream {
public:
    virtual ~OutputStream() = default;

    enum class Wait { Signalled, TimedOut, Failed };

    // Device buffer length in frames: an exclusive stream wants all of it at
    // every signal, a shared one only what the device has played.
    virtual uint32_t buffer_frames() const = 0;
    // As reported to the user, in ms.
    virtual float latency_ms() const = 0;
    // Interleaved channels of the device buffer; exclusive streams have 2.
    virtual uint16_t channels() const = 0;
    // Exclusive streams take signed 16-bit samples, shared ones 32-bit floats.
    virtual bool exclusive() const = 0;

    virtual Wait wait(uint32_t timeout_ms) = 0;
    // Frames written and not yet played.
    virtual util::Result<uint32_t> padding() = 0;
    // Room for `frames` frames in the device's sample format.
    virtual util::Result<std::span<std::byte>> get_buffer(uint32_t frames) = 0;
    virtual util::Result<void> release_buffer(uint32_t frames) = 0;
};

// The system's sound output. One attempt opens the default device in one
// mode for one latency and, on success, returns the stream pre-rolled with
// silence and started; on failure its error text (possibly empty).
class OutputDevice {
public:
    virtual ~OutputDevice() = default;
    // Shown in the output description: "WASAPI", "ALSA".
    virtual std::string_view backend_name() const = 0;
    virtual util::Result<std::unique_ptr<OutputStream>> open_attempt(OutputMode mode, uint32_t latency_ms) = 0;
};

// The backend of this build.
std::shared_ptr<OutputDevice> system_output_device();

// Sets up the calling thread for rendering for its lifetime (on Windows COM
// for the multithreaded apartment and the "Pro Audio" scheduler task); any
// refusal is ignored.
class AudioThreadScope {
public:
    AudioThreadScope();
    ~AudioThreadScope();
    AudioThreadScope(const AudioThreadScope&) = delete;
    AudioThreadScope& operator=(const AudioThreadScope&) = delete;

private:
    void* state_ = nullptr;
};

struct OpenedOutput {
    std::unique_ptr<OutputStream> stream;
    std::optional<std::string> note;
};

// The attempts in order: every latency of the first mode, then of the next.
std::vector<OutputMode> modes_to_try(OutputMode requested);
std::vector<uint32_t> latencies_to_try(uint32_t requested_ms);

// Trimmed; "unknown reason" when empty; at most 80 Unicode scalar values,
// longer ones cut and followed by "…".
std::string short_reason(std::string_view text);

// An integer when within 0.05 of one, else one decimal.
std::string latency_text(float latency_ms);

// The note for a stream that opened: the fallback to Shared wins over a
// longer latency; none when the stream is what was asked for.
std::optional<std::string> output_note(OutputMode requested, bool exclusive_in_use, float latency_ms,
                                       uint32_t requested_ms, std::string_view first_error);

// "WASAPI Shared · 10 ms", with the backend's name.
std::string output_description(std::string_view backend, bool exclusive, float latency_ms);

// Tries every mode and latency in turn; the first attempt that opens wins.
// The latency is used unchanged (callers limit it to 1..10).
util::Result<OpenedOutput> open_output(OutputDevice& device, OutputMode mode, uint32_t latency_ms);

// The rules of the Windows backend's buffer lengths, portable so that they
// are checked everywhere.
namespace periods {

struct EnginePeriods {
    uint32_t default_period = 0;
    uint32_t fundamental = 0;
    uint32_t minimum = 0;
    uint32_t maximum = 0;
};

// The low-latency shared stream's period in frames for a latency: whole
// fundamental periods covering it, within the engine's limits (the maximum
// wins over a minimum above it). 0 when there is none to use: no
// fundamental period, or not below the default period.
uint32_t low_latency_period(uint32_t latency_ms, const EnginePeriods& engine);

// An exclusive buffer duration (100 ns units) that matches `frames` at
// 48000 Hz, for a device that refused the requested one as not aligned.
int64_t aligned_duration(uint32_t frames);

// Whether a mix format can carry the low-latency stream as it is: 48000 Hz,
// two or more channels, 32-bit IEEE float.
bool mix_format_is_float48k(uint32_t rate, uint16_t channels, uint16_t format_tag, uint16_t bits,
                            bool float_subformat);

}  // namespace periods

}  // namespace wasapi
}  // namespace audio
