// The built-in data: the recordings table, the streams' shape as the Ogg reader
// and the decoder rely on it, and the reverb impulse's header.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "audio/embedded_samples.h"
#include "audio/hall_impulse.h"
#include "audio/instrument_params.h"

namespace {

using Bytes = std::span<const uint8_t>;

// Little-endian. The caller must make sure at + 1 lies inside the span, since span indexing is
// unchecked. Bytes 0x38 0x01 give 0x0138, which is 312.
uint16_t u16(Bytes b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }

// The upper half is widened before the shift because a uint16_t promotes to int, where a value of
// 0x8000 or more shifted by 16 would reach the sign bit.
uint32_t u32(Bytes b, size_t at) { return u16(b, at) | static_cast<uint32_t>(u16(b, at + 2)) << 16; }

uint64_t u64(Bytes b, size_t at) { return u32(b, at) | static_cast<uint64_t>(u32(b, at + 4)) << 32; }

// The size is compared first, so memcmp cannot read past the end of a short span.
bool starts_with(Bytes b, std::string_view magic) {
    return b.size() >= magic.size() && std::memcmp(b.data(), magic.data(), magic.size()) == 0;
}

// Changes ASCII letters only, whatever the locale. The order test needs it because 'K' sorts
// before 'a' by byte value, which would put Kalimba ahead of acousticBass.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// --- the recordings table --------------------------------------------------

const std::vector<uint64_t> WHITE_48_72 = {48, 50, 52, 53, 55, 57, 59, 60, 62, 64, 65, 67, 69, 71, 72};
const std::vector<uint64_t> WHITE_60_72 = {60, 62, 64, 65, 67, 69, 71, 72};
const std::vector<uint64_t> WHITE_48_60 = {48, 50, 52, 53, 55, 57, 59, 60};

// Both ends are included: every(60, 67) gives 8 notes and every(48, 84) gives 37.
std::vector<uint64_t> every(uint64_t first, uint64_t last) {
    std::vector<uint64_t> notes;
    for (uint64_t n = first; n <= last; ++n) notes.push_back(n);
    return notes;
}

// One instrument's run of consecutive rows. The notes must be listed in table order, because the
// tests walk groups and rows in step. The two lengths are inclusive bounds for every recording of
// the group.
struct Group {
    std::string_view name;
    std::vector<uint64_t> notes;
    double shortest_seconds;
    double longest_seconds;
};

const std::vector<Group>& expected_groups() {
    static const std::vector<Group> groups = {
        {"acousticBass", WHITE_48_72, 1.6, 1.6},
        {"bagpipes", WHITE_48_72, 4.0, 4.0},
        {"cajon", every(60, 67), 0.95, 0.95},
        {"cello", WHITE_48_72, 4.71, 4.71},
        {"concertina", WHITE_48_72, 2.6, 2.6},
        {"conchShells", WHITE_60_72, 4.57, 4.57},
        {"congaBongos", every(60, 67), 0.6, 0.6},
        {"hang", WHITE_48_72, 3.96, 4.0},
        {"harp", every(48, 84), 2.63, 2.79},
        {"Kalimba", WHITE_48_72, 4.8, 4.8},
        {"lunghe", WHITE_48_72, 1.98, 2.1},
        {"lyre", WHITE_48_72, 3.43, 3.43},
        {"ocarina", WHITE_48_72, 5.65, 5.65},
        {"organ", every(48, 84), 9.6, 9.6},
        {"piano", every(48, 84), 2.6, 2.6},
        {"sax", WHITE_48_72, 16.06, 16.06},
        {"sopranoRecorder", WHITE_48_72, 2.09, 2.1},
        {"violin", WHITE_48_72, 4.0, 4.0},
        {"xiao", WHITE_48_72, 2.51, 2.87},
        {"xylophone", WHITE_48_60, 2.17, 2.17},
    };
    return groups;
}

TEST(EmbeddedSamples, RowsAreGroupedByInstrumentInBankOrder) {
    const auto& groups = expected_groups();
    size_t row = 0;
    for (const Group& group : groups) {
        for (uint64_t note : group.notes) {
            // This has to be an ASSERT: the next line indexes the table, so a table that is too
            // short must stop the test here.
            ASSERT_LT(row, audio::EMBEDDED_SAMPLES.size());
            const auto& sample = audio::EMBEDDED_SAMPLES[row];
            EXPECT_EQ(sample.instrument, group.name) << "row " << row;
            EXPECT_EQ(sample.note, note) << "row " << row;
            ++row;
        }
    }
    // 13 instruments with 15 white notes make 195, three with 37 make 111, two with 8 percussion
    // notes make 16, and conchShells and xylophone add 8 each: 338 in all.
    EXPECT_EQ(row, 338u);
    EXPECT_EQ(audio::EMBEDDED_SAMPLES.size(), 338u);

    // The bank derives its indices from this order, so it must also hold for
    // the names as the table spells them.
    for (size_t i = 1; i < groups.size(); ++i) {
        // Strictly less, so two names that differ only in case would fail as well as a wrong
        // order.
        EXPECT_LT(lower(groups[i - 1].name), lower(groups[i].name));
    }
}

TEST(EmbeddedSamples, InstrumentParamsNameEachBuiltInInstrumentOnce) {
    std::set<std::string> params;
    for (const auto& p : audio::INSTRUMENT_PARAMS) {
        // insert() reports false for a name already in the set, which is how a duplicate shows;
        // the set comparison below could not reveal it.
        EXPECT_TRUE(params.insert(std::string(p.name)).second) << p.name;
        EXPECT_GT(p.gain, 0.0f) << p.name;
        EXPECT_GT(p.release_seconds, 0.0f) << p.name;
    }
    std::set<std::string> groups;
    for (const Group& g : expected_groups()) groups.insert(std::string(g.name));
    EXPECT_EQ(params, groups);

    // Set equality ignores order, so a few positions are pinned here. This table has an order of
    // its own: piano comes first, while the recordings begin with acousticBass.
    EXPECT_EQ(audio::INSTRUMENT_PARAMS[0].name, "piano");
    EXPECT_EQ(audio::INSTRUMENT_PARAMS[0].release_seconds, 2.0f);
    EXPECT_EQ(audio::INSTRUMENT_PARAMS[2].name, "Kalimba");
    EXPECT_EQ(audio::INSTRUMENT_PARAMS[2].gain, 3.6f);
    EXPECT_EQ(audio::INSTRUMENT_PARAMS[19].name, "organ");
    EXPECT_EQ(audio::INSTRUMENT_PARAMS[19].release_seconds, 0.25f);
}

// --- Ogg Opus streams ------------------------------------------------------

struct OggPage {
    // Bit flags: 0x01 the page continues a packet, 0x02 first page of the stream, 0x04 last page.
    uint8_t header_type;
    // For Opus, the number of 48 kHz frames up to the end of this page, with the pre-skip
    // included.
    uint64_t granule;
    // Views into the walked data, not copies, so that data must outlive the page. A packet left
    // unfinished at the page end is not listed and shows only in last_packet_continues.
    std::vector<Bytes> packets;
    bool last_packet_continues;
};

// Cuts a stream into pages and their packets; nothing on error.
std::optional<std::vector<OggPage>> walk_pages(Bytes data, std::string& error) {
    std::vector<OggPage> pages;
    size_t at = 0;
    while (at < data.size()) {
        Bytes rest = data.subspan(at);
        // The fixed part of a page header is 27 bytes, and its last byte is the number of lacing
        // values. The length test has to come before that byte is read.
        if (rest.size() < 27 || !starts_with(rest, "OggS")) {
            error = "no page at " + std::to_string(at);
            return std::nullopt;
        }
        size_t count = rest[26];
        if (rest.size() < 27 + count) {
            error = "lacing cut off at " + std::to_string(at);
            return std::nullopt;
        }
        size_t body = 27 + count;
        size_t body_length = 0;
        for (size_t i = 0; i < count; ++i) body_length += rest[27 + i];
        if (rest.size() < body + body_length) {
            error = "body cut off at " + std::to_string(at);
            return std::nullopt;
        }
        OggPage page{rest[5], u64(rest, 6), {}, count > 0 && rest[27 + count - 1] == 255};
        size_t packet_start = body;
        size_t packet_length = 0;
        for (size_t i = 0; i < count; ++i) {
            packet_length += rest[27 + i];
            // A lacing value below 255 ends a packet, and 255 means that more follows. Values 255,
            // 45 are one packet of 300 bytes; a packet of exactly 255 bytes is written as 255, 0.
            if (rest[27 + i] < 255) {
                page.packets.push_back(rest.subspan(packet_start, packet_length));
                packet_start += packet_length;
                packet_length = 0;
            }
        }
        pages.push_back(std::move(page));
        // The next page must start right behind this body, so stray bytes between pages or after
        // the last one end in "no page at".
        at += body + body_length;
    }
    return pages;
}

// The decoder counts on one 20 ms frame per packet: TOC frame-count code 0 and
// a 20 ms configuration of SILK, hybrid or CELT.
bool is_one_20ms_frame(Bytes packet) {
    if (packet.empty()) return false;
    // The first byte holds the configuration in its top five bits, a stereo flag in bit 2 and the
    // frame-count code in the low two. 0xFC splits into configuration 31, stereo, code 0.
    unsigned config = packet[0] >> 3;
    unsigned code = packet[0] & 3;
    static constexpr unsigned CONFIGS_20MS[] = {1, 5, 9, 13, 15, 19, 23, 27, 31};
    return code == 0 && std::find(std::begin(CONFIGS_20MS), std::end(CONFIGS_20MS), config) !=
                            std::end(CONFIGS_20MS);
}

// Returns an empty text when the stream has the shape every built-in recording
// must have, else what is wrong. Fills the played length in frames.
std::string check_stream(Bytes data, uint64_t& played_frames) {
    std::string error;
    auto pages = walk_pages(data, error);
    if (!pages) return error;
    if (pages->size() < 3) return "fewer than three pages";

    for (size_t i = 0; i < pages->size(); ++i) {
        const OggPage& page = (*pages)[i];
        // Both directions are refused, an unfinished packet here and a continued one below, so
        // each listed packet is whole and can be judged on its own.
        if (page.last_packet_continues) return "a packet spans page " + std::to_string(i);
        if (page.header_type & 0x01) return "page " + std::to_string(i) + " continues a packet";
    }

    const OggPage& first = pages->front();
    if (!(first.header_type & 0x02)) return "first page lacks the stream start flag";
    if (first.packets.size() != 1) return "first page holds more than OpusHead";
    Bytes head = first.packets[0];
    // 19 bytes is the size of an OpusHead with mapping family 0. Fixing it here keeps all the
    // field reads below in range.
    if (head.size() != 19 || !starts_with(head, "OpusHead")) return "no OpusHead";
    if (head[8] != 1) return "OpusHead version " + std::to_string(head[8]);
    if (head[9] != 2) return "channels " + std::to_string(head[9]);
    if (u16(head, 10) != 312) return "pre-skip " + std::to_string(u16(head, 10));
    if (u32(head, 12) != 48000) return "input rate " + std::to_string(u32(head, 12));
    if (u16(head, 16) != 0) return "output gain " + std::to_string(u16(head, 16));
    if (head[18] != 0) return "mapping family " + std::to_string(head[18]);

    const OggPage& second = (*pages)[1];
    if (second.packets.empty() || !starts_with(second.packets[0], "OpusTags")) return "no OpusTags";

    uint64_t audio_packets = 0;
    for (size_t i = 1; i < pages->size(); ++i) {
        const auto& packets = (*pages)[i].packets;
        // Page 1 opens with OpusTags, so its audio starts at packet 1; on later pages every packet
        // is audio.
        for (size_t j = (i == 1 ? 1 : 0); j < packets.size(); ++j) {
            if (!is_one_20ms_frame(packets[j])) {
                return "packet " + std::to_string(j) + " of page " + std::to_string(i) +
                       " is not one 20 ms frame";
            }
            ++audio_packets;
        }
    }
    if (!(pages->back().header_type & 0x04)) return "last page lacks the stream end flag";
    uint64_t granule = pages->back().granule;
    // A 20 ms packet is 960 frames at 48 kHz, and the end granule may stop short of the last
    // packet's end to trim it. For 0.6 s it is 28800 + 312 = 29112, which takes 31 packets (29760
    // frames). The lower bound keeps the subtraction below from wrapping around.
    if (granule < 312 || granule > audio_packets * 960) return "end granule out of range";
    played_frames = granule - 312;
    return {};
}

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return {};
    // The file was opened at its end, so the position is its size. A file that can't be opened or
    // fully read gives an empty vector, which the callers notice as a size mismatch.
    std::vector<uint8_t> bytes(static_cast<size_t>(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!in) return {};
    return bytes;
}

// tests/fixtures -> the repository's assets/ (lexically: the fixtures folder
// need not exist).
const std::string ASSETS =
    (std::filesystem::path(ZELVIN_TEST_FIXTURES).parent_path().parent_path() / "assets").string();

TEST(EmbeddedSamples, EveryRecordingIsAnOpusStreamOfItsTableLength) {
    size_t row = 0;
    size_t total = 0;
    for (const Group& group : expected_groups()) {
        for (size_t n = 0; n < group.notes.size(); ++n, ++row) {
            ASSERT_LT(row, audio::EMBEDDED_SAMPLES.size());
            const auto& sample = audio::EMBEDDED_SAMPLES[row];
            std::string where = std::string(sample.instrument) + " " + std::to_string(sample.note);
            uint64_t frames = 0;
            // On an error frames stays 0, so the length check below fails along with the error
            // text.
            std::string error = check_stream(sample.bytes, frames);
            EXPECT_EQ(error, "") << where;
            // Lengths are whole frames of the seconds in the table.
            double seconds = static_cast<double>(frames) / 48000.0;
            // The tolerance of 1e-4 s is just under five frames at 48 kHz.
            EXPECT_GE(seconds, group.shortest_seconds - 1e-4) << where;
            EXPECT_LE(seconds, group.longest_seconds + 1e-4) << where;
            total += sample.bytes.size();
        }
    }
    std::printf("built-in recordings: %zu bytes\n", total);
    RecordProperty("embedded_sample_bytes", std::to_string(total));
    EXPECT_GT(total, 13'500'000u);
    EXPECT_LT(total, 16'000'000u);
}

TEST(EmbeddedSamples, EmbeddedBytesAreTheAssetFiles) {
    for (const auto& sample : audio::EMBEDDED_SAMPLES) {
        // The path uses the table's own spelling, so folder names must match its case, as in
        // samples/Kalimba/48.opus.
        std::string path = ASSETS + "/samples/" + std::string(sample.instrument) + "/" +
                           std::to_string(sample.note) + ".opus";
        std::vector<uint8_t> file = read_file(path);
        // Must stop the test on a mismatch, because the std::equal below takes its length from the
        // file alone and would run past shorter embedded data.
        ASSERT_EQ(file.size(), sample.bytes.size()) << path;
        EXPECT_TRUE(std::equal(file.begin(), file.end(), sample.bytes.begin())) << path;
    }
    std::vector<uint8_t> impulse = read_file(ASSETS + "/reverb/hall.wav");
    Bytes embedded = audio::hall_impulse_bytes();
    ASSERT_EQ(impulse.size(), embedded.size());
    EXPECT_TRUE(std::equal(impulse.begin(), impulse.end(), embedded.begin()));
}

// The walker itself, on streams with known faults, so that a passing run above
// means something.
TEST(EmbeddedSamples, StreamCheckRejectsBrokenStreams) {
    Bytes good = audio::EMBEDDED_SAMPLES[0].bytes;
    uint64_t frames = 0;
    ASSERT_EQ(check_stream(good, frames), "");

    struct Case {
        const char* name;
        size_t offset_in_head;  // byte of the OpusHead packet to change
        uint8_t value;
        const char* error_start;
    };
    const Case cases[] = {
        {"version", 8, 2, "OpusHead version"},
        {"mono", 9, 1, "channels"},
        {"pre-skip", 10, 0, "pre-skip"},
        {"rate", 13, 0, "input rate"},
        {"gain", 16, 1, "output gain"},
        {"family", 18, 1, "mapping family"},
    };
    // The single lacing value sits at byte 27, so the OpusHead packet begins at 28.
    size_t head_at = 28;  // first page: 27-byte header, one lacing value
    for (const Case& c : cases) {
        std::vector<uint8_t> copy(good.begin(), good.end());
        // Page checksums go stale here, but the walker does not look at them, so the changed field
        // is what gets reported. Zeroing byte 13 turns 48000 (0xBB80) into 128, and zeroing byte
        // 10 turns a pre-skip of 312 into 256.
        copy[head_at + c.offset_in_head] = c.value;
        // rfind with position 0 can match only at the start, which makes it a prefix test.
        EXPECT_EQ(check_stream(copy, frames).rfind(c.error_start, 0), 0u) << c.name;
    }

    // A lacing value of 255 at the end of the first page: OpusHead would run
    // into the next page.
    std::vector<uint8_t> spanning(good.begin(), good.end());
    spanning[27] = 255;
    // The enlarged lacing value makes the first page swallow bytes of what follows, so which error
    // comes first depends on the data; the test asks only that there is one.
    EXPECT_NE(check_stream(spanning, frames), "");

    std::vector<uint8_t> cut(good.begin(), good.end() - 1);
    EXPECT_EQ(check_stream(cut, frames).rfind("body cut off", 0), 0u);
}

// --- reverb impulse --------------------------------------------------------

TEST(EmbeddedSamples, HallImpulseHasTheReverbFileFormat) {
    Bytes wav = audio::hall_impulse_bytes();
    constexpr uint32_t FRAMES = 246102;
    // RIFF header 12, fmt chunk header 8 and body 18, data chunk header 8: samples start at byte
    // 46. Each frame is two 4-byte floats.
    ASSERT_EQ(wav.size(), 12u + 8 + 18 + 8 + FRAMES * 8u);
    EXPECT_TRUE(starts_with(wav, "RIFF"));
    EXPECT_EQ(u32(wav, 4), wav.size() - 8);
    EXPECT_TRUE(starts_with(wav.subspan(8), "WAVE"));
    EXPECT_TRUE(starts_with(wav.subspan(12), "fmt "));
    EXPECT_EQ(u32(wav, 16), 18u);
    EXPECT_EQ(u16(wav, 20), 3u);           // IEEE float
    EXPECT_EQ(u16(wav, 22), 2u);           // channels
    EXPECT_EQ(u32(wav, 24), 44100u);       // rate
    EXPECT_EQ(u32(wav, 28), 44100u * 8);   // bytes per second
    EXPECT_EQ(u16(wav, 32), 8u);           // block align
    EXPECT_EQ(u16(wav, 34), 32u);          // bits
    EXPECT_EQ(u16(wav, 36), 0u);           // no extension
    EXPECT_TRUE(starts_with(wav.subspan(38), "data"));
    EXPECT_EQ(u32(wav, 42), FRAMES * 8u);

    // A usable response: finite, within full scale, not silent, and decaying.
    float peak = 0.0f;
    double head_energy = 0.0;
    double tail_energy = 0.0;
    for (uint32_t i = 0; i < FRAMES * 2; ++i) {
        uint32_t bits = u32(wav, 46 + i * 4u);
        float v;
        std::memcpy(&v, &bits, sizeof v);
        // Checked before the peak is updated, because std::max(peak, NaN) returns peak and would
        // hide the NaN.
        ASSERT_TRUE(std::isfinite(v)) << "sample " << i;
        peak = std::max(peak, std::fabs(v));
        // Samples are interleaved, so 44100 * 2 values are one second of both channels. The first
        // second is compared with the last.
        if (i < 44100 * 2) head_energy += static_cast<double>(v) * v;
        if (i >= FRAMES * 2 - 44100 * 2) tail_energy += static_cast<double>(v) * v;
    }
    EXPECT_GT(peak, 0.5f);
    EXPECT_LE(peak, 1.0f);
    // An energy ratio of 1e-6 means the last second lies more than 60 dB below the first.
    EXPECT_LT(tail_energy, head_energy * 1e-6);
}

}  // namespace
