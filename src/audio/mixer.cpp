/*
 * Adds the voices up into one stereo buffer. Mixer::render clears the output, mixes each voice
 * frame by frame while collecting reverb sends, runs the convolver over those, and last applies
 * the master volume and the limit. A voice reads from PCM in memory or from a ring, and two small
 * readers with the same next() and finish() let mix_frames serve both. Gain, fade and filter state
 * stay in the Voice, so they carry on from one buffer to the next.
 */
#include "audio/mixer.h"

#include <algorithm>
#include <cmath>

#include "audio/instrument_bank.h"

namespace audio {

std::atomic<float> REVERB_LEVEL{0.4f};
std::atomic<uint64_t> UNDERRUN_COUNT{0};

namespace {

// Scales 16-bit samples so that -32768 becomes -1.0.
constexpr float SAMPLE_SCALE = 1.0f / 32768.0f;
constexpr float WET_SCALE = 0.5f;

struct Frame {
    float left;
    float right;
};

// Underrun delivers a frame of silence and keeps the voice alive; Ended delivers none and gets the
// voice removed.
enum class Fetch { Played, Underrun, Ended };

// Reads a PCM source frame by frame.
struct PcmReader {
    const std::vector<int16_t>& samples;
    uint64_t& position;

    Fetch next(Frame& frame) {
        // The size is tested first because size() - 2 would wrap on a shorter vector. With 5
        // samples, positions 0 and 2 play and position 4 ends, dropping the lone last sample.
        if (samples.size() < 2 || position > samples.size() - 2) return Fetch::Ended;
        frame = {static_cast<float>(samples[position]), static_cast<float>(samples[position + 1])};
        position += 2;
        return Fetch::Played;
    }
    void finish() {}
};

// Reads a ring for one buffer: the writer's count is loaded again only when
// the cached one is used up, and `read` is published once, after the last
// sample taken.
struct RingReader {
    explicit RingReader(VoiceRing& r)
        : ring(r), read(r.read.load(std::memory_order_relaxed)), write(r.write.load(std::memory_order_acquire)) {}

    Fetch next(Frame& frame) {
        if (read == write) {
            write = ring.write.load(std::memory_order_acquire);
            if (read == write) {
                if (!ring.finished.load(std::memory_order_acquire)) {
                    frame = {0.0f, 0.0f};
                    return Fetch::Underrun;
                }
                // The writer stores its last samples before it sets finished.
                write = ring.write.load(std::memory_order_acquire);
                if (read == write) return Fetch::Ended;
            }
        }
        // read runs on without wrapping and only the index is reduced, so read == write means an
        // empty ring, not a full one.
        frame = {static_cast<float>(ring.samples[read % VoiceRing::CAPACITY]),
                 static_cast<float>(ring.samples[(read + 1) % VoiceRing::CAPACITY])};
        read += 2;
        return Fetch::Played;
    }
    // Release order keeps the sample reads ahead of this store, so a writer that sees the new
    // count cannot overwrite a sample still being read.
    void finish() { ring.read.store(read, std::memory_order_release); }

