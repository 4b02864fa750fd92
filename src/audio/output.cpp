/*
 * Searches for an output stream the device will open and words the result for the user.
 * open_output walks the modes and, within each, the latencies, keeps the first error, and hands
 * the opened stream's real mode and latency to output_note, which compares them with the request.
 * The functions in periods are separate arithmetic on frame counts and mix formats, with no device
 * access and no state.
 */
#include "audio/output.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/text_format.h"
#include "base/utf8.h"
#include "texts/texts.h"
#include "texts/thai_texts.h"

namespace audio {

std::string_view output_mode_text(OutputMode mode) {
    return mode == OutputMode::Exclusive ? "Exclusive" : "Shared";
}

namespace wasapi {

namespace {

constexpr uint32_t FALLBACK_LATENCIES[] = {3, 5, 10, 20};
constexpr size_t REASON_LIMIT = 80;
constexpr uint32_t RATE = 48000;

}  // namespace

std::vector<OutputMode> modes_to_try(OutputMode requested) {
    if (requested == OutputMode::Exclusive) return {OutputMode::Exclusive, OutputMode::Shared};
    return {OutputMode::Shared};
}

// The requested latency comes first, then just the longer fallbacks, so no length is tried twice:
// 4 gives 4, 5, 10, 20, and 20 or more gives only itself.
std::vector<uint32_t> latencies_to_try(uint32_t requested_ms) {
    std::vector<uint32_t> out = {requested_ms};
    for (const uint32_t l : FALLBACK_LATENCIES) {
        if (l > requested_ms) out.push_back(l);
    }
    return out;
}

std::string short_reason(std::string_view text) {
    const std::string_view trimmed = util::trim_white_space(text);
    if (trimmed.empty()) return std::string(texts::tr(texts::TH_UNKNOWN_REASON));
    size_t pos = 0;
    // Counts code points while pos advances in bytes, so the cut falls between code points; a text
    // of exactly 80 leaves pos at the end and gets no ellipsis.
    for (size_t count = 0; pos < trimmed.size() && count < REASON_LIMIT; ++count) {
        util::next_code_point(trimmed, pos);
    }
    // Invalid bytes decode as replacement characters and count as one each.
    if (pos >= trimmed.size()) return util::sanitize_utf8(trimmed);
    return util::sanitize_utf8(trimmed.substr(0, pos)) + "…";
}

std::string latency_text(float latency_ms) {
    const double value = latency_ms;
    const double rounded = std::round(value);
    if (std::fabs(value - rounded) < 0.05) return util::format("{}", static_cast<int64_t>(rounded));
    return util::format("{:.1}", value);
}

std::optional<std::string> output_note(OutputMode requested, bool exclusive_in_use, float latency_ms,
                                       uint32_t requested_ms, std::string_view first_error) {
    if (requested == OutputMode::Exclusive && !exclusive_in_use) {
        return texts::tr_format(texts::TH_EXCLUSIVE_UNAVAILABLE_USING_SHARED, short_reason(first_error));
    }
    // Half a millisecond of slack tolerates small deviations: for a request of 10, a stream at
    // 10.4 gives no note, while one at 10.67 is reported as 10.7.
    if (static_cast<double>(latency_ms) > static_cast<double>(requested_ms) + 0.5) {
        return texts::tr_format(texts::TH_DEVICE_REJECTED_BUFFER_MS, requested_ms, latency_text(latency_ms));
    }
    return std::nullopt;
}

std::string output_description(std::string_view backend, bool exclusive, float latency_ms) {
    return util::format("{} {} · {} ms", backend,
                        output_mode_text(exclusive ? OutputMode::Exclusive : OutputMode::Shared),
                        latency_text(latency_ms));
}

util::Result<OpenedOutput> open_output(OutputDevice& device, OutputMode mode, uint32_t latency_ms) {
    std::optional<std::string> first_error;
    for (const OutputMode attempt_mode : modes_to_try(mode)) {
        for (const uint32_t latency : latencies_to_try(latency_ms)) {
            auto attempt = device.open_attempt(attempt_mode, latency);
            if (!attempt) {
                // The first failure belongs to the mode and latency asked for, so it is kept over
                // the errors of later fallbacks.
                if (!first_error) first_error = attempt.error();
                continue;
            }
            OpenedOutput opened{std::move(attempt.value()), std::nullopt};
            opened.note = output_note(mode, opened.stream->exclusive(), opened.stream->latency_ms(), latency_ms,
                                      first_error.value_or(""));
            return opened;
        }
    }
    return util::make_error(std::string(texts::tr(texts::TH_CANNOT_OPEN_AUDIO_DEVICE)) +
                            short_reason(first_error.value_or("")));
}

namespace periods {

uint32_t low_latency_period(uint32_t latency_ms, const EnginePeriods& engine) {
    if (engine.fundamental == 0) return 0;
    const uint64_t wanted = static_cast<uint64_t>(latency_ms) * RATE / 1000;
    // Rounds up to whole fundamentals, at least one. With fundamental 128, limits 128 to 480 and
    // default 480, 3 ms is 144 frames, which gives 2 × 128 = 256; 10 ms is 480 frames, rounds up
    // to 512, is capped at 480 and yields 0 for not being below the default.
    const uint64_t count = std::max<uint64_t>((wanted + engine.fundamental - 1) / engine.fundamental, 1);
    uint64_t period = engine.fundamental * count;
    period = std::max<uint64_t>(period, engine.minimum);
    period = std::min<uint64_t>(period, engine.maximum);
    if (period == 0 || period >= engine.default_period) return 0;
    return static_cast<uint32_t>(period);
}

int64_t aligned_duration(uint32_t frames) {
    const double d = static_cast<double>(frames) * 1e7 / RATE + 0.5;
    if (d >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
    return static_cast<int64_t>(d);
}

bool mix_format_is_float48k(uint32_t rate, uint16_t channels, uint16_t format_tag, uint16_t bits,
                            bool float_subformat) {
    if (rate != RATE || channels < 2 || bits != 32) return false;
    // Tag 3 suffices by itself; 0xFFFE needs float_subformat as well, since 32 bits alone do not
    // imply floats.
    return format_tag == 3 || (format_tag == 0xFFFE && float_subformat);
}

}  // namespace periods

}  // namespace wasapi
}  // namespace audio
