#pragma once
// The game's side of the end-to-end roads on Linux, as root: two network
// namespaces joined by a veth pair (the game 10.78.0.1, its server
// 10.78.0.2), a server that plays timed game frames to the connected game,
// an ALSA configuration whose "default" writes raw samples into a file, and
// the onsets found again in what was written.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "audio/fft.h"
#include "tools/game_melody.h"
#include "tools/netns_pair.h"

namespace testtools {

// The game at 10.78.0.1, its server at 10.78.0.2.
class Namespaces : public NamespacePair {
public:
    Namespaces() : NamespacePair("zvc", "10.78.0") {}
};

// The game's server on 10.78.0.2 in `netns`. Once the game has connected it
// plays the timed frames, each at its time from the playing's start: once
// after `auto_play` has passed, if given, and once more for every play().
// The moment each frame went out is kept.
class NoteServer {
public:
    using Clock = std::chrono::steady_clock;

    NoteServer(const std::string& netns, std::vector<TimedFrame> frames,
               std::optional<std::chrono::milliseconds> auto_play)
        : frames_(std::move(frames)), auto_play_(auto_play) {
        std::thread([&] {
            const int ns = open(("/run/netns/" + netns).c_str(), O_RDONLY | O_CLOEXEC);
            if (ns < 0 || setns(ns, CLONE_NEWNET) != 0) return;
            close(ns);
            listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            inet_pton(AF_INET, "10.78.0.2", &addr.sin_addr);
            if (bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listener_, 4) != 0) {
                return;
            }
            socklen_t length = sizeof addr;
            getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &length);
            port_ = ntohs(addr.sin_port);
        }).join();
        if (port_ != 0) sender_ = std::thread([this] { serve(); });
    }
    ~NoteServer() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        if (sender_.joinable()) sender_.join();
        if (listener_ >= 0) close(listener_);
    }
    NoteServer(const NoteServer&) = delete;
    NoteServer& operator=(const NoteServer&) = delete;

    uint16_t port() const { return port_; }

    void play() {
        {
            std::lock_guard lock(mutex_);
            ++requested_;
        }
        wake_.notify_all();
    }

    // Waits until every playing asked for so far has been sent.
    bool wait_played(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return wake_.wait_for(lock, limit, [this] { return played_ == requested_ && !stop_; });
    }

    // The send times of each finished playing's frames.
    std::vector<std::vector<Clock::time_point>> sent() const {
        std::lock_guard lock(mutex_);
        return sent_;
    }

private:
    void serve() {
        int client = -1;
        while (!stopping() && client < 0) {
            pollfd waiting{listener_, POLLIN, 0};
            if (poll(&waiting, 1, 50) == 1) client = accept(listener_, nullptr, nullptr);
        }
        if (client < 0) return;
        const int one = 1;
        setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (auto_play_) {
            std::unique_lock lock(mutex_);
            if (!wake_.wait_for(lock, *auto_play_, [this] { return stop_; })) ++requested_;
        }
        for (;;) {
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return stop_ || played_ < requested_; });
                if (stop_) break;
            }
            std::vector<Clock::time_point> times;
            const auto start = Clock::now();
            for (const TimedFrame& frame : frames_) {
                std::this_thread::sleep_until(start + std::chrono::milliseconds(frame.at_ms));
                if (stopping()) break;
                times.push_back(Clock::now());
                if (send(client, frame.bytes.data(), frame.bytes.size(), MSG_NOSIGNAL) < 0) break;
            }
            {
                std::lock_guard lock(mutex_);
                sent_.push_back(std::move(times));
                ++played_;
            }
            wake_.notify_all();
        }
        close(client);
    }

    bool stopping() {
        std::lock_guard lock(mutex_);
        return stop_;
    }

    std::vector<TimedFrame> frames_;
    std::optional<std::chrono::milliseconds> auto_play_;
    int listener_ = -1;
    uint16_t port_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    size_t requested_ = 0;
    size_t played_ = 0;
    std::vector<std::vector<Clock::time_point>> sent_;
    std::thread sender_;
};