    VoiceRing& ring;
    uint64_t read;
    uint64_t write;
};

// Player 0 and players without an entry count as 1, and an index of 64 or above skips the volume
// array instead of reading past it.
float voice_factor(const Mixer& mixer, const Voice& voice) {
    float factor = 1.0f;
    if (voice.player != 0) {
        const auto found = mixer.player_gains.find(voice.player);
        if (found != mixer.player_gains.end()) factor = found->second;
    }
    if (voice.instrument < VOLUME_SLOTS) factor *= INSTRUMENT_VOLUMES[voice.instrument].load(std::memory_order_relaxed);
    return factor;
}

// Mixes one voice into the buffer; false when it has ended.
template <class Reader>
bool mix_frames(Voice& voice, Reader& reader, float factor, std::span<float> out, std::span<float> sends,
                uint64_t& underruns) {
    const size_t frames = out.size() / 2;
    const float c = voice.lowpass_coef;
    const bool sending = voice.reverb_send > 0.0f;
    for (size_t f = 0; f < frames; ++f) {
        float g = voice.gain;
        if (voice.releasing) {
            // Linear fade: with fade_start 0.8 and fade_length 480, the gain is 0.8 at 480 frames
            // remaining and 0.4 at 240. fade_length must be above 0, as 0 / 0 would give NaN.
            g = voice.fade_remaining / voice.fade_length * voice.fade_start;
            voice.gain = g;
            // Counts down on underruns too, so a voice whose ring has run dry still fades out on
            // time.
            voice.fade_remaining -= 1.0f;
        }
        Frame in{};
        const Fetch fetched = reader.next(in);
        if (fetched == Fetch::Ended) return false;
        if (fetched == Fetch::Underrun) ++underruns;
        if (c > 0.0f) {
            // One-pole lowpass: from 0 with c = 0.25, a steady input of 1000 gives 250, then
            // 437.5.
            voice.lowpass_left += (in.left - voice.lowpass_left) * c;
            voice.lowpass_right += (in.right - voice.lowpass_right) * c;
            in = {voice.lowpass_left, voice.lowpass_right};
        }
        const float v = g * factor * SAMPLE_SCALE;
        out[2 * f] += in.left * v;
        out[2 * f + 1] += in.right * v;
        if (sending) {
            // Taken after gain and filter, so a fade lowers the reverb feed too. render sizes
            // sends whenever a voice has a positive send; otherwise it may be empty.
            sends[2 * f] += in.left * v * voice.reverb_send;
            sends[2 * f + 1] += in.right * v * voice.reverb_send;
        }
        if (voice.releasing && voice.fade_remaining <= 0.0f) return false;
    }
    return true;
}

bool mix_voice(Voice& voice, float factor, std::span<float> out, std::span<float> sends, uint64_t& underruns) {
    if (auto* pcm = std::get_if<SharedPcm>(&voice.source)) {
        PcmReader reader{**pcm, voice.position};
        return mix_frames(voice, reader, factor, out, sends, underruns);
    }
    RingReader reader(*std::get<RingHandle>(voice.source));
    const bool playing = mix_frames(voice, reader, factor, out, sends, underruns);
    // Needed for ended voices as well, and done while the voice still holds its ring.
    reader.finish();
    return playing;
}

}  // namespace

void Mixer::remove_voice(size_t index) {
    // Moving the later voices down drops this one's ring handle, which marks
    // the ring released for the "decoder" thread.
    voices.erase(voices.begin() + static_cast<std::ptrdiff_t>(index));
}

float Mixer::render(std::span<float> out, float master) {
    // Covers the odd last sample too, which frames_out leaves out: 1025 samples give used = 1024.
    std::fill(out.begin(), out.end(), 0.0f);
    const size_t used = out.size() / 2 * 2;
    const std::span<float> frames_out = out.first(used);

    const bool any_send =
        std::any_of(voices.begin(), voices.end(), [](const Voice& v) { return v.reverb_send > 0.0f; });
    // An existing convolver keeps running without senders so that the tail of earlier sends can
    // ring out.
    const bool reverb_active = any_send || convolver != nullptr;
    std::span<float> sends;
    if (reverb_active) {
        reverb_input.assign(out.size(), 0.0f);
        sends = std::span<float>(reverb_input).first(used);
    }

    uint64_t underruns = 0;
    // Runs backwards because removing voice i shifts only later ones, which are already mixed.
    for (size_t i = voices.size(); i-- > 0;) {
        Voice& voice = voices[i];
        if (!mix_voice(voice, voice_factor(*this, voice), frames_out, sends, underruns)) remove_voice(i);
    }
    if (underruns != 0) UNDERRUN_COUNT.fetch_add(underruns, std::memory_order_relaxed);

    if (reverb_active && convolver) {
        const float level = REVERB_LEVEL.load(std::memory_order_relaxed);
        const float wet = (std::isnan(level) ? 0.0f : std::clamp(level, 0.0f, 1.0f)) * WET_SCALE;
        const ReverbVerdict verdict =
            convolver->process(reverb_input, out, wet, any_send ? ReverbSends::Some : ReverbSends::None);
        if (verdict == ReverbVerdict::Release) {
            convolver.reset();
            // Swapping with an empty vector frees the memory; clear() would keep the capacity.
            std::vector<float>().swap(reverb_input);
        }
    }

    float peak = 0.0f;
    for (float& s : out) {
        float scaled = s * master;
        // Has to precede clamp, which passes NaN through; infinities are limited to +-1 there.
        if (std::isnan(scaled)) scaled = 0.0f;
        scaled = std::clamp(scaled, -1.0f, 1.0f);
        s = scaled;
        peak = std::max(peak, std::fabs(scaled));
    }
    return peak;
}

}  // namespace audio
