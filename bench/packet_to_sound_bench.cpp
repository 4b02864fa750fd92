// Packet to sound: from the moment a game packet reaches the capture library
// to the moment the mixer first mixes the voice that its note starts. The
// real capture session runs on a scripted capture library, the real player
// table on the built-in mapping, the real engine and "audio" thread on a
// device that keeps time like a sound card. Over the two-player melody of
// the end-to-end tests (CRC and zstd frames mixed), repeated:
//
//   work_*   packet handed over -> the engine has queued the voice;
//            the program's own work;
//   sound_*  packet handed over -> the first device buffer holding the
//            voice begins to render; adds the wait for the device's next
//            period, so at most one period more.
//
// Each note starts from silence: once it sounds the benchmark fades the
// players out, sends the release and waits for silent buffers, so that the
// first buffer with sound is the one that picked the next voice up. Each
// packet is handed over at a pseudo-random point of the device's period.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "audio/engine.h"
#include "audio/mixer.h"
#include "audio/output.h"
#include "base/clock.h"
#include "capture/capture_session.h"
#include "game/event_log.h"
#include "game/mapping.h"
#include "game/messages.h"
#include "game/player.h"
#include "../tests/capture/fake_npcap.h"
#include "../tests/tools/capture_writer.h"
#include "../tests/tools/game_melody.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The driver's side of the scripted library: packets handed in wait until
// the "capture" thread's next read takes them, as an immediate-mode capture
// hands a packet over as soon as it is there; with none, a read returns
// after the read time-out.
class PacketFeed {
public:
    void push(std::vector<uint8_t> packet) {
        {
            std::lock_guard lock(mutex_);
            pending_.push_back(std::move(packet));
        }
        arrived_.notify_one();
    }

    // On the capture thread, at the start of every read.
    void before_read(test_support::FakeNpcap& library) {
        std::unique_lock lock(mutex_);
        arrived_.wait_for(lock, std::chrono::milliseconds(capture::CAPTURE_READ_TIMEOUT_MS),
                          [this] { return !pending_.empty(); });
        for (auto& packet : pending_) library.reads.push_back({1, std::move(packet)});
        pending_.clear();
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<std::vector<uint8_t>> pending_;
};

// What the device saw: when the buffer that first held sound after arm()
// began to render, and how many silent buffers came in a row since.
struct DeviceLog {
    std::mutex mutex;
    std::condition_variable changed;
    bool armed = false;
    std::optional<Clock::time_point> first_sound;
    size_t silent_run = 0;
};

// A shared-mode device whose clock ticks once per buffer of `frames`, as a
// sound card's does; it plays each buffer whole at its tick.
class TimedDevice final : public audio::wasapi::OutputDevice {
public:
    TimedDevice(uint32_t frames, std::shared_ptr<DeviceLog> log) : frames_(frames), log_(std::move(log)) {}

    std::string_view backend_name() const override { return "BENCH"; }
    util::Result<std::unique_ptr<audio::wasapi::OutputStream>> open_attempt(audio::OutputMode mode,
                                                                            uint32_t) override {
        if (mode != audio::OutputMode::Shared) return util::make_error("shared only");
        return std::unique_ptr<audio::wasapi::OutputStream>(std::make_unique<Stream>(frames_, log_));
    }

private:
    class Stream final : public audio::wasapi::OutputStream {
    public:
        Stream(uint32_t frames, std::shared_ptr<DeviceLog> log)
            : frames_(frames),
              period_(std::chrono::microseconds(static_cast<int64_t>(frames) * 1000000 / 48000)),
              next_(Clock::now() + period_),
              log_(std::move(log)),
              buffer_(static_cast<size_t>(frames) * 2) {}

        uint32_t buffer_frames() const override { return frames_; }
        float latency_ms() const override { return static_cast<float>(frames_) / 48.0f; }
        uint16_t channels() const override { return 2; }
        bool exclusive() const override { return false; }

