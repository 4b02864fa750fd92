// Audio benchmarks: the reverb's work per block against the block's own
// duration, and our Ogg Opus decoding against libopusfile on the same files.

#include <benchmark/benchmark.h>
#include <opusfile.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "audio/opus_stream.h"
#include "audio/reverb.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One iteration of the reverb benchmark feeds 256 frames, which last this long at 48 kHz;
// block_percent divides by it.
constexpr double BLOCK_SECONDS = 256.0 / 48000.0;

// The low byte goes first, as RIFF fields require, whatever the byte order of the host; put32 does
// the same.
void put16(Bytes& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Decaying stereo noise in a file shaped like the built-in impulse:
// 44100 Hz, 32-bit float, 246102 frames.
Bytes synthetic_impulse_wav() {
    constexpr uint32_t FRAMES = 246102;
    Bytes b;
    b.insert(b.end(), {'R', 'I', 'F', 'F'});
    // The RIFF size leaves out its own 8-byte header: 4 bytes for "WAVE", 26 for the fmt chunk (8
    // of header, 18 of body), 8 for the data chunk's header, then 8 bytes per frame. That is 38 +
    // 1968816 = 1968854, and it must follow any change to the chunks below.
    put32(b, 4 + 26 + 8 + FRAMES * 8);
    b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    // The body is the basic 16 bytes plus a 2-byte extension length, written as 0 further down.
    // Format tag 3 means IEEE float.
    put32(b, 18);
    put16(b, 3);
    put16(b, 2);
    put32(b, 44100);
    put32(b, 44100 * 8);
    // Bytes per frame: two channels of 4 bytes.
    put16(b, 8);
    put16(b, 32);
    put16(b, 0);
    b.insert(b.end(), {'d', 'a', 't', 'a'});
    put32(b, FRAMES * 8);
    // The fixed seed gives the same impulse, and so the same work, in each run.
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    for (uint32_t i = 0; i < FRAMES * 2; ++i) {
        // i / 2 is the frame index, so both channels of a frame share one envelope. It falls by a
        // factor of e every 60000 frames and ends near e^-4.1, about 0.017.
        const float value = noise(rng) * std::exp(-static_cast<float>(i / 2) / 60000.0f);
        uint32_t bits;
        std::memcpy(&bits, &value, 4);
        put32(b, bits);
    }
    return b;
}

// Feeds 256 frames per iteration in renders of `range(0)` frames: every
// iteration is all the work of one block.
void BM_ConvolverBlock(benchmark::State& state) {
    // Built on the first call and kept for the later ones, which include the other render sizes.
    // The construction stays outside the timed loop.
    static const auto impulse = [] {
        auto built = audio::ReverbImpulse::from_wav(synthetic_impulse_wav());
        return std::make_shared<const audio::ReverbImpulse>(std::move(built).value());
    }();
    // Stops the run rather than report figures for an impulse of another length.
    if (impulse->partitions() != 563) {
        state.SkipWithError("synthetic impulse does not have 563 partitions");
        return;
    }
    const size_t render = static_cast<size_t>(state.range(0));
    audio::Convolver convolver(impulse);
    std::mt19937 rng(2);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    std::vector<float> input(512), out(512);
    for (auto& v : input) v = noise(rng);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // The render size has to divide 256 and not exceed it. With 64 there are four calls of 128
        // floats each; a size of 100 would make three calls and feed 300 frames, while
        // block_percent would still assume 256.
        for (size_t fed = 0; fed < 256; fed += render) {
            // All 512 floats are cleared even when the call uses fewer, and the time this takes is
            // part of the result.
            std::fill(out.begin(), out.end(), 0.0f);
            convolver.process(std::span(input).first(2 * render), std::span(out).first(2 * render), 0.2f,
                              audio::ReverbSends::Some);
        }
        benchmark::DoNotOptimize(out.data());
    }
    // Covers the whole loop, so dividing by the iterations gives the mean time per block: 53.3
    // microseconds would come out as 1 percent.
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    // Time per block as a percentage of the block's duration (5.33 ms).
    state.counters["block_percent"] =
        elapsed.count() / static_cast<double>(state.iterations()) / BLOCK_SECONDS * 100.0;
}
BENCHMARK(BM_ConvolverBlock)->Arg(256)->Arg(128)->Arg(64)->Unit(benchmark::kMicrosecond);

// ---------------------------------------------------------------------------

