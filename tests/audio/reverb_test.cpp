/*
 * Checks the reverb from the WAV parser up to the running convolver. The helpers at the top write
 * impulse files byte by byte, and run feeds a signal through a convolver in renders of chosen
 * lengths and returns only what was added. The convolver works in blocks of 256 frames and delays
 * its output by one block, so expected values are taken 256 frames, or 512 interleaved samples,
 * earlier in the input. They are also scaled by the fixed gain 0.085 and the wet level. The later
 * tests cover refused files, resampling and the impulse shared between users.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <thread>

#include "audio/reverb.h"

namespace {

using audio::Convolver;
using audio::ReverbImpulse;
using audio::ReverbSends;
using audio::ReverbVerdict;
using Bytes = std::vector<uint8_t>;

constexpr float WET = 0.2f;  // reverb level 0.4, halved

// RIFF numbers are stored low byte first, whatever the machine's own order.
void put16(Bytes& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put_id(Bytes& b, const char* id) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(id[i]));
}

// The defaults describe a file the parser accepts, so a test names only the field it wants to be
// wrong.
struct WavSpec {
    uint16_t format = 3;
    uint16_t channels = 2;
    uint32_t rate = 48000;
    uint16_t bits = 32;
};

// A RIFF/WAVE file laid out like the built-in impulse: an 18-byte "fmt "
// chunk, then "data" with the samples as 32-bit floats.
Bytes make_wav(const WavSpec& spec, const std::vector<float>& samples) {
    Bytes b;
    // 12 bytes of RIFF header, 26 of "fmt " chunk and 8 of "data" header come before the samples.
    b.reserve(46 + samples.size() * 4);
    put_id(b, "RIFF");
    // The RIFF size leaves out its own first 8 bytes: 4 for "WAVE", 26 for "fmt ", 8 for the
    // "data" header, then the samples.
    put32(b, static_cast<uint32_t>(4 + 26 + 8 + samples.size() * 4));
    put_id(b, "WAVE");
    put_id(b, "fmt ");
    put32(b, 18);
    put16(b, spec.format);
    put16(b, spec.channels);
    put32(b, spec.rate);
    put32(b, spec.rate * spec.channels * spec.bits / 8);
    put16(b, static_cast<uint16_t>(spec.channels * spec.bits / 8));
    put16(b, spec.bits);
    // The size of the format extension, here none. This field is what makes the chunk 18 bytes
    // long instead of 16.
    put16(b, 0);
    put_id(b, "data");
    // The samples are written as four bytes each whatever spec.bits says, so a test for 16 bits
    // changes the header alone.
    put32(b, static_cast<uint32_t>(samples.size() * 4));
    for (float s : samples) {
        uint32_t bits;
        // Copies the bit pattern, so NaN can be written to the file like any other sample.
        std::memcpy(&bits, &s, 4);
        put32(b, bits);
    }
    return b;
}

// A fixed seed gives the same samples on each run, so a failure can be repeated.
std::vector<float> random_samples(size_t count, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> out(count);
    for (auto& v : out) v = dist(rng);
    return out;
}

// Runs `input` (interleaved stereo) through the convolver in renders whose
// lengths cycle through `chunks`; returns what it added to a buffer of 0.25s.
std::vector<float> run(Convolver& convolver, const std::vector<float>& input, const std::vector<size_t>& chunks) {
    // The non-zero start value shows whether the convolver adds to the buffer or overwrites it. It
    // is taken off again at the end.
    std::vector<float> out(input.size(), 0.25f);
    size_t frame = 0;
    for (size_t c = 0; 2 * frame < input.size(); ++c) {
        // The last render is cut to what is left: 3000 frames in steps of 512 end with one of 440.
        const size_t frames = std::min(chunks[c % chunks.size()], input.size() / 2 - frame);
        std::span<const float> in(input.data() + 2 * frame, 2 * frames);
        std::span<float> o(out.data() + 2 * frame, 2 * frames);
        EXPECT_EQ(convolver.process(in, o, WET, ReverbSends::Some), ReverbVerdict::Keep);
        // Frames ready to play and frames collected for the next block always add up to one block
        // here. After a first render of 100 frames, 100 are collected and 156 are still queued.
        // This balance keeps the delay at 256 frames for any render length.
        EXPECT_EQ(convolver.queued_frames() + convolver.fill(), 256u);
        frame += frames;
    }
    for (auto& v : out) v -= 0.25f;
    return out;
}

TEST(Convolver, MatchesDirectConvolutionWhateverTheRenderLengths) {
    const size_t impulse_frames = 1000, input_frames = 3000;  // 4 partitions, the last one partial
    const auto impulse = random_samples(impulse_frames * 2, 1);
    const auto input = random_samples(input_frames * 2, 2);
    std::vector<float> expected(input.size(), 0.0f);
    // The reference is computed straight from the definition, in double precision. It begins at
    // frame 256, because the output before that is the silent first block.
    for (size_t n = 256; n < input_frames; ++n) {
        for (size_t c = 0; c < 2; ++c) {
            double sum = 0;
            for (size_t m = 0; m < impulse_frames && m <= n - 256; ++m) {
                // Output frame n belongs to input frame n - 256, and each impulse frame m reaches
                // m frames further back.
                sum += double{impulse[2 * m + c]} * input[2 * (n - 256 - m) + c];
            }
            expected[2 * n + c] = static_cast<float>(sum * 0.085 * WET);
        }
    }
    const auto shared = std::make_shared<const ReverbImpulse>(ReverbImpulse::from_frames(impulse));
    ASSERT_EQ(shared->partitions(), 4u);
    for (const auto& chunks : std::vector<std::vector<size_t>>{{100}, {37}, {256}, {512}, {100, 37, 256, 512}}) {
        SCOPED_TRACE(testing::Message() << "first render " << chunks[0] << " frames");
        Convolver convolver(shared);
        const auto out = run(convolver, input, chunks);
        size_t bad = 0;
        for (size_t i = 0; i < out.size(); ++i) bad += std::fabs(out[i] - expected[i]) > 1e-4f;
        EXPECT_EQ(bad, 0u);
    }
}

TEST(Convolver, UnitImpulseDelaysByOneBlockAtFixedGain) {
    // Only the first frame is non-zero, so the output is a scaled and delayed copy of the input.
    // The length of 300 frames still needs a second partition.
    std::vector<float> impulse(300 * 2, 0.0f);
    impulse[0] = impulse[1] = 1.0f;
    auto built = ReverbImpulse::from_wav(make_wav({}, impulse));
    ASSERT_TRUE(built) << built.error();
    Convolver convolver(std::make_shared<const ReverbImpulse>(std::move(built).value()));
    const auto input = random_samples(1024 * 2, 3);
    const auto out = run(convolver, input, {256});
    for (size_t i = 0; i < 256 * 2; ++i) ASSERT_EQ(out[i], 0.0f) << i;  // the first buffer comes from the queue
    for (size_t i = 256 * 2; i < out.size(); ++i) {
        ASSERT_NEAR(out[i], input[i - 512] * 0.085f * WET, 1e-6f) << i;
    }
}

TEST(Convolver, SpreadsPartitionsOverTheRendersOfABlock) {
    const auto shared =
        std::make_shared<const ReverbImpulse>(ReverbImpulse::from_frames(random_samples(100 * 256 * 2, 4)));
    ASSERT_EQ(shared->partitions(), 100u);
    Convolver convolver(shared);
    std::vector<float> in(200, 0.5f), out(200, 0.0f);
    convolver.process(in, out, WET, ReverbSends::Some);
    // One of the 100 partitions counts at once, and the other 99 follow in step with the fill.
    // After 100 frames that is 9900 / 256 = 38, plus 1, so 39. After 200 frames it is 78.
    EXPECT_EQ(convolver.done(), 100u * 99 / 256 + 1);
    convolver.process(in, out, WET, ReverbSends::Some);
    EXPECT_EQ(convolver.done(), 200u * 99 / 256 + 1);
    convolver.process(in, out, WET, ReverbSends::Some);
    EXPECT_EQ(convolver.fill(), 44u);
    // 300 frames complete one block and put 44 into the next, so the count starts again: 44 * 99 /
    // 256 = 17, plus 1, is 18.
    EXPECT_EQ(convolver.done(), 44u * 99 / 256 + 1);
}

TEST(Convolver, ReleasesOnlyAfterMoreThanOneQuietSecondWithoutSends) {
    std::vector<float> impulse(64 * 2, 0.0f);
    impulse[0] = impulse[1] = 1.0f;
    const auto shared = std::make_shared<const ReverbImpulse>(ReverbImpulse::from_frames(impulse));
    // One call to the convolver. The input value goes into the left sample of the first frame
    // only, and the remaining samples are 0.
    struct Render {
        size_t frames;
        float input;
        ReverbSends sends;
        ReverbVerdict expected;
    };
    struct Case {
        const char* name;
        std::vector<Render> renders;
    } cases[] = {
        {"48000 quiet frames keep it, one more frees it",
         {{48000, 0.0f, ReverbSends::None, ReverbVerdict::Keep}, {1, 0.0f, ReverbSends::None, ReverbVerdict::Release}}},
        {"a sending voice keeps it however long it is quiet",
         {{48001, 0.0f, ReverbSends::Some, ReverbVerdict::Keep}, {9000, 0.0f, ReverbSends::Some, ReverbVerdict::Keep}}},
        {"input below the threshold counts as quiet",
         {{48001, 0.0000009f, ReverbSends::None, ReverbVerdict::Release}}},
        // 0.0005 is above the input threshold, but its echo stays below the output one.
        {"loud input starts the count again",
         {{40000, 0.0f, ReverbSends::None, ReverbVerdict::Keep},
          {1, 0.0005f, ReverbSends::None, ReverbVerdict::Keep},
          {48000, 0.0f, ReverbSends::None, ReverbVerdict::Keep},
          {1, 0.0f, ReverbSends::None, ReverbVerdict::Release}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new convolver for each case, so the quiet count starts from 0, while the impulse is
        // shared by them.
        Convolver convolver(shared);
        for (const auto& r : c.renders) {
            std::vector<float> in(2 * r.frames, 0.0f), out(2 * r.frames, 0.0f);
            if (r.input != 0.0f) in[0] = r.input;
            EXPECT_EQ(convolver.process(in, out, WET, r.sends), r.expected) << r.frames;
        }
    }
}

TEST(Convolver, AudibleEchoRestartsTheQuietCount) {
    std::vector<float> impulse(64 * 2, 0.0f);
    impulse[0] = impulse[1] = 1.0f;
    Convolver convolver(std::make_shared<const ReverbImpulse>(ReverbImpulse::from_frames(impulse)));
    // A loud frame at the end of a render comes out 256 frames later, in the next render.
    std::vector<float> in(512, 0.0f), out(512, 0.0f);
    // Frame 255, the last one of this 256-frame render.
    in[510] = in[511] = 1.0f;
    convolver.process(in, out, WET, ReverbSends::None);
    std::fill(in.begin(), in.end(), 0.0f);
    convolver.process(in, out, WET, ReverbSends::None);
    // The input of the second render is silent, but the echo of 1.0 * 0.085 * 0.2 = 0.017 falls on
    // its last frame. No quiet frame follows it, so the count is 0.
    EXPECT_EQ(convolver.quiet(), 0u);
    EXPECT_GT(out[511], 0.0f);
}

TEST(Convolver, EmptyImpulseAddsNothing) {
    Convolver convolver(std::make_shared<const ReverbImpulse>());
    const auto input = random_samples(600, 5);
    for (int render = 0; render < 4; ++render) {
        std::vector<float> out(input.size(), 0.0f);
        EXPECT_EQ(convolver.process(input, out, WET, ReverbSends::Some), ReverbVerdict::Keep);
        for (float v : out) ASSERT_EQ(v, 0.0f);
    }
    // An empty impulse has no queue at all, so the balance of 256 frames that run checks does not
    // apply here.
    EXPECT_EQ(convolver.queued_frames(), 0u);
}

TEST(Convolver, LongRenderGrowsTheQueueInsteadOfLosingSamples) {
    std::vector<float> impulse(2, 1.0f);
    Convolver convolver(std::make_shared<const ReverbImpulse>(ReverbImpulse::from_frames(impulse)));
    // A single render of 10000 frames spans 39 blocks and 16 frames more, far beyond the one block
    // that is queued at the start.
    const auto input = random_samples(10000 * 2, 6);
    const auto out = run(convolver, input, {10000});
    for (size_t i = 512; i < out.size(); ++i) ASSERT_NEAR(out[i], input[i - 512] * 0.085f * WET, 1e-6f) << i;
}

struct ParseCase {
    const char* name;
    Bytes file;
    const char* error;
};

std::vector<ParseCase> parse_cases() {
    const std::vector<float> samples(16, 0.5f);
    std::vector<ParseCase> cases;
    cases.push_back({"wrong format code", make_wav({.format = 1}, samples),
                     "impulse format code is 1, expected 3 (IEEE float)"});
    cases.push_back({"extensible format code", make_wav({.format = 0xFFFE}, samples),
                     "impulse format code is 65534, expected 3 (IEEE float)"});
    cases.push_back({"mono", make_wav({.channels = 1}, samples), "impulse has 1 channels, expected 2"});
    cases.push_back({"16-bit", make_wav({.bits = 16}, samples), "impulse has 16 bits per sample, expected 32"});
    cases.push_back({"rate 0", make_wav({.rate = 0}, samples), "impulse sample rate is 0"});
    cases.push_back({"empty data", make_wav({}, {}), "impulse \"data\" chunk is empty"});
    cases.push_back({"short file", Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A'},
                     "impulse file is 10 bytes, too short for a RIFF/WAVE header"});
    Bytes cut = make_wav({}, samples);
    // 42 bytes: the RIFF header, the "fmt " chunk, and the name "data" without its size.
    cut.resize(12 + 8 + 18 + 4);  // ends inside the "data" chunk header
    cases.push_back({"ends before the data chunk", cut, "impulse file ends before its \"data\" chunk"});
    Bytes no_fmt = make_wav({}, samples);
    // Removes the whole "fmt " chunk of 8 + 18 bytes. The format code then keeps its starting
    // value 0, which the message shows.
    no_fmt.erase(no_fmt.begin() + 12, no_fmt.begin() + 12 + 26);
    cases.push_back({"no fmt chunk", no_fmt, "impulse format code is 0, expected 3 (IEEE float)"});
    return cases;
}

TEST(ReverbImpulse, RefusedFilesSayWhyAndGiveAnEmptyImpulse) {
    for (const auto& c : parse_cases()) {
        SCOPED_TRACE(c.name);
        const auto result = ReverbImpulse::from_wav(c.file);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.error);
    }
}

TEST(ReverbImpulse, WalksChunksWithPaddingAndClipsData) {
    const std::vector<float> samples = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f};
    Bytes file = make_wav({}, samples);
    // An odd-sized chunk (padded) before "data", and a data size running past the end.
    Bytes extra = {'L', 'I', 'S', 'T', 3, 0, 0, 0, 'a', 'b', 'c', 0};
    // The chunk goes between "fmt " and "data". Its size says 3, but it takes up 4 bytes, and a
    // parser that ignores the padding would miss the "data" header by one.
    file.insert(file.begin() + 12 + 26, extra.begin(), extra.end());
    const size_t data_size_at = 12 + 26 + extra.size() + 4;
    // With both low bytes at 0xFF the size reads 65535 instead of 24, far beyond the end of the
    // file.
    file[data_size_at] = 0xFF;
    file[data_size_at + 1] = 0xFF;
    file.push_back(0x11);  // three stray bytes: not a whole frame
    file.push_back(0x22);
    file.push_back(0x33);
    const auto frames = audio::reverb::impulse_frames_48k(file);
    ASSERT_TRUE(frames) << frames.error();
    // 27 data bytes are really there. At 8 bytes a frame that makes three whole frames, and the
    // odd three bytes are dropped.
    EXPECT_EQ(*frames, samples);
}

TEST(ReverbImpulse, ResamplesLinearlyAndTurnsNanIntoSilence) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Output frame i reads the input at i * rate / 48000. At 24000 Hz frame 1 lies at 0.5, between
    // 0 and 1, and frame 7 at 3.5 has no right neighbour and repeats the last value. At 96000 Hz
    // seven frames give 7 / 2 = 3.
    struct Case {
        const char* name;
        uint32_t rate;
        std::vector<float> left;  // the right channel is -left
        std::vector<float> expected_left;
    } cases[] = {
        {"48000 Hz is taken as it is", 48000, {1, 2, 3}, {1, 2, 3}},
        {"24000 Hz interpolates and holds the last frame", 24000, {0, 1, 2, 3}, {0, 0.5f, 1, 1.5f, 2, 2.5f, 3, 3}},
        {"96000 Hz takes every other frame", 96000, {0, 1, 2, 3, 4, 5, 6}, {0, 2, 4}},
        {"NaN reads as 0 before interpolation", 24000, {nan, 2}, {0, 1, 2, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> interleaved;
        for (float v : c.left) {
            interleaved.push_back(v);
            interleaved.push_back(-v);
        }
        const auto frames = audio::reverb::impulse_frames_48k(make_wav({.rate = c.rate}, interleaved));
        ASSERT_TRUE(frames) << frames.error();
        ASSERT_EQ(frames->size(), 2 * c.expected_left.size());
        for (size_t i = 0; i < c.expected_left.size(); ++i) {
            EXPECT_FLOAT_EQ((*frames)[2 * i], c.expected_left[i]) << i;
            // The right channel is the left one negated, so mixed-up channels would show as a
            // wrong sign.
            EXPECT_FLOAT_EQ((*frames)[2 * i + 1], -c.expected_left[i]) << i;
        }
    }
}

TEST(ReverbImpulse, BuiltInSizeGivesThreeSecondsIn563Partitions) {
    const std::vector<float> samples(246102 * 2, 0.01f);
    const auto frames = audio::reverb::impulse_frames_48k(make_wav({.rate = 44100}, samples));
    ASSERT_TRUE(frames);
    // 246102 frames at 44100 Hz last about 5.6 seconds, and the result is cut to 3 seconds, or
    // 144000 frames.
    EXPECT_EQ(frames->size(), 144000u * 2);
    const auto impulse = ReverbImpulse::from_frames(*frames);
    // 144000 / 256 = 562.5, so the last partition is half full.
    EXPECT_EQ(impulse.partitions(), 563u);
    // A real transform of 512 points has 257 separate bins, and the spectra of the partitions lie
    // one after another in a single array.
    EXPECT_EQ(impulse.spectra_left().size(), 563u * 257);
    // Bin 0 of a full partition of constant 0.01 is 256 * 0.01 * 0.085 / 512.
    EXPECT_NEAR(impulse.spectra_left()[0].re, 256 * 0.01f * 0.085f / 512, 1e-7f);
}

TEST(ReverbImpulseThreads, SharedImpulseIsBuiltOnceWhileAlive) {
    std::vector<float> impulse(512 * 2, 0.0f);
    impulse[0] = 1.0f;
    const Bytes wav = make_wav({}, impulse);
    std::shared_ptr<const ReverbImpulse> a, b;
    // Two threads ask at the same time. They must get the same object, whichever comes first.
    std::thread first([&] { a = ReverbImpulse::shared(wav); });
    std::thread second([&] { b = ReverbImpulse::shared(wav); });
    first.join();
    second.join();
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->partitions(), 2u);
    std::weak_ptr<const ReverbImpulse> watch = a;
    a.reset();
    b.reset();
    EXPECT_TRUE(watch.expired());  // the cache does not keep it alive

    const auto refused = ReverbImpulse::shared(make_wav({.channels = 1}, impulse));
    // A refused file gives an empty impulse instead of a null pointer, and a convolver can run
    // with that and adds nothing.
    EXPECT_EQ(refused->partitions(), 0u);
}

}  // namespace