        Wait wait(uint32_t timeout_ms) override {
            if (next_ > Clock::now() + std::chrono::milliseconds(timeout_ms)) return Wait::TimedOut;
            std::this_thread::sleep_until(next_);
            next_ += period_;
            return Wait::Signalled;
        }
        util::Result<uint32_t> padding() override { return 0u; }
        util::Result<std::span<std::byte>> get_buffer(uint32_t frames) override {
            if (frames > frames_) return util::make_error("too many frames");
            render_start_ = Clock::now();
            return std::as_writable_bytes(std::span<float>(buffer_).first(static_cast<size_t>(frames) * 2));
        }
        util::Result<void> release_buffer(uint32_t frames) override {
            const auto written = std::span<const float>(buffer_).first(static_cast<size_t>(frames) * 2);
            const bool sound = std::any_of(written.begin(), written.end(), [](float v) { return v != 0.0f; });
            {
                std::lock_guard lock(log_->mutex);
                if (sound) {
                    log_->silent_run = 0;
                    if (log_->armed && !log_->first_sound) log_->first_sound = render_start_;
                } else {
                    ++log_->silent_run;
                }
            }
            log_->changed.notify_all();
            return {};
        }

    private:
        uint32_t frames_;
        Clock::duration period_;
        Clock::time_point next_;
        Clock::time_point render_start_;
        std::shared_ptr<DeviceLog> log_;
        std::vector<float> buffer_;
    };

    uint32_t frames_;
    std::shared_ptr<DeviceLog> log_;
};

// Between the player table and the engine: notes when the engine has
// queued each voice, and passes everything on unchanged.
class StampedOutput final : public player::NoteOutput {
public:
    explicit StampedOutput(std::shared_ptr<audio::AudioEngine> engine) : engine_(std::move(engine)) {}

    void note_on(std::string_view instrument, uint32_t note, float velocity, uint32_t player, player::Hold hold,
                 float reverb_send) override {
        engine_->note_on(instrument, note, velocity, player, hold, reverb_send);
        {
            std::lock_guard lock(mutex_);
            if (!queued_) queued_ = Clock::now();
        }
        changed_.notify_all();
    }
    void note_off(std::string_view instrument, uint32_t note, player::Release release, uint32_t player) override {
        engine_->note_off(instrument, note, release, player);
    }
    void stop_player(uint32_t player) override { engine_->stop_player(player); }
    void set_player_gain(uint32_t player, float gain) override { engine_->set_player_gain(player, gain); }

    void forget() {
        std::lock_guard lock(mutex_);
        queued_.reset();
    }
    std::optional<Clock::time_point> wait_queued(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, limit, [this] { return queued_.has_value(); });
        return queued_;
    }

private:
    std::shared_ptr<audio::AudioEngine> engine_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<Clock::time_point> queued_;
};

// Server to game over one connection: each payload in its own segment.
class Connection {
public:
    std::vector<uint8_t> packet(std::span<const uint8_t> payload) {
        testtools::TcpFields tcp;
        tcp.src_port = GAME_PORT;
        tcp.dst_port = 50123;
        tcp.seq = seq_;
        tcp.payload.assign(payload.begin(), payload.end());
        seq_ += static_cast<uint32_t>(payload.size());
        return testtools::ethernet_frame(testtools::ETHERTYPE_IPV4,
                                         testtools::ipv4_packet({}, testtools::tcp_segment(tcp)));
    }
    static constexpr uint16_t GAME_PORT = 7777;

private:
    uint32_t seq_ = 1000;
};

