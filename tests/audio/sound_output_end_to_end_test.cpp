// The real sound output with no sound card: an ALSA configuration whose
// "default" PCM is a file over the null device. On Linux the program opens
// it through ALSA itself; under Wine through WASAPI and Wine's ALSA driver,
// which read the same configuration.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tools/run_program.h"
#include "tools/test_env.h"
#include "tools/test_support.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A folder that ALSA (a Linux library, also under Wine) can name: under Wine
// it is reached through the Z: drive, which is the Linux root.
class AlsaConfig {
public:
    AlsaConfig() {
        std::random_device seed;
        unix_dir_ = "/tmp/zelvin-alsa-" + std::to_string(seed()) + "-" + std::to_string(seed());
        fs::create_directories(local(unix_dir_));
    }
    ~AlsaConfig() {
        std::error_code ignored;
        fs::remove_all(local(unix_dir_), ignored);
    }
    AlsaConfig(const AlsaConfig&) = delete;
    AlsaConfig& operator=(const AlsaConfig&) = delete;

    // "default" writes every sample it is given, in the format it is given,
    // to the output file.
    void write_file_default() {
        write("pcm.!default {\n  type file\n  slave.pcm \"null\"\n  file \"" + output_unix() +
              "\"\n  format \"raw\"\n}\npcm.null { type null }\n");
    }
    // Nothing that opens.
    void write_no_pcm() { write("pcm.null { type null }\n"); }

    std::vector<testtools::EnvSetting> env() const { return {{"ALSA_CONFIG_PATH", unix_dir_ + "/asound.conf"}}; }
    std::string output_unix() const { return unix_dir_ + "/out.raw"; }
    fs::path output() const { return local(output_unix()); }

    static fs::path local(const std::string& unix_path) { return zv_test::build_host_path(unix_path); }

private:
    void write(const std::string& text) const { test_support::write_file(local(unix_dir_ + "/asound.conf"), text); }

    std::string unix_dir_;
};

std::string backend() { return zv_test::ON_WINDOWS ? "WASAPI" : "ALSA"; }

// Wine starts a child with the Linux environment of the Wine process, not
// with the environment block it is handed, so the configuration would not
// reach the child's ALSA; scripts/windows-tests.sh runs these programs under
// Wine with the variable set instead.
#define SKIP_UNDER_WINE()                                                                                     \
    do {                                                                                                      \
        if (test_support::under_wine()) GTEST_SKIP() << "the child's ALSA configuration cannot be set here"; \
    } while (0)

std::vector<float> read_floats(const fs::path& path) {
    const std::optional<std::string> bytes = test_support::read_file(path);
    if (!bytes) return {};
    std::vector<float> samples(bytes->size() / sizeof(float));
    std::memcpy(samples.data(), bytes->data(), samples.size() * sizeof(float));
    return samples;
}

TEST(SoundOutputEndToEnd, OutputTestOpensSharedAtEveryLatency) {
    SKIP_UNDER_WINE();
    AlsaConfig config;
    config.write_file_default();
    const auto run = testtools::run_program(zv_test::zelvin_binary().string(), {"--outputtest", "--lang", "en"},
                                            config.env());
    EXPECT_EQ(run.exit_code, 0);
    const std::vector<std::string> lines = lines_of(run.out);
    ASSERT_EQ(lines.size(), 8u) << run.out;
    const std::regex shared("(Shared|Exclusive) ( 1| 3| 5|10) ms -> " + backend() +
                            " (Shared|Exclusive) · [0-9.]+ ms(  ! .+)?");
    const char* latencies[] = {" 1", " 3", " 5", "10"};
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_TRUE(std::regex_match(lines[i], shared)) << lines[i];
        EXPECT_TRUE(lines[i].starts_with(std::string(i < 4 ? "Shared " : "Exclusive ") + latencies[i % 4]))
            << lines[i];
    }
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_NE(lines[i].find(backend() + " Shared · "), std::string::npos) << lines[i];
    }
    if (!zv_test::ON_WINDOWS) {
        // No hardware device here: Exclusive falls back with the reason.
        EXPECT_EQ(lines[7], "Exclusive 10 ms -> ALSA Shared · 10 ms  ! Exclusive is unavailable (no hardware sound "
                            "device); using Shared instead");
    }
    EXPECT_TRUE(fs::exists(config.output()));
}

TEST(SoundOutputEndToEnd, NoUsablePcmFailsEveryLineAndStillSucceeds) {
    SKIP_UNDER_WINE();
    AlsaConfig config;
    config.write_no_pcm();
    const auto run = testtools::run_program(zv_test::zelvin_binary().string(), {"--outputtest", "--lang", "en"},
                                            config.env());
    EXPECT_EQ(run.exit_code, 0);
    const std::vector<std::string> lines = lines_of(run.out);
    ASSERT_EQ(lines.size(), 8u) << run.out;
    for (const std::string& line : lines) {
        EXPECT_NE(line.find(" ms -> FAILED: Cannot open the audio device: "), std::string::npos) << line;
    }
}

TEST(SoundOutputEndToEnd, PlayedNoteReachesTheDevice) {
    SKIP_UNDER_WINE();
    AlsaConfig config;
    config.write_file_default();
    const auto run = testtools::run_program(zv_test::build_host_path(ZELVIN_PLAY_NOTE).string(), {"shared", "800"},
                                            config.env());
    ASSERT_EQ(run.exit_code, 0) << run.out;
    EXPECT_EQ(run.out, backend() + " Shared · 10 ms\n");

    // 32-bit float stereo, as the stream was opened: silence first, then the
    // note, never out of range.
    const std::vector<float> samples = read_floats(config.output());
    ASSERT_GT(samples.size(), 48000u / 2) << "less than 0.25 s of audio";
    // The file device takes samples as fast as they come; the output still
    // keeps to real time rather than filling it at full speed.
    EXPECT_LT(samples.size(), 48000u * 2 * 3) << "more than 3 s of audio in 0.8 s";
    float peak = 0.0f;
    double energy = 0.0;
    for (const float s : samples) {
        ASSERT_TRUE(std::isfinite(s));
        peak = std::max(peak, std::fabs(s));
        energy += static_cast<double>(s) * s;
    }
    EXPECT_GT(peak, 0.05f);
    EXPECT_LE(peak, 1.0f);
    EXPECT_GT(std::sqrt(energy / static_cast<double>(samples.size())), 0.005);

    if (!zv_test::ON_WINDOWS) {
        // The same through a real audio tool.
        const auto stat = testtools::run_program(
            "/bin/sh", {"-c", "sox -t raw -r 48000 -e floating-point -b 32 -c 2 '" + config.output_unix() +
                                  "' -n stat 2>&1 | sed -n 's/^Maximum amplitude: *//p'"});
        ASSERT_EQ(stat.exit_code, 0);
        EXPECT_GT(std::stod(stat.out), 0.05) << stat.out;
    }
}

}  // namespace
