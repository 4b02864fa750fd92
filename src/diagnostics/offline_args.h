#pragma once
// The command line of the offline replay: the capture file and its options.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace selftest {

inline constexpr std::string_view OFFLINE_USAGE =
    "usage: Zelvin.exe --offline <file.pcapng> [--port N] [--mapping path] [--notes]\n";

// Event lines printed without "--notes".
inline constexpr size_t OFFLINE_LISTING_LIMIT = 40;

struct OfflineOptions {
    std::string path;                         // as given
    uint16_t port = 0;                        // 0: every port
    std::optional<std::string> mapping_path;  // none: the usual mapping
    size_t listing_limit = OFFLINE_LISTING_LIMIT;
};

// The options from the whole argument list (program path, "--offline",
// file, options), or none when the usage text is due: no file argument, or
// one that begins with "--". Arguments that are no option are ignored.
std::optional<OfflineOptions> parse_offline_args(std::span<const std::string> args);

// An unsigned 16-bit decimal with an optional leading '+'; anything else,
// or a value above 65535, is 0 (no filter).
uint16_t parse_port_filter(std::string_view text);

}  // namespace selftest