double percentile_us(std::vector<double> values, double share) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t rank = static_cast<size_t>(std::ceil(share * static_cast<double>(values.size())));
    return values[std::clamp<size_t>(rank, 1, values.size()) - 1];
}

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// range(0): the device period in frames at 48 kHz.
void BM_PacketToSound(benchmark::State& state) {
    constexpr int ROUNDS = 6;
    const auto period_frames = static_cast<uint32_t>(state.range(0));
    test_support::FakeNpcap library;
    static const pcap::NpcapApi api = test_support::FakeNpcap::api();
    auto feed = std::make_shared<PacketFeed>();
    library.on_next_ex = [feed, &library] { feed->before_read(library); };

    auto device_log = std::make_shared<DeviceLog>();
    auto engine = audio::AudioEngine::create();
    engine->set_master_volume(1.0f);
    if (!engine->start_output(audio::OutputMode::Shared, 10, std::make_shared<TimedDevice>(period_frames, device_log))) {
        state.SkipWithError("the output did not start");
        return;
    }
    auto stamped = std::make_shared<StampedOutput>(engine);
    auto mapping = std::make_shared<const player::Mapping>(player::Mapping::parse(player::Mapping::default_text()));
    auto player = player::Player::create(mapping, stamped, std::make_shared<player::EventLog>(), {});
    capture::CaptureHooks hooks;
    hooks.now_ms = [] { return util::monotonic_ms(); };
    hooks.sleep_ms = [](uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
    hooks.game_addresses = [] { return capture::Ipv4Set{}; };
    auto session = capture::CaptureSession::start(&api, "bench0", Connection::GAME_PORT,
                                                  std::make_shared<protocol::PlayerSink>(player), hooks);
    if (!session) {
        state.SkipWithError(session.error().c_str());
        return;
    }

    const std::vector<testtools::TimedFrame> frames = testtools::melody_frames(testtools::two_player_melody());
    Connection connection;
    std::vector<double> work, sound;
    const uint64_t underruns_before = audio::UNDERRUN_COUNT.load();
    std::mt19937 rng(7);
    std::uniform_int_distribution<int64_t> phase(0, static_cast<int64_t>(period_frames) * 1000000 / 48000);
    for (auto _ : state) {
        for (int round = 0; round < ROUNDS; ++round) {
            for (const testtools::TimedFrame& frame : frames) {
                std::vector<uint8_t> packet = connection.packet(frame.bytes);
                if (!frame.press) {
                    // The release, then silence before the next note.
                    feed->push(std::move(packet));
                    std::unique_lock lock(device_log->mutex);
                    if (!device_log->changed.wait_for(lock, 2s, [&] { return device_log->silent_run >= 3; })) {
                        state.SkipWithError("the sound did not end");
                        return;
                    }
                    continue;
                }
                // Packets come at any moment of the device's period, not
                // just after a buffer (which is when the wait for silence
                // returns).
                std::this_thread::sleep_for(std::chrono::microseconds(phase(rng)));
                {
                    std::lock_guard lock(device_log->mutex);
                    device_log->armed = true;
                    device_log->first_sound.reset();
                }
                stamped->forget();
                const Clock::time_point handed = Clock::now();
                feed->push(std::move(packet));
                const std::optional<Clock::time_point> queued = stamped->wait_queued(2s);
                std::optional<Clock::time_point> heard;
                {
                    std::unique_lock lock(device_log->mutex);
                    device_log->changed.wait_for(lock, 2s, [&] { return device_log->first_sound.has_value(); });
                    heard = device_log->first_sound;
                    device_log->armed = false;
                }
                if (!queued || !heard) {
                    state.SkipWithError("a note did not sound");
                    return;
                }
                work.push_back(micros(*queued - handed));
                sound.push_back(micros(*heard - handed));
                // A short fade for both players: a voice already released
                // would take its instrument's whole release time.
                for (const testtools::MelodyNote& n : testtools::two_player_melody()) stamped->stop_player(n.player);
            }
        }
    }
    session->stop();
    engine->stop_output();
    state.counters["notes"] = static_cast<double>(sound.size());
    state.counters["work_median_us"] = percentile_us(work, 0.5);
    state.counters["work_p99_us"] = percentile_us(work, 0.99);
    state.counters["sound_median_us"] = percentile_us(sound, 0.5);
    state.counters["sound_p99_us"] = percentile_us(sound, 0.99);
    state.counters["period_us"] = static_cast<double>(period_frames) * 1e6 / 48000;
    state.counters["underrun_frames"] = static_cast<double>(audio::UNDERRUN_COUNT.load() - underruns_before);
}
BENCHMARK(BM_PacketToSound)->Arg(480)->Arg(144)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
