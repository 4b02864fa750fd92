#pragma once
// The capture filter: fixed to one TCP port, or following the game's server
// connections and re-evaluated while capturing.

#include "capture/npcap_api.h"

#include <cstdint>
#include <set>
#include <string>

namespace capture {

inline constexpr const char* FALLBACK_FILTER = "tcp and not port 443 and not port 80";

// IPv4 addresses with the first octet in the top byte, so that the set's
// order is the addresses' numeric order.
using Ipv4Set = std::set<uint32_t>;

std::string ipv4_text(uint32_t address);

// "tcp port {}".
std::string port_filter(uint16_t port);

// "tcp and (host a or host b ...)", the addresses in ascending order.
std::string build_host_filter(const Ipv4Set& addresses);

// The host filter of the game's servers, or the fallback while none is known.
std::string following_filter(const Ipv4Set& addresses);

// Applies the following filter when it differs from `current`; on success
// `current` becomes it. A refused filter is dropped and `current` stays, so
// the next refresh tries again.
void refresh_filter(const pcap::NpcapApi& api, pcap::Handle* handle, std::string& current,
                    const Ipv4Set& addresses);

}  // namespace capture
