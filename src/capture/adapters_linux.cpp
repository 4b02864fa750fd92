#include "capture/device_choice.h"

#include "capture/proc_net.h"

#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace capture {

namespace {

constexpr int ARPHRD_ETHER_TYPE = 1;
constexpr int ARPHRD_LOOPBACK_TYPE = 772;

std::string read_sysfs_text(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    std::string value = text.str();
    while (!value.empty() && (value.back() == '\n' || value.back() == ' ')) value.pop_back();
    return value;
}

bool exists(const std::string& path) {
    struct stat info{};
    return stat(path.c_str(), &info) == 0;
}

struct Interface {
    std::string name;
    unsigned flags = 0;
    bool ipv4 = false;
};

}  // namespace

std::vector<AdapterFacts> system_adapters() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return {};
    std::vector<Interface> interfaces;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_name == nullptr) continue;
        auto found = std::find_if(interfaces.begin(), interfaces.end(),
                                  [entry](const Interface& i) { return i.name == entry->ifa_name; });
        if (found == interfaces.end()) found = interfaces.insert(interfaces.end(), {entry->ifa_name, entry->ifa_flags, false});
        if (entry->ifa_addr != nullptr && entry->ifa_addr->sa_family == AF_INET) {
            const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
            const uint32_t host = ntohl(address->sin_addr.s_addr);
            if ((host >> 24) != 127) found->ipv4 = true;
        }
    }
    freeifaddrs(list);

    const std::set<std::string> with_gateway = sys::interfaces_with_gateway(read_sysfs_text("/proc/net/route"));
    std::vector<AdapterFacts> adapters;
    for (const Interface& interface : interfaces) {
        const std::string folder = "/sys/class/net/" + interface.name;
        const int type = std::atoi(read_sysfs_text(folder + "/type").c_str());
        const std::string operstate = read_sysfs_text(folder + "/operstate");
        const bool wireless = exists(folder + "/wireless") || exists(folder + "/phy80211");
        const bool has_device = exists(folder + "/device");
        AdapterFacts facts;
        facts.name = interface.name;
        facts.friendly_name = interface.name;
        facts.loopback = type == ARPHRD_LOOPBACK_TYPE || (interface.flags & IFF_LOOPBACK) != 0;
        // Interfaces without carrier reporting (loopback, tunnels) say "unknown".
        facts.up = operstate == "up" ||
                   (operstate == "unknown" && (interface.flags & IFF_UP) != 0 && (interface.flags & IFF_RUNNING) != 0);
        facts.ipv4 = interface.ipv4;
        facts.gateway = with_gateway.count(interface.name) != 0;
        facts.physical = type == ARPHRD_ETHER_TYPE && has_device;
        facts.description = facts.loopback ? "loopback"
                            : wireless     ? "wireless"
                            : type == ARPHRD_ETHER_TYPE ? (has_device ? "ethernet" : "virtual ethernet")
                                                        : "network interface";
        adapters.push_back(std::move(facts));
    }
    return adapters;
}

AdapterMatch system_adapter_match() { return AdapterMatch::Exact; }

}  // namespace capture
