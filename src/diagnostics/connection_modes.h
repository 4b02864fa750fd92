#pragma once
// The game connection listing and the capture test: the game's servers with
// the capture filter built from them, and a four-second live capture on the
// chosen device that counts TCP payload packets.

#include "capture/capture_filter.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace selftest {

inline constexpr uint16_t CAPTURE_TEST_DEFAULT_PORT = 443;
inline constexpr uint32_t CAPTURE_TEST_SECONDS = 4;

// The listing's lines for the process `name` and its servers.
std::string format_game_connections(std::string_view name, const capture::Ipv4Set& addresses);

// The capture test's port: decimal, a leading "+" allowed, at most 65535;
// anything else (no argument included) is 443.
uint16_t parse_capture_test_port(std::optional<std::string_view> argument);

// The modes (arguments: the whole argument list); they end the process.
[[noreturn]] void run_gameconns(std::span<const std::string> args);
[[noreturn]] void run_capturetest(std::span<const std::string> args);

}  // namespace selftest
