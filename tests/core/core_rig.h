#pragma once
// A Core over stand-ins for the machine: the scripted capture library with
// one device, a sound device in memory, the built-in recordings, a mapping
// folder of the test's own and a clock the test sets.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio/embedded_samples.h"
#include "audio/instrument_bank.h"
#include "audio/instrument_params.h"
#include "audio/audio_test_util.h"
#include "audio/fake_output_device.h"
#include "capture/fake_npcap.h"
#include "core/core.h"
#include "texts/texts.h"

namespace core_test {

inline constexpr const char* TEST_DEVICE = "zv-test0";

struct RigOptions {
    bool no_library = false;
    bool no_devices = false;
    bool no_recordings = false;
    const char* mapping_text = "";  // empty: no file, so the built-in mapping
};

class CoreRig {
public:
    explicit CoreRig(const RigOptions& options = {}, const std::function<void(core::CoreEnv&)>& adjust = {}) {
        texts::set_language(texts::Language::English);
        api_ = test_support::FakeNpcap::api();
        api_.pcap_findalldevs = options.no_devices ? &no_devices : &one_device;
        npcap.on_next_ex = [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); };
        if (*options.mapping_text != 0) {
            const std::string text = options.mapping_text;
            dir.write("mapping.json", std::vector<uint8_t>(text.begin(), text.end()));
        }

        core::CoreEnv env;
        env.probe = {[] { return false; }, [] { return false; }};
        const pcap::NpcapApi* api = options.no_library ? nullptr : &api_;
        env.capture_library = [api] { return api; };
        env.adapters = [] {
            capture::AdapterFacts a;
            a.name = TEST_DEVICE;
            a.friendly_name = "Test adapter";
            a.up = a.ipv4 = a.gateway = a.physical = true;
            return std::vector<capture::AdapterFacts>{a};
        };
        env.adapter_match = capture::AdapterMatch::Exact;
        env.capture_hooks = [] {
            capture::CaptureHooks hooks = capture::CaptureHooks::system();
            hooks.game_addresses = [] { return capture::Ipv4Set{}; };
            return hooks;
        };
        env.bank = std::make_shared<audio::InstrumentBank>(
            options.no_recordings ? std::span<const audio::EmbeddedSample>{} : audio::EMBEDDED_SAMPLES,
            audio::INSTRUMENT_PARAMS, "");
        env.output_device = output;
        env.mapping_dir = dir.path();
        env.room_url = room_url;
        env.player_env.clock = [clock = clock] { return clock->load(); };
        if (adjust) adjust(env);
        core = core::Core::create(std::move(env));
    }

    // Samples the sound device was handed so far.
    size_t written() {
        auto guard = output->lock();
        return output->shared_samples.size() + output->exclusive_samples.size();
    }

    void set_now(uint64_t ms) { clock->store(ms); }

    // Before the Core, which may still use them while it goes.
    pcap::NpcapApi api_{};
    test_support::FakeNpcap npcap;
    audio_test::TempDir dir;
    std::shared_ptr<audio_test::FakeOutputDevice> output = std::make_shared<audio_test::FakeOutputDevice>();
    std::shared_ptr<std::atomic<uint64_t>> clock = std::make_shared<std::atomic<uint64_t>>(1000000);
    std::string room_url = "nowhere";
    std::shared_ptr<core::Core> core;

private:
    static int one_device(pcap::Device** out, char*) {
        static char name[] = "zv-test0";
        static char description[] = "Test adapter";
        static pcap::Device device{nullptr, name, description, nullptr, 0};
        *out = &device;
        return 0;
    }
    static int no_devices(pcap::Device** out, char*) {
        *out = nullptr;
        return 0;
    }
};

}  // namespace core_test
