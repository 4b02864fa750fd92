#include "diagnostics/offline_args.h"

#include <limits>

namespace selftest {

uint16_t parse_port_filter(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return 0;
    uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return 0;
        value = value * 10 + static_cast<uint32_t>(c - '0');
        if (value > std::numeric_limits<uint16_t>::max()) return 0;
    }
    return static_cast<uint16_t>(value);
}

std::optional<OfflineOptions> parse_offline_args(std::span<const std::string> args) {
    if (args.size() < 3 || args[2].starts_with("--")) return std::nullopt;
    OfflineOptions options;
    options.path = args[2];
    for (size_t i = 3; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const bool has_value = i + 1 < args.size();
        if (arg == "--port") {
            options.port = has_value ? parse_port_filter(args[++i]) : 0;
        } else if (arg == "--mapping") {
            if (has_value) {
                options.mapping_path = args[++i];
            } else {
                options.mapping_path.reset();
            }
        } else if (arg == "--notes") {
            options.listing_limit = std::numeric_limits<size_t>::max();
        }
    }
    return options;
}

}  // namespace selftest