std::vector<Bytes> load_opus_files() {
    std::vector<Bytes> files;
    auto collect = [&](const std::filesystem::path& dir) {
        // With the error_code overload a missing folder yields false instead of an exception, and
        // the caller can try the next one.
        std::error_code error;
        if (!std::filesystem::is_directory(dir, error)) return;
        std::vector<std::filesystem::path> paths;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir, error)) {
            if (entry.is_regular_file() && entry.path().extension() == ".opus") paths.push_back(entry.path());
        }
        // Directory iteration has no defined order; sorting keeps the decoding order the same
        // between runs.
        std::sort(paths.begin(), paths.end());
        for (const auto& path : paths) {
            std::ifstream in(path, std::ios::binary);
            files.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    };
    collect(std::filesystem::path(ZELVIN_SOURCE_DIR) / "assets" / "samples");
    // The fixtures are read only if the samples folder gave no file, so the two sets are never
    // mixed.
    if (files.empty()) collect(std::filesystem::path(ZELVIN_SOURCE_DIR) / "tests" / "fixtures" / "opus");
    return files;
}

// Loads the files into memory once, before any timing, so disk reads stay out of the results and
// both decoders work on the same bytes. The vector lives until the program ends, so pointers into
// it stay valid.
const std::vector<Bytes>& opus_files() {
    static const std::vector<Bytes> files = load_opus_files();
    return files;
}

// Expects the frames of a single pass over the files, not the sum over all iterations; the rate
// below multiplies by the iterations itself. For example, 480000 frames are 10 s of audio, and 10
// iterations in 2 s give 50 times real time.
void report(benchmark::State& state, uint64_t frames) {
    state.counters["files"] = static_cast<double>(opus_files().size());
    state.counters["frames"] = static_cast<double>(frames);
    state.counters["audio_x_realtime"] = benchmark::Counter(
        static_cast<double>(frames) / 48000.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Both decoders hand their samples to the same growing buffer, the way a
// consumer of the decoded audio would.
void BM_DecodeOpusStream(benchmark::State& state) {
    const auto& files = opus_files();
    if (files.empty()) {
        state.SkipWithError("no Ogg Opus files");
        return;
    }
    std::vector<int16_t> pcm;
    uint64_t frames = 0;
    for (auto _ : state) {
        frames = 0;
        for (const auto& file : files) {
            // Clearing keeps the capacity, so after the longest file has been decoded once the
            // buffer no longer reallocates.
            pcm.clear();
            auto stream = audio::OpusStream::open(audio::OpusSource::embedded(file));
            if (!stream) continue;
            // Pending samples are taken before the first decode call, so any that exist right
            // after opening are not lost. Each round copies them out before consume releases them.
            do {
                const auto pending = stream->pending();
                pcm.insert(pcm.end(), pending.begin(), pending.end());
                stream->consume(pending.size());
            } while (stream->decode_next_packet());
            frames += pcm.size() / 2;
            benchmark::DoNotOptimize(pcm.data());
        }
    }
    report(state, frames);
}
BENCHMARK(BM_DecodeOpusStream)->Unit(benchmark::kMillisecond);

void BM_DecodeOpusfileReadStereo(benchmark::State& state) {
    const auto& files = opus_files();
    if (files.empty()) {
        state.SkipWithError("no Ogg Opus files");
        return;
    }
    std::vector<int16_t> pcm;
    // Room for 5760 stereo frames, 120 ms at 48 kHz, which is the longest Opus packet.
    std::vector<int16_t> chunk(11520);
    uint64_t frames = 0;
    for (auto _ : state) {
        frames = 0;
        for (const auto& file : files) {
            pcm.clear();
            int error = 0;
            OggOpusFile* of = op_open_memory(file.data(), file.size(), &error);
            if (of == nullptr) continue;
            for (;;) {
                // The size passed in counts single int16 values over both channels, while the
                // result counts frames; hence the 2 * n below. Zero is the end of the file and a
                // negative value an error, and both end the loop with what was decoded so far.
                const int n = op_read_stereo(of, chunk.data(), static_cast<int>(chunk.size()));
                if (n <= 0) break;
                pcm.insert(pcm.end(), chunk.begin(), chunk.begin() + 2 * n);
            }
            op_free(of);
            frames += pcm.size() / 2;
            benchmark::DoNotOptimize(pcm.data());
        }
    }
    report(state, frames);
}
BENCHMARK(BM_DecodeOpusfileReadStereo)->Unit(benchmark::kMillisecond);

}  // namespace
