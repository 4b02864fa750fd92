// The memory test: the process's memory before and after many notes.

#include <array>
#include <chrono>
#include <thread>
#include <vector>

#include "audio/embedded_samples.h"
#include "audio/engine.h"
#include "audio/mixer.h"
#include "base/process_exit.h"
#include "base/text_format.h"
#include "diagnostics/check_report.h"
#include "diagnostics/memory_counters.h"
#include "diagnostics/sound_modes.h"

namespace selftest {

namespace {

constexpr std::array<std::string_view, 8> DENSE_INSTRUMENTS = {"piano", "cello", "violin", "harp",
                                                               "sax", "Kalimba", "ocarina", "lyre"};

struct HallStage {
    std::string_view label;
    size_t voices;
};
constexpr std::array<HallStage, 4> HALL_STAGES = {
    HallStage{"1 note", 1}, HallStage{"10 notes", 10}, HallStage{"24 notes", 24}, HallStage{"48 notes", 48}};

constexpr size_t BUFFER_SAMPLES = 960;  // 480 stereo frames, 10 ms
constexpr double MB = 1048576.0;

double mb(uint64_t bytes) { return static_cast<double>(bytes) / MB; }

void run_dense() {
    const MemoryCounters start = read_memory_counters();
    write_stdout(util::format("start: working set {:.1} MB, private {:.1} MB\n", mb(start.working_set),
                              mb(start.private_bytes)));
    auto engine = audio::AudioEngine::create();
    std::vector<float> buffer(BUFFER_SAMPLES, 0.0f);
    for (uint32_t i = 0; i < 2000; ++i) {
        if (i % 5 == 0) {
            engine->note_on(DENSE_INSTRUMENTS[i % 8], 48 + (7 * i % 25), 1.0f, (i % 6) + 1, audio::Hold::Off, 0.0f);
        }
        engine->render(buffer);
    }
    const MemoryCounters after = read_memory_counters();
    write_stdout(util::format("after 20 s of dense playing ({} voices ringing): working set {:.1} MB, private {:.1} MB\n",
                              engine->voice_count(), mb(after.working_set), mb(after.private_bytes)));
    write_stdout(util::format("embedded samples: {}\n", audio::EMBEDDED_SAMPLES.size()));
}

void run_hall() {
    auto engine = audio::AudioEngine::create();
    print_memory_line("start", *engine);
    std::vector<float> buffer(BUFFER_SAMPLES, 0.0f);
    uint32_t n = 0;
    for (const HallStage& stage : HALL_STAGES) {
        for (int step = 0; step < 200; ++step) {
            if (engine->voice_count() < stage.voices) {
                engine->note_on("piano", 48 + (7 * n % 37), static_cast<float>(n % 100) / 100.0f, 1,
                                audio::Hold::On, 1.0f);
                ++n;
            }
            engine->render(buffer);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        print_memory_line(stage.label, *engine);
    }
    write_stdout(util::format("underruns: {}\n", audio::UNDERRUN_COUNT.load()));
}

}  // namespace

void print_memory_line(std::string_view label, audio::AudioEngine& engine) {
    const MemoryCounters counters = read_memory_counters();
    write_stdout(util::format("{}: {} voices, private {:.1} MB, working set {:.1} MB\n", label, engine.voice_count(),
                              mb(counters.private_bytes), mb(counters.working_set)));
}

bool memtest_wants_hall(std::span<const std::string> args) {
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "hall") return true;
    }
    return false;
}

void run_memtest(std::span<const std::string> args) {
    if (memtest_wants_hall(args)) {
        run_hall();
    } else {
        run_dense();
    }
    util::fast_exit(0);
}

}  // namespace selftest
