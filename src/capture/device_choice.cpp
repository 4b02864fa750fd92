#include "capture/device_choice.h"

#include "base/text_format.h"
#include "capture/npcap.h"

#include <algorithm>

namespace capture {

namespace {

std::string ascii_lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

bool contains_ignoring_case(std::string_view text, std::string_view part) {
    return ascii_lower(text).find(ascii_lower(part)) != std::string::npos;
}

const AdapterFacts* matching_adapter(const DeviceEntry& device, std::span<const AdapterFacts> adapters,
                                     AdapterMatch match) {
    for (const AdapterFacts& adapter : adapters) {
        if (adapter.name.empty()) continue;
        const bool matches = match == AdapterMatch::Exact ? device.name == adapter.name
                                                          : contains_ignoring_case(device.name, adapter.name);
        if (matches) return &adapter;
    }
    return nullptr;
}

// Linux capture devices that are no network at all (message buses,
// netfilter queues, USB buses); they never carry the game's traffic.
bool is_pseudo_device(std::string_view name) {
    constexpr std::string_view PREFIXES[] = {"dbus", "bluetooth", "nflog", "nfqueue", "usbmon"};
    return std::any_of(std::begin(PREFIXES), std::end(PREFIXES),
                       [name](std::string_view prefix) { return name.starts_with(prefix); });
}

}  // namespace

CaptureDevice score_device(const DeviceEntry& device, std::span<const AdapterFacts> adapters, AdapterMatch match) {
    CaptureDevice scored{device.name, {}, 0};
    if (const AdapterFacts* adapter = matching_adapter(device, adapters, match)) {
        scored.score = 4 * adapter->up + 8 * !adapter->loopback + 4 * adapter->ipv4 + 8 * adapter->gateway +
                       2 * adapter->physical;
        scored.label = util::format("{} — {}", adapter->friendly_name, adapter->description);
        return scored;
    }
    scored.label = device.description.empty() ? device.name : device.description;
    if (contains_ignoring_case(device.description, "loopback")) {
        scored.label = device.description;
        scored.score = 4;
    } else if (contains_ignoring_case(device.name, "loopback")) {
        scored.score = 4;
    } else if (match == AdapterMatch::Exact && is_pseudo_device(device.name)) {
        scored.score = 0;
    } else {
        scored.score = 12;
    }
    return scored;
}

std::vector<CaptureDevice> rank_devices(std::span<const DeviceEntry> devices, std::span<const AdapterFacts> adapters,
                                        AdapterMatch match) {
    std::vector<CaptureDevice> ranked;
    ranked.reserve(devices.size());
    for (const DeviceEntry& device : devices) ranked.push_back(score_device(device, adapters, match));
    std::stable_sort(ranked.begin(), ranked.end(), [](const CaptureDevice& a, const CaptureDevice& b) {
        if (a.score != b.score) return a.score > b.score;
        return a.label < b.label;
    });
    return ranked;
}

util::Result<std::vector<DeviceEntry>> list_devices(const pcap::NpcapApi& api) {
    char errbuf[pcap::ERRBUF_SIZE] = {};
    pcap::Device* list = nullptr;
    if (api.pcap_findalldevs(&list, errbuf) != 0) return util::make_error(pcap::library_text(errbuf));
    std::vector<DeviceEntry> devices;
    for (const pcap::Device* device = list; device != nullptr; device = device->next) {
        devices.push_back({device->name ? device->name : "", device->description ? device->description : ""});
    }
    if (list != nullptr) api.pcap_freealldevs(list);
    return devices;
}

util::Result<CaptureDevice> select_device(const pcap::NpcapApi* api, std::span<const AdapterFacts> adapters,
                                          AdapterMatch match) {
    if (api == nullptr) return util::make_error(pcap::NPCAP_MISSING);
    ZV_TRY_ASSIGN(const std::vector<DeviceEntry> devices, list_devices(*api));
    std::vector<CaptureDevice> ranked = rank_devices(devices, adapters, match);
    if (ranked.empty()) return util::make_error(NO_CAPTURE_DEVICE);
    return std::move(ranked.front());
}

util::Result<CaptureDevice> select_device() {
    const pcap::NpcapApi* api = pcap::npcap();
    if (api == nullptr) return util::make_error(pcap::NPCAP_MISSING);
    const std::vector<AdapterFacts> adapters = system_adapters();
    return select_device(api, adapters, system_adapter_match());
}

}  // namespace capture
