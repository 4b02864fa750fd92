// The output's rules that need no device: the search order, the notes and
// texts, the buffer-length rules, and the conversion into device buffers.
// The search itself runs against a scripted device.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "audio/output.h"
#include "audio/output_thread.h"
#include "texts/texts.h"

namespace {

using audio::OutputMode;
namespace wasapi = audio::wasapi;

// The requested value comes first, followed by those of the steps 3, 5, 10 and 20 that are larger.
// A request of 4 gives 4, 5, 10, 20, and a request of 3 does not list 3 twice.
TEST(OutputRules, LatenciesToTry) {
    const std::map<uint32_t, std::vector<uint32_t>> cases = {
        {1, {1, 3, 5, 10, 20}}, {3, {3, 5, 10, 20}}, {4, {4, 5, 10, 20}}, {5, {5, 10, 20}}, {10, {10, 20}},
    };
    for (const auto& [requested, expected] : cases) {
        EXPECT_EQ(wasapi::latencies_to_try(requested), expected) << requested;
    }
    EXPECT_EQ(wasapi::modes_to_try(OutputMode::Exclusive),
              (std::vector<OutputMode>{OutputMode::Exclusive, OutputMode::Shared}));
    // The fallback goes one way: a request for Shared never ends up in Exclusive.
    EXPECT_EQ(wasapi::modes_to_try(OutputMode::Shared), std::vector<OutputMode>{OutputMode::Shared});
}

// The value is rounded to one decimal and a trailing ".0" is dropped. So 9.96 and 10.04 both
// become 10.0 and read "10", while 10.06 reads "10.1".
TEST(OutputRules, LatencyText) {
    const std::vector<std::pair<float, std::string>> cases = {
        {3.0f, "3"}, {2.6667f, "2.7"}, {10.04f, "10"}, {9.96f, "10"}, {10.06f, "10.1"}, {1.5f, "1.5"}, {20.0f, "20"},
    };
    for (const auto& [latency, text] : cases) EXPECT_EQ(wasapi::latency_text(latency), text) << latency;
}

TEST(OutputRules, ShortReason) {
    // The language stays set after the test returns, so tests that compare English texts choose it
    // here and put Thai back at the end.
    texts::set_language(texts::Language::English);
    // System messages may come with padding and line ends. These are cut off, since the reason is
    // placed inside a longer sentence.
    EXPECT_EQ(wasapi::short_reason("  The device is in use.\r\n"), "The device is in use.");
    EXPECT_EQ(wasapi::short_reason(" \t\n"), "unknown reason");
    EXPECT_EQ(wasapi::short_reason(""), "unknown reason");
    // Eighty scalar values stay; the limit counts characters, not bytes.
    const std::string thai80 = [] {
        std::string s;
        for (int i = 0; i < 80; ++i) s += "ก";
        return s;
    }();
    // Each of these letters takes three bytes in UTF-8, so the text is 240 bytes long and would be
    // cut if the limit counted bytes.
    EXPECT_EQ(wasapi::short_reason(thai80), thai80);
    // One character over the limit: the first 80 stay and the ellipsis comes on top of them.
    EXPECT_EQ(wasapi::short_reason(thai80 + "ข"), thai80 + "…");
    EXPECT_EQ(wasapi::short_reason(std::string(100, 'x')), std::string(80, 'x') + "…");
    // Trailing white space after the cut point is trimmed first.
    EXPECT_EQ(wasapi::short_reason(std::string(80, 'x') + "   "), std::string(80, 'x'));
    texts::set_language(texts::Language::Thai);
    EXPECT_EQ(wasapi::short_reason(""), "ไม่ทราบสาเหตุ");
}

// A lost Exclusive mode is reported first. Otherwise a note appears only if the opened latency is
// more than 0.5 ms above the request: 10.5 for 10 gives none, 10.6 gives one.
TEST(OutputRules, NoteChoice) {
    texts::set_language(texts::Language::English);
    struct Case {
        OutputMode requested;
        bool exclusive_in_use;
        float latency;
        uint32_t requested_ms;
        std::optional<std::string> note;
    };
    const std::vector<Case> cases = {
        {OutputMode::Exclusive, true, 3.0f, 3, std::nullopt},
        {OutputMode::Exclusive, true, 3.0f, 1, "The sound card does not accept 1 ms; using 3 ms"},
        {OutputMode::Shared, false, 2.6667f, 1, "The sound card does not accept 1 ms; using 2.7 ms"},
        {OutputMode::Shared, false, 10.5f, 10, std::nullopt},  // within half a millisecond
        {OutputMode::Shared, false, 10.6f, 10, "The sound card does not accept 10 ms; using 10.6 ms"},
        // The fallback to Shared is the note even when the latency grew too.
        {OutputMode::Exclusive, false, 20.0f, 3, "Exclusive is unavailable (busy); using Shared instead"},
    };
    for (const Case& c : cases) {
        // The reason "busy" shows up only in the fallback note; a latency note does not quote it.
        EXPECT_EQ(wasapi::output_note(c.requested, c.exclusive_in_use, c.latency, c.requested_ms, "busy"), c.note)
            << c.latency;
    }
    texts::set_language(texts::Language::Thai);
}

TEST(OutputRules, Description) {
    EXPECT_EQ(wasapi::output_description("WASAPI", false, 10.0f), "WASAPI Shared · 10 ms");
    EXPECT_EQ(wasapi::output_description("ALSA", true, 2.6667f), "ALSA Exclusive · 2.7 ms");
}

// The expected periods follow from these steps: turn the latency into frames at 48 per ms, round
// up to whole fundamentals, raise to the minimum, lower to the maximum. With 5 ms and a
// fundamental of 128, 240 frames become 256. The answer is 0 when the result is not below the
// default period, or when there is no fundamental to round to.
TEST(OutputRules, LowLatencyPeriod) {
    using wasapi::periods::EnginePeriods;
    struct Case {
        uint32_t latency;
        EnginePeriods engine;  // default, fundamental, minimum, maximum
        uint32_t period;
    };
    const std::vector<Case> cases = {
        {3, {480, 144, 144, 480}, 144},
        {10, {480, 480, 480, 480}, 0},  // not below the default
        {1, {480, 128, 128, 480}, 128},
        {5, {480, 128, 128, 480}, 256},  // 240 frames round up to whole fundamentals
        {1, {480, 32, 256, 480}, 256},   // raised to the minimum
        {5, {480, 32, 32, 96}, 96},      // lowered to the maximum
        {3, {480, 0, 0, 480}, 0},        // no fundamental period
        {1, {480, 48, 400, 100}, 100},   // a minimum above the maximum: the maximum wins
        {1, {480, 48, 0, 0}, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(wasapi::periods::low_latency_period(c.latency, c.engine), c.period)
            << c.latency << " ms, fundamental " << c.engine.fundamental;
    }
    // 2.6667 ms for 128 frames.
    EXPECT_NEAR(128 * 1000.0 / 48000, 2.6667, 1e-4);
}

// Durations count units of 100 ns, so a frame at 48000 Hz is 10000000 / 48000 = 208.33 units. 144
// frames are 3 ms, or 30000 units, and 150 frames are 31250.
TEST(OutputRules, AlignedDuration) {
    EXPECT_EQ(wasapi::periods::aligned_duration(144), 30000);
    EXPECT_EQ(wasapi::periods::aligned_duration(150), 31250);
    EXPECT_EQ(wasapi::periods::aligned_duration(149), 31042);  // 31041.67 rounds up
    EXPECT_EQ(wasapi::periods::aligned_duration(0), 0);
    // The result needs more than 32 bits, so the calculation has to be done in a wider type.
    EXPECT_EQ(wasapi::periods::aligned_duration(std::numeric_limits<uint32_t>::max()), 894784853125);
}

// The arguments are rate, channels, format tag, bits per sample and whether the extensible
// subformat is float. The last one matters only for the extensible tag 0xFFFE; tag 3 already means
// float and passes with false.
TEST(OutputRules, MixFormatForLowLatency) {
    using wasapi::periods::mix_format_is_float48k;
    EXPECT_TRUE(mix_format_is_float48k(48000, 2, 0xFFFE, 32, true));
    EXPECT_TRUE(mix_format_is_float48k(48000, 6, 3, 32, false));
    EXPECT_FALSE(mix_format_is_float48k(44100, 2, 0xFFFE, 32, true));
    EXPECT_FALSE(mix_format_is_float48k(48000, 2, 0xFFFE, 16, false));
    EXPECT_FALSE(mix_format_is_float48k(48000, 2, 0xFFFE, 32, false));  // 32-bit integer
    // Mono is refused, while the six channels above pass: at least two are needed for the stereo
    // mix.
    EXPECT_FALSE(mix_format_is_float48k(48000, 1, 3, 32, false));
    EXPECT_FALSE(mix_format_is_float48k(48000, 2, 1, 32, false));
}

TEST(OutputConversion, FloatToInt16) {
    const std::vector<std::pair<float, int16_t>> cases = {
        {1.0f, 32767},   {-1.0f, -32767}, {0.5f, 16384},     {-0.5f, -16384},
        {0.0f, 0},       {2.0f, 32767},   {-2.0f, -32768},   {std::numeric_limits<float>::quiet_NaN(), 0},
        {std::numeric_limits<float>::infinity(), 32767},     {-std::numeric_limits<float>::infinity(), -32768},
        {0.49f / 32767, 0},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(wasapi::to_int16(in), out) << in;
}

TEST(OutputConversion, DeviceBuffers) {
    const std::vector<float> mix = {0.25f, -0.5f, 1.0f, 0.75f, 0.1f, 0.2f};
    // The buffer starts out filled with a non-zero byte, so extra channels that were merely
    // skipped would not compare equal to 0.
    std::vector<std::byte> device(3 * 4 * sizeof(float), std::byte{0x5A});
    wasapi::write_shared(mix, 3, 4, device);
    std::vector<float> four(12);
    std::memcpy(four.data(), device.data(), device.size());
    EXPECT_EQ(four, (std::vector<float>{0.25f, -0.5f, 0, 0, 1.0f, 0.75f, 0, 0, 0.1f, 0.2f, 0, 0}));

    std::vector<std::byte> stereo(3 * 2 * sizeof(float));
    wasapi::write_shared(mix, 3, 2, stereo);
    // With two device channels the layouts agree, and the bytes must be exactly those of the mix.
    EXPECT_EQ(std::memcmp(stereo.data(), mix.data(), stereo.size()), 0);

    // There is room for two of the three frames, and only those are converted. 0.25 * 32767 =
    // 8191.75 rounds to 8192, and 0.75 * 32767 = 24575.25 to 24575.
    std::vector<std::byte> s16(2 * 2 * sizeof(int16_t));
    wasapi::write_exclusive(mix, 2, s16);
    std::vector<int16_t> samples(4);
    std::memcpy(samples.data(), s16.data(), s16.size());
    EXPECT_EQ(samples, (std::vector<int16_t>{8192, -16384, 32767, 24575}));
}

// A device that opens only what its table lets through, and remembers the
// attempts in order.
class ScriptedDevice final : public wasapi::OutputDevice {
public:
    // Carries just the properties that the search and its notes look at. Waiting and fetching a
    // buffer fail, so it cannot be used to play anything.
    struct Stream final : wasapi::OutputStream {
        bool is_exclusive;
        float latency;
        Stream(bool e, float l) : is_exclusive(e), latency(l) {}
        uint32_t buffer_frames() const override { return 480; }
        float latency_ms() const override { return latency; }
        uint16_t channels() const override { return 2; }
        bool exclusive() const override { return is_exclusive; }
        Wait wait(uint32_t) override { return Wait::Failed; }
        util::Result<uint32_t> padding() override { return 0u; }
        util::Result<std::span<std::byte>> get_buffer(uint32_t) override { return util::make_error("none"); }
        util::Result<void> release_buffer(uint32_t) override { return {}; }
    };

    // Accepted attempts and the latency each reports; every other attempt
    // fails with "refused {mode} {latency}".
    std::map<std::pair<OutputMode, uint32_t>, float> accepts;
    std::vector<std::pair<OutputMode, uint32_t>> attempts;

    std::string_view backend_name() const override { return "TEST"; }
    util::Result<std::unique_ptr<wasapi::OutputStream>> open_attempt(OutputMode mode, uint32_t latency) override {
        // The attempt is noted before the lookup, so refused ones are in the list too.
        attempts.emplace_back(mode, latency);
        const auto it = accepts.find({mode, latency});
        if (it == accepts.end()) {
            // The space in front and the line end behind must be gone from the final text, which
            // the tests expect as "refused Exclusive 5".
            return util::make_error(std::string(" refused ") + std::string(audio::output_mode_text(mode)) + " " +
                                    std::to_string(latency) + "\n");
        }
        return std::unique_ptr<wasapi::OutputStream>(
            std::make_unique<Stream>(mode == OutputMode::Exclusive, it->second));
    }
};

TEST(OutputSearch, FirstAcceptedAttemptWinsAndFirstErrorIsReported) {
    texts::set_language(texts::Language::English);
    const auto E = OutputMode::Exclusive;
    const auto S = OutputMode::Shared;
    {
        ScriptedDevice device;
        device.accepts = {{{E, 3}, 3.0f}};
        auto opened = wasapi::open_output(device, E, 3);
        ASSERT_TRUE(opened) << opened.error();
        EXPECT_TRUE(opened->stream->exclusive());
        EXPECT_EQ(opened->note, std::nullopt);
        EXPECT_EQ(device.attempts.size(), 1u);
    }
    {
        ScriptedDevice device;
        // Shared would accept the requested 1 ms exactly, yet Exclusive at 3 ms wins. All
        // latencies of one mode are tried before the next mode.
        device.accepts = {{{E, 3}, 3.0f}, {{S, 1}, 1.0f}};
        auto opened = wasapi::open_output(device, E, 1);
        ASSERT_TRUE(opened);
        EXPECT_TRUE(opened->stream->exclusive());
        EXPECT_EQ(opened->note, "The sound card does not accept 1 ms; using 3 ms");
        EXPECT_EQ(device.attempts, (std::vector<std::pair<OutputMode, uint32_t>>{{E, 1}, {E, 3}}));
    }
    {
        ScriptedDevice device;
        // The stream reports 10 ms for an attempt at 5 ms. The note still speaks only of the lost
        // Exclusive mode.
        device.accepts = {{{S, 5}, 10.0f}};
        auto opened = wasapi::open_output(device, E, 5);
        ASSERT_TRUE(opened);
        EXPECT_FALSE(opened->stream->exclusive());
        // Three Exclusive attempts fail here, at 5, 10 and 20 ms. The note quotes the first, which
        // is the one that matches the user's request.
        EXPECT_EQ(opened->note, "Exclusive is unavailable (refused Exclusive 5); using Shared instead");
        EXPECT_EQ(device.attempts,
                  (std::vector<std::pair<OutputMode, uint32_t>>{{E, 5}, {E, 10}, {E, 20}, {S, 5}}));
    }
    {
        ScriptedDevice device;
        auto opened = wasapi::open_output(device, E, 10);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error(), "Cannot open the audio device: refused Exclusive 10");
        // Two modes with 10 and 20 ms each make four attempts, and the error again comes from the
        // first.
        EXPECT_EQ(device.attempts.size(), 4u);
    }
    texts::set_language(texts::Language::Thai);
}

TEST(OutputSearch, EmptyOrLongFirstErrors) {
    texts::set_language(texts::Language::English);
    // Refuses every attempt with the same text, so the final message depends on that text alone.
    struct Silent final : wasapi::OutputDevice {
        std::string text;
        std::string_view backend_name() const override { return "TEST"; }
        util::Result<std::unique_ptr<wasapi::OutputStream>> open_attempt(OutputMode, uint32_t) override {
            return util::make_error(text);
        }
    };
    Silent empty;
    EXPECT_EQ(wasapi::open_output(empty, OutputMode::Shared, 1).error(), "Cannot open the audio device: unknown reason");
    Silent long_text;
    // The 90 characters are cut to 80 before they go into the message, so the prefix does not
    // count towards the limit.
    long_text.text = std::string(90, 'e');
    EXPECT_EQ(wasapi::open_output(long_text, OutputMode::Shared, 1).error(),
              "Cannot open the audio device: " + std::string(80, 'e') + "…");
    texts::set_language(texts::Language::Thai);
}

}  // namespace
