#include "diagnostics/connection_modes.h"

#include "base/process_exit.h"
#include "base/text_format.h"
#include "capture/capture_session.h"
#include "capture/device_choice.h"
#include "capture/game_discovery.h"
#include "diagnostics/check_report.h"

#include <chrono>
#include <thread>

namespace selftest {

namespace {

struct IgnoringSink final : protocol::MessageSink {
    void on_message(uint16_t, std::span<const uint8_t>, uint32_t) override {}
    void on_blob(std::span<const uint8_t>, uint32_t) override {}
};

std::optional<std::string_view> argument_after_mode(std::span<const std::string> args) {
    if (args.size() < 3) return std::nullopt;
    return std::string_view(args[2]);
}

}  // namespace

std::string format_game_connections(std::string_view name, const capture::Ipv4Set& addresses) {
    std::string text = util::format("process '{}': {} remote host(s)\n", name, addresses.size());
    for (uint32_t address : addresses) text += util::format("  {}\n", capture::ipv4_text(address));
    text += util::format("filter: {}\n",
                         addresses.empty() ? std::string("(broad fallback)") : capture::build_host_filter(addresses));
    return text;
}

uint16_t parse_capture_test_port(std::optional<std::string_view> argument) {
    if (!argument) return CAPTURE_TEST_DEFAULT_PORT;
    std::string_view digits = *argument;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty()) return CAPTURE_TEST_DEFAULT_PORT;
    uint32_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return CAPTURE_TEST_DEFAULT_PORT;
        value = value * 10 + static_cast<uint32_t>(c - '0');
        if (value > 65535) return CAPTURE_TEST_DEFAULT_PORT;
    }
    return static_cast<uint16_t>(value);
}

void run_gameconns(std::span<const std::string> args) {
    const std::string name(argument_after_mode(args).value_or(sys::GAME_PROCESS_NAME));
    write_stdout(format_game_connections(name, sys::game_server_addresses(name)));
    util::fast_exit(0);
}

void run_capturetest(std::span<const std::string> args) {
    const uint16_t port = parse_capture_test_port(argument_after_mode(args));
    const auto device = capture::select_device();
    if (!device) {
        write_stdout(util::format("no adapter: {}\n", device.error()));
        util::fast_exit(1);
    }
    write_stdout(util::format("adapter: {}\n", device->label));
    auto session = capture::CaptureSession::start(device->name, port, std::make_shared<IgnoringSink>());
    if (!session) {
        write_stdout(util::format("open failed: {}\n", session.error()));
        util::fast_exit(1);
    }
    std::this_thread::sleep_for(std::chrono::seconds(CAPTURE_TEST_SECONDS));
    const uint64_t packets = session->stats()->packets.load();
    session->stop();
    write_stdout(util::format("tcp payload packets in {} s (port {}): {}\n", CAPTURE_TEST_SECONDS, port, packets));
    util::fast_exit(packets == 0 ? 1 : 0);
}

}  // namespace selftest
