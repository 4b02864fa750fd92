/*
 * Hands WAV images to read_wav_pcm and checks both the samples it returns and the inputs it
 * answers with an empty optional. Some images are fixtures read from disk, compared with raw
 * sample files. The others are assembled in memory: the byte helpers fill chunk bodies, and wav_of
 * joins the chunks, so a test can put them in an unusual order or declare a false length. Results
 * are interleaved 16-bit stereo whichever channel count went in.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "audio/wav_pcm.h"
#include "audio/audio_test_util.h"

namespace {

using audio::read_wav_pcm;
using audio_test::as_s16;
using audio_test::read_fixture;
using Bytes = std::vector<uint8_t>;

// Low byte first, as RIFF stores numbers: 0x1234 is appended as 34 12.
void put_u16(Bytes& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
void put_u32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A declared_size other than UINT32_MAX is written as it stands, so the header can disagree with
// the body.
struct Chunk {
    std::string id;
    Bytes body;
    uint32_t declared_size = UINT32_MAX;  // UINT32_MAX: the body's length
};

// The 16-byte PCM form of the chunk. The byte rate and frame size are derived: 1 channel, 48000 Hz
// and 16 bits give 96000 and 2, while 0 channels makes both zero.
Bytes fmt_body(uint16_t channels, uint32_t rate, uint16_t bits) {
    Bytes b;
    put_u16(b, 1);
    put_u16(b, channels);
    put_u32(b, rate);
    put_u32(b, rate * channels * bits / 8);
    put_u16(b, static_cast<uint16_t>(channels * bits / 8));
    put_u16(b, bits);
    return b;
}

// The cast keeps the two's complement bits, so -200 becomes 0xFF38 and is stored as 38 FF.
Bytes samples_body(std::initializer_list<int16_t> samples) {
    Bytes b;
    for (const int16_t s : samples) put_u16(b, static_cast<uint16_t>(s));
    return b;
}

// A RIFF/WAVE file of the given chunks, padded to even lengths as RIFF asks.
Bytes wav_of(const std::vector<Chunk>& chunks) {
    // The RIFF length stays zero and is never patched, so the images that must be accepted also
    // show that the reader does not depend on it.
    Bytes out = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
    for (const Chunk& c : chunks) {
        out.insert(out.end(), c.id.begin(), c.id.end());
        put_u32(out, c.declared_size == UINT32_MAX ? static_cast<uint32_t>(c.body.size()) : c.declared_size);
        out.insert(out.end(), c.body.begin(), c.body.end());
        // The pad byte is not counted in the declared size. A chunk with a forced size gets none,
        // so its body stays exactly as the test gave it.
        if (c.body.size() % 2 == 1 && c.declared_size == UINT32_MAX) out.push_back(0);
    }
    return out;
}

TEST(WavPcm, MonoFromSoxIsDuplicatedIntoBothChannels) {
    const auto pcm = read_wav_pcm(read_fixture("wav/mono.wav"));
    ASSERT_TRUE(pcm);
    const auto expected = as_s16(read_fixture("wav/mono.s16"));
    ASSERT_EQ(expected.size(), 480u);
    ASSERT_EQ(pcm->size(), expected.size() * 2);
    for (size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ((*pcm)[2 * i], expected[i]) << i;
        ASSERT_EQ((*pcm)[2 * i + 1], expected[i]) << i;
    }
}

TEST(WavPcm, StereoFromSoxStaysInterleaved) {
    const auto pcm = read_wav_pcm(read_fixture("wav/stereo.wav"));
    ASSERT_TRUE(pcm);
    EXPECT_EQ(*pcm, as_s16(read_fixture("wav/stereo.s16")));
}

TEST(WavPcm, RefusesFormatsOtherThan48kHz16BitMonoOrStereo) {
    for (const char* name : {"wav/rate44100.wav", "wav/bits24.wav", "wav/channels4.wav"}) {
        EXPECT_FALSE(read_wav_pcm(read_fixture(name))) << name;
    }
}

// A present but empty result means a valid file with no samples, which callers can tell apart from
// a refusal.
TEST(WavPcm, EmptyDataChunkGivesEmptyPcm) {
    const auto pcm = read_wav_pcm(read_fixture("wav/empty.wav"));
    ASSERT_TRUE(pcm);
    EXPECT_TRUE(pcm->empty());
}

TEST(WavPcm, DataLongerThanTheFilePlaysWhatTheFileHoldsAndDropsAnOddByte) {
    Bytes file = read_fixture("wav/mono.wav");
    const auto expected = as_s16(read_fixture("wav/mono.s16"));
    file.resize(file.size() - 101);  // the data chunk still declares 960 bytes
    const auto pcm = read_wav_pcm(file);
    ASSERT_TRUE(pcm);
    const size_t kept = (960 - 101) / 2;  // 429 whole samples; the odd byte is dropped
    ASSERT_EQ(pcm->size(), kept * 2);
    // Looks at the last whole sample, index 428, to show that the cut took nothing before it.
    EXPECT_EQ((*pcm)[2 * (kept - 1)], expected[kept - 1]);
}

TEST(WavPcm, ChunkWalk) {
    const Bytes mono_fmt = fmt_body(1, 48000, 16);
    const Bytes data = samples_body({100, -200});
    struct Case {
        const char* what;
        Bytes file;
        std::optional<std::vector<int16_t>> expected;
    };
    // The same four data bytes reveal which fmt was in force: as mono they give 100, 100, -200,
    // -200, as stereo the single frame 100, -200. The 14-byte fmt is all zeros, so honouring it
    // could not give the mono result expected there.
    const std::vector<Case> cases = {
        {"odd-sized chunk before fmt is skipped with its pad byte",
         wav_of({{"junk", {1, 2, 3}}, {"fmt ", mono_fmt}, {"data", data}}),
         std::vector<int16_t>{100, 100, -200, -200}},
        {"a later fmt overrides an earlier one",
         wav_of({{"fmt ", fmt_body(1, 44100, 16)}, {"fmt ", fmt_body(2, 48000, 16)}, {"data", data}}),
         std::vector<int16_t>{100, -200}},
        {"a fmt shorter than 16 bytes is ignored",
         wav_of({{"fmt ", fmt_body(1, 48000, 16)}, {"fmt ", Bytes(14, 0)}, {"data", data}}),
         std::vector<int16_t>{100, 100, -200, -200}},
        {"no fmt before data", wav_of({{"data", data}, {"fmt ", mono_fmt}}), std::nullopt},
        {"a chunk whose size runs past the end",
         wav_of({{"fmt ", mono_fmt}, {"LIST", {0, 0}, 1000}, {"data", data}}), std::nullopt},
        {"no data chunk", wav_of({{"fmt ", mono_fmt}}), std::nullopt},
        {"zero channels", wav_of({{"fmt ", fmt_body(0, 48000, 16)}, {"data", data}}), std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(read_wav_pcm(c.file), c.expected) << c.what;
    }
}

TEST(WavPcm, RefusesWhatIsNotRiffWave) {
    // The unmodified image must be accepted first, otherwise the refusals below could have some
    // other cause.
    Bytes good = wav_of({{"fmt ", fmt_body(1, 48000, 16)}, {"data", samples_body({1})}});
    ASSERT_TRUE(read_wav_pcm(good));
    Bytes not_riff = good;
    std::memcpy(not_riff.data(), "RIFX", 4);
    Bytes not_wave = good;
    std::memcpy(not_wave.data() + 8, "AVI ", 4);
    EXPECT_FALSE(read_wav_pcm(not_riff));
    EXPECT_FALSE(read_wav_pcm(not_wave));
    // 19 bytes are the 12-byte RIFF header plus 7 of the 8 bytes of the first chunk header.
    EXPECT_FALSE(read_wav_pcm(Bytes(good.begin(), good.begin() + 19)));
    EXPECT_FALSE(read_wav_pcm({}));
}

}  // namespace
