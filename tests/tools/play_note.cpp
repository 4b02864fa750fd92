// A test peer: plays one held piano note through the real engine and the
// system's sound output for a while, so that a test can look at what the
// device received. Prints the output's description or its error.
//
//   zelvin_play_note [shared|exclusive] [milliseconds]

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "audio/engine.h"

int main(int argc, char** argv) {
    const std::string mode_arg = argc > 1 ? argv[1] : "shared";
    const int ms = argc > 2 ? std::stoi(argv[2]) : 600;
    const auto mode = mode_arg == "exclusive" ? audio::OutputMode::Exclusive : audio::OutputMode::Shared;
    auto engine = audio::AudioEngine::create();
    auto started = engine->start_output(mode, 10);
    if (!started) {
        std::printf("FAILED: %s\n", started.error().c_str());
        return 1;
    }
    engine->note_on("piano", 60, 1.0f, 1, audio::Hold::On, 0.0f);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    std::printf("%s\n", engine->output_info().c_str());
    engine->stop_output();
    return 0;
}
