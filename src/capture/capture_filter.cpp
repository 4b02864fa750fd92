#include "capture/capture_filter.h"

#include "capture/npcap.h"
#include "base/text_format.h"

namespace capture {

std::string ipv4_text(uint32_t address) {
    return util::format("{}.{}.{}.{}", address >> 24, (address >> 16) & 0xFF, (address >> 8) & 0xFF,
                        address & 0xFF);
}

std::string port_filter(uint16_t port) { return util::format("tcp port {}", port); }

std::string build_host_filter(const Ipv4Set& addresses) {
    std::string hosts;
    for (uint32_t address : addresses) {
        if (!hosts.empty()) hosts += " or ";
        hosts += "host " + ipv4_text(address);
    }
    return util::format("tcp and ({})", hosts);
}

std::string following_filter(const Ipv4Set& addresses) {
    return addresses.empty() ? std::string(FALLBACK_FILTER) : build_host_filter(addresses);
}

void refresh_filter(const pcap::NpcapApi& api, pcap::Handle* handle, std::string& current,
                    const Ipv4Set& addresses) {
    std::string filter = following_filter(addresses);
    if (filter == current) return;
    if (pcap::set_filter(api, handle, filter)) current = std::move(filter);
}

}  // namespace capture
