/*
 * Checks the Opus stream against libopus, against float output of opusdec, and against itself.
 * Most sources are made on the spot: encode_tone produces real packets, recording puts the two
 * header packets in front, and the result is wrapped in Ogg pages. Opening a stream already
 * decodes up to the first audible samples, so decode_all takes what is pending before it asks for
 * another packet. The tests compare whole decoded sample sequences, which shows lost, doubled or
 * invented frames.
 */
#include <gtest/gtest.h>
#include <opus.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <numbers>
#include <string>

#include "audio/ogg_builder.h"
#include "audio/opus_stream.h"

namespace {

using audio::OpusSource;
using audio::OpusStream;
using test_ogg::Bytes;

// Frames per packet for each channel: 960 / 48000 Hz is 20 ms. A decoded stereo packet has 1920
// samples.
constexpr int PACKET_FRAMES = 960;

// A file that cannot be opened records a failure but does not stop the test; the caller then gets
// an empty vector.
Bytes read_fixture(const std::string& name) {
    std::ifstream in(std::string(ZELVIN_TEST_FIXTURES) + "/opus/" + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The bytes are copied into floats in the machine's own byte order. A tail shorter than four bytes
// is dropped by the division.
std::vector<float> read_float_fixture(const std::string& name) {
    const Bytes bytes = read_fixture(name);
    std::vector<float> out(bytes.size() / 4);
    std::memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
}

// Gives the 19-byte header. The pre-skip is stored low byte first, so 312 (0x0138) becomes 0x38,
// 0x01.
Bytes opus_head(uint16_t pre_skip, uint8_t channels = 2) {
    Bytes head = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, channels,
                  static_cast<uint8_t>(pre_skip), static_cast<uint8_t>(pre_skip >> 8),
                  0x80, 0xBB, 0, 0,  // 48000 Hz
                  0, 0, 0};
    return head;
}

// The smallest comment packet used here: a vendor string length of 4, the text "test", and a
// comment count of 0.
Bytes opus_tags() {
    Bytes tags = {'O', 'p', 'u', 's', 'T', 'a', 'g', 's', 4, 0, 0, 0, 't', 'e', 's', 't', 0, 0, 0, 0};
    return tags;
}

// 20 ms packets of a stereo tone, made by libopus itself.
std::vector<Bytes> encode_tone(int packets) {
    int error = 0;
    OpusEncoder* encoder = opus_encoder_create(48000, 2, OPUS_APPLICATION_AUDIO, &error);
    EXPECT_EQ(error, OPUS_OK);
    std::vector<Bytes> out;
    std::vector<int16_t> pcm(PACKET_FRAMES * 2);
    for (int p = 0; p < packets; ++p) {
        for (int i = 0; i < PACKET_FRAMES; ++i) {
            // Time runs on across packets, so the tone has no jump at their borders: packet 1
            // starts at 960 / 48000 = 0.02 s.
            const double t = (p * PACKET_FRAMES + i) / 48000.0;
            pcm[2 * i] = static_cast<int16_t>(8000 * std::sin(2 * std::numbers::pi * 440 * t));
            // The right channel has another pitch than the left, so swapped or merged channels
            // would change the samples.
            pcm[2 * i + 1] = static_cast<int16_t>(8000 * std::sin(2 * std::numbers::pi * 330 * t));
        }
        Bytes packet(1500);
        const int size = opus_encode(encoder, pcm.data(), PACKET_FRAMES, packet.data(), 1500);
        EXPECT_GT(size, 0);
        packet.resize(static_cast<size_t>(size));
        out.push_back(packet);
    }
    // The encoder is a plain C handle and has to be freed by hand.
    opus_encoder_destroy(encoder);
    return out;
}

// The order is fixed: OpusHead first, then OpusTags, then the audio.
Bytes recording(uint16_t pre_skip, const std::vector<Bytes>& audio) {
    std::vector<Bytes> packets = {opus_head(pre_skip), opus_tags()};
    packets.insert(packets.end(), audio.begin(), audio.end());
    return test_ogg::stream_of(packets);
}

std::shared_ptr<const Bytes> shared_bytes(Bytes bytes) { return std::make_shared<const Bytes>(std::move(bytes)); }

// The loop copies first and decodes afterwards, because open has already left the first samples
// pending. Asking for a packet first would leave them out of the count.
std::vector<int16_t> decode_all(OpusStream& stream) {
    std::vector<int16_t> out;
    do {
        const auto pending = stream.pending();
        out.insert(out.end(), pending.begin(), pending.end());
        stream.consume(pending.size());
    } while (stream.decode_next_packet());
    EXPECT_TRUE(stream.end());
    EXPECT_FALSE(stream.decode_next_packet());
    return out;
}

TEST(OpusStream, RefusesRecordingsWithoutUsableHeaderOrAudio) {
    // Two packets hold 1920 frames, so the pre-skip of 2000 below leaves nothing to play.
    const auto audio = encode_tone(2);
    Bytes short_head = opus_head(312);
    // Eleven bytes end between the two bytes of the pre-skip field.
    short_head.resize(11);
    const Bytes refused_packet = {0x03};  // code 3 without its frame count byte
    struct Case {
        const char* name;
        Bytes source;
    } cases[] = {
        {"first packet is not OpusHead", test_ogg::stream_of({opus_tags(), audio[0], audio[1]})},
        {"OpusHead of 11 bytes", test_ogg::stream_of({short_head, opus_tags(), audio[0]})},
        {"header and no audio", test_ogg::stream_of({opus_head(312), opus_tags()})},
        {"only packets libopus refuses", recording(0, {refused_packet, refused_packet})},
        {"pre-skip longer than the audio", recording(2000, audio)},
        {"not Ogg", Bytes(200, 'x')},
        {"empty", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(OpusStream::open(OpusSource::shared(shared_bytes(c.source))), nullptr);
    }
}

TEST(OpusStream, PreSkipDropsLeadingFrames) {
    const auto audio = encode_tone(4);
    // With a pre-skip of 0 this stream gives the full decode from which the expected tails are
    // cut.
    auto reference = OpusStream::open(OpusSource::shared(shared_bytes(recording(0, audio))));
    ASSERT_NE(reference, nullptr);
    EXPECT_EQ(reference->pending().size(), 2u * PACKET_FRAMES);
    const auto whole = decode_all(*reference);
    ASSERT_EQ(whole.size(), 4u * 2 * PACKET_FRAMES);

    // first_frames is what is pending right after open. For 312 it is 960 - 312 = 648. For 960 the
    // first packet is used up and the second is whole. For 1000 another 40 frames go from the
    // second packet, which leaves 920.
    struct Case {
        uint16_t pre_skip;
        size_t first_frames;
    } cases[] = {{312, 648}, {960, 960}, {1000, 920}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pre_skip);
        auto stream = OpusStream::open(OpusSource::shared(shared_bytes(recording(c.pre_skip, audio))));
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(stream->pending().size(), 2 * c.first_frames);
        const auto samples = decode_all(*stream);
        // Pre-skip counts frames and the vector holds interleaved samples, hence the factor 2.
        const std::vector<int16_t> expected(whole.begin() + 2 * c.pre_skip, whole.end());
        EXPECT_EQ(samples, expected);
    }
}

TEST(OpusStream, SkipsTagsLaterHeadersEmptyAndRefusedPackets) {
    const auto audio = encode_tone(2);
    auto plain = OpusStream::open(OpusSource::shared(shared_bytes(recording(0, audio))));
    ASSERT_NE(plain, nullptr);
    const auto expected = decode_all(*plain);

    // Only the two audio packets may leave a trace. The later header's pre-skip of 500 must not
    // drop frames, and the empty packet must not reach the decoder, since libopus treats empty
    // input as a lost packet and makes up sound for it.
    const Bytes noisy = test_ogg::stream_of(
        {opus_head(0), opus_tags(), {}, {0x03}, audio[0], opus_tags(), opus_head(500), {0x03}, audio[1]});
    auto stream = OpusStream::open(OpusSource::shared(shared_bytes(noisy)));
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(decode_all(*stream), expected);
}

// Our 16-bit decode against opusdec's float output of the same file: within
// one step of 16-bit on the part both cover (opusdec also trims the end).
void expect_matches_opusdec(const std::string& opus_name, const std::string& reference_name,
                            std::vector<int16_t>* decoded) {
    // The result goes out through a pointer because the ASSERT macros need a function that returns
    // void. If one fails, the caller's vector may still be empty.
    const Bytes file = read_fixture(opus_name);
    const auto reference = read_float_fixture(reference_name);
    auto stream = OpusStream::open(OpusSource::shared(shared_bytes(file)));
    ASSERT_NE(stream, nullptr);
    *decoded = decode_all(*stream);
    // 12000 frames are a quarter of a second at 48000 Hz.
    ASSERT_EQ(reference.size(), 12000u * 2);
    ASSERT_GE(decoded->size(), reference.size());
    // Mismatches are counted, so a wrong decode reports one number instead of up to 24000
    // failures.
    size_t mismatches = 0;
    for (size_t i = 0; i < reference.size(); ++i) {
        if (std::fabs((*decoded)[i] - reference[i] * 32768.0f) > 1.0f) ++mismatches;
    }
    EXPECT_EQ(mismatches, 0u);
}

TEST(OpusStream, MatchesOpusdecOnOpusencFiles) {
    std::vector<int16_t> stereo;
    expect_matches_opusdec("stereo.opus", "stereo.f32", &stereo);
}

TEST(OpusStream, MonoRecordingDecodesToStereo) {
    std::vector<int16_t> samples;
    expect_matches_opusdec("mono.opus", "mono.f32", &samples);
    size_t differing = 0;
    // Each comparison adds 0 or 1, so the sum is the number of frames whose left and right samples
    // differ.
    for (size_t i = 0; i + 1 < samples.size(); i += 2) differing += samples[i] != samples[i + 1];
    EXPECT_EQ(differing, 0u);
}

TEST(OpusStream, ResetEqualsFreshOpen) {
    const Bytes stereo = read_fixture("stereo.opus");
    const Bytes mono = read_fixture("mono.opus");
    static const Bytes embedded_mono = mono;  // stands in for static built-in data

    auto fresh = OpusStream::open(OpusSource::embedded(embedded_mono));
    ASSERT_NE(fresh, nullptr);
    const auto expected = decode_all(*fresh);

    auto pooled = OpusStream::open(OpusSource::shared(shared_bytes(stereo)));
    ASSERT_NE(pooled, nullptr);
    // Stop half-way, with decoder state and pending samples left behind.
    pooled->consume(100);
    ASSERT_TRUE(pooled->decode_next_packet());
    ASSERT_TRUE(pooled->reset(OpusSource::embedded(embedded_mono)));
    EXPECT_EQ(decode_all(*pooled), expected);

    // A refused source, then a good one again.
    EXPECT_FALSE(pooled->reset(OpusSource::shared(shared_bytes(Bytes(50, 'z')))));
    // A failed reset must leave the stream object usable for the next source.
    ASSERT_TRUE(pooled->reset(OpusSource::embedded(embedded_mono)));
    EXPECT_EQ(decode_all(*pooled), expected);
}

TEST(OpusStream, KeepsSharedSourceAlive) {
    auto bytes = shared_bytes(read_fixture("stereo.opus"));
    auto stream = OpusStream::open(OpusSource::shared(bytes));
    ASSERT_NE(stream, nullptr);
    // The weak pointer watches the bytes without owning them. After the test drops its own
    // pointer, only the stream can keep them alive.
    std::weak_ptr<const Bytes> watch = bytes;
    bytes.reset();
    EXPECT_FALSE(watch.expired());
    EXPECT_GT(decode_all(*stream).size(), 0u);
    stream.reset();
    EXPECT_TRUE(watch.expired());
}

}  // namespace