// A folder of its own under /tmp, removed with everything in it.
class RoadFolder {
public:
    explicit RoadFolder(const std::string& prefix) : path_("/tmp/" + prefix + random_suffix()) {
        std::filesystem::create_directories(path_);
    }
    ~RoadFolder() { std::filesystem::remove_all(path_); }
    RoadFolder(const RoadFolder&) = delete;
    RoadFolder& operator=(const RoadFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// An ALSA configuration (for ALSA_CONFIG_PATH) whose "default" device writes
// what it plays as raw samples to `raw`, played out in real time by a null
// device. Returns the configuration's path.
inline std::filesystem::path write_alsa_file_config(const std::filesystem::path& folder,
                                                    const std::filesystem::path& raw) {
    const std::filesystem::path conf = folder / "asound.conf";
    std::ofstream out(conf);
    out << "pcm.!default {\n  type file\n  slave.pcm \"null\"\n  file \"" << raw.string()
        << "\"\n  format \"raw\"\n}\npcm.null { type null }\n";
    return conf;
}

inline constexpr size_t ROAD_RATE = 48000;  // stereo 32-bit float frames per second

inline std::vector<float> read_floats(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<float> out(bytes.size() / sizeof(float));
    std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
    return out;
}

inline float peak(const std::vector<float>& samples, size_t from, size_t to) {
    float p = 0;
    for (size_t i = from; i < std::min(to, samples.size()); ++i) p = std::max(p, std::fabs(samples[i]));
    return p;
}

// Where notes begin in interleaved stereo at ROAD_RATE, in seconds: the
// peaks of the spectral flux (what the log spectrum in 512-frame windows
// gained over the window 6 ms before, summed over the bins up to 15 kHz). A
// new note brings energy into bins of its own at once; a sounding note's
// decay and release only take energy away, so overlapping notes still stand
// apart. Peaks below 30% of the highest, or closer than 120 ms to the one
// before, do not count. Each onset is the centre of its peak's window, the
// same offset from the true start for every note, so gaps keep their length.
inline std::vector<double> find_onsets(const std::vector<float>& samples) {
    using audio::reverb::Complex;
    using audio::reverb::FFT_SIZE;
    constexpr size_t HOP = 96, BACK = 3, APART = 60, TOP_BIN = 160;
    const size_t frames = samples.size() / 2;
    std::vector<float> window(FFT_SIZE);
    for (size_t i = 0; i < FFT_SIZE; ++i)
        window[i] = 0.5f - 0.5f * static_cast<float>(std::cos(2 * std::numbers::pi * static_cast<double>(i) / FFT_SIZE));
    std::vector<std::vector<float>> spectra;
    std::vector<Complex> buffer(FFT_SIZE);
    for (size_t at = 0; at + FFT_SIZE <= frames; at += HOP) {
        for (size_t i = 0; i < FFT_SIZE; ++i)
            buffer[i] = {(samples[2 * (at + i)] + samples[2 * (at + i) + 1]) * window[i], 0.0f};
        audio::reverb::fft512(std::span<Complex, FFT_SIZE>(buffer.data(), FFT_SIZE),
                              audio::reverb::FftDirection::Forward);
        std::vector<float> spectrum(TOP_BIN);
        for (size_t k = 1; k < TOP_BIN; ++k)
            spectrum[k] = std::log1p(100.0f * std::hypot(buffer[k].re, buffer[k].im));
        spectra.push_back(std::move(spectrum));
    }
    std::vector<float> flux(spectra.size(), 0.0f);
    for (size_t t = BACK; t < spectra.size(); ++t) {
        for (size_t k = 1; k < TOP_BIN; ++k) flux[t] += std::max(0.0f, spectra[t][k] - spectra[t - BACK][k]);
    }
    const float highest = flux.empty() ? 0.0f : *std::max_element(flux.begin(), flux.end());
    std::vector<double> onsets;
    std::optional<size_t> last;
    for (size_t t = 1; t + 1 < flux.size(); ++t) {
        const bool peak = flux[t] >= flux[t - 1] && flux[t] >= flux[t + 1];
        if (!peak || flux[t] < 0.3f * highest || highest <= 0 || (last && t - *last < APART)) continue;
        onsets.push_back(static_cast<double>(t * HOP + FFT_SIZE / 2) / ROAD_RATE);
        last = t;
    }
    return onsets;
}

// How fast the written sound's clock ran against the sender's: the slope of
// the least-squares line through (sent, heard) times, both in seconds.
inline double clock_rate(const std::vector<double>& sent, const std::vector<double>& heard) {
    const size_t n = std::min(sent.size(), heard.size());
    if (n < 2) return 1.0;
    double mean_sent = 0, mean_heard = 0;
    for (size_t i = 0; i < n; ++i) {
        mean_sent += sent[i] / static_cast<double>(n);
        mean_heard += heard[i] / static_cast<double>(n);
    }
    double cross = 0, square = 0;
    for (size_t i = 0; i < n; ++i) {
        cross += (sent[i] - mean_sent) * (heard[i] - mean_heard);
        square += (sent[i] - mean_sent) * (sent[i] - mean_sent);
    }
    return square > 0 ? cross / square : 1.0;
}

// The presses' send times in seconds from the first.
inline std::vector<double> press_times(const std::vector<TimedFrame>& frames,
                                       const std::vector<NoteServer::Clock::time_point>& sent) {
    std::vector<double> times;
    for (size_t i = 0; i < frames.size() && i < sent.size(); ++i) {
        if (frames[i].press) times.push_back(std::chrono::duration<double>(sent[i] - sent[0]).count());
    }
    return times;
}

// The heard onsets against the presses sent: the same count, and every gap
// between successive onsets, measured on the sound's own clock (`rate`),
// within `tolerance_ms` of the gap between their presses. Empty when all
// holds, else what did not.
inline std::string onsets_follow(const std::vector<double>& sent, const std::vector<double>& heard, double rate,
                                 double tolerance_ms) {
    if (sent.size() != heard.size()) {
        return "heard " + std::to_string(heard.size()) + " onsets for " + std::to_string(sent.size()) + " presses";
    }
    std::string faults;
    for (size_t i = 1; i < sent.size(); ++i) {
        const double sent_gap = (sent[i] - sent[i - 1]) * 1000;
        const double heard_gap = (heard[i] - heard[i - 1]) * 1000 / rate;
        if (std::fabs(heard_gap - sent_gap) > tolerance_ms) {
            faults += "note " + std::to_string(i + 1) + ": sent " + std::to_string(sent_gap) + " ms after the one before, heard " +
                      std::to_string(heard_gap) + " ms after\n";
        }
    }
    return faults;
}

}  // namespace testtools
