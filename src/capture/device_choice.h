#pragma once
// Choosing the network device to capture on: every device of the capture
// library's list is scored by what the system says of the adapter behind it
// (up, loopback, an address, a gateway, physical) and the best one wins.

#include "base/result.h"
#include "capture/npcap_api.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace capture {

inline constexpr const char* NO_CAPTURE_DEVICE = "no capture device";

// What the system says of one network adapter.
struct AdapterFacts {
    std::string name;           // what a capture device is matched by
    std::string friendly_name;  // for people
    std::string description;
    bool loopback = false;
    bool up = false;
    bool ipv4 = false;     // an IPv4 address outside 127.0.0.0/8
    bool gateway = false;  // an IPv4 gateway other than 0.0.0.0
    bool physical = false;
};

// How a capture device name finds its adapter.
enum class AdapterMatch {
    Contained,  // the device name holds the adapter's name (Windows: its GUID)
    Exact,      // the device name is the interface name (Linux)
};

// One entry of the capture library's device list.
struct DeviceEntry {
    std::string name;
    std::string description;  // may be empty
};

struct CaptureDevice {
    std::string name;   // what the capture opens
    std::string label;  // for people
    int32_t score = 0;
};

CaptureDevice score_device(const DeviceEntry& device, std::span<const AdapterFacts> adapters, AdapterMatch match);

// Every device scored, best first; equal scores by label in byte order.
std::vector<CaptureDevice> rank_devices(std::span<const DeviceEntry> devices, std::span<const AdapterFacts> adapters,
                                        AdapterMatch match);

// The capture library's device list, or the library's error text.
util::Result<std::vector<DeviceEntry>> list_devices(const pcap::NpcapApi& api);

// The best device, or "Npcap (wpcap.dll) not found", the library's error
// text or "no capture device".
util::Result<CaptureDevice> select_device(const pcap::NpcapApi* api, std::span<const AdapterFacts> adapters,
                                          AdapterMatch match);
// The same on the process-wide library and this system's adapters.
util::Result<CaptureDevice> select_device();

// This system's adapters in the system's order (empty when they cannot be
// read), and how its capture devices are matched to them.
std::vector<AdapterFacts> system_adapters();
AdapterMatch system_adapter_match();

}  // namespace capture
