// Update server replies through the reply rules.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

#include "room/update_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view reply(reinterpret_cast<const char*>(data), size);
    const net::UpdateState state = net::judge_update_reply(reply, "2.2.1", "https://page.example/");
    // Only a state holding an UpdateInfo has anything to check: its url must be https and its
    // version must parse, whatever the reply contained. Other states pass as they are.
    if (const auto* info = std::get_if<net::UpdateInfo>(&state)) {
        if (!info->url.starts_with("https://")) __builtin_trap();
        if (!net::parse_version(info->version)) __builtin_trap();
    }
    (void)net::parse_version(reply.substr(0, 64));
    return 0;
}
