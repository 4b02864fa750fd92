// The output test: the sound device in each mode at four latencies.

#include <chrono>
#include <thread>

#include "audio/engine.h"
#include "base/process_exit.h"
#include "base/text_format.h"
#include "diagnostics/check_report.h"
#include "diagnostics/sound_modes.h"

namespace selftest {

void run_outputtest(std::span<const std::string>) {
    for (const audio::OutputMode mode : {audio::OutputMode::Shared, audio::OutputMode::Exclusive}) {
        for (const uint32_t latency : {1u, 3u, 5u, 10u}) {
            auto engine = audio::AudioEngine::create();
            const std::string_view name = audio::output_mode_text(mode);
            auto started = engine->start_output(mode, latency);
            if (!started) {
                write_stdout(util::format("{} {:>2} ms -> FAILED: {}\n", name, latency, started.error()));
                continue;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            const std::string note = started.value() ? util::format("  ! {}", *started.value()) : std::string();
            write_stdout(util::format("{} {:>2} ms -> {}{}\n", name, latency, engine->output_info(), note));
        }
    }
    util::fast_exit(0);
}

}  // namespace selftest
