#pragma once
// The capture library's entry points and the few record types they pass,
// declared here from the library's published C interface (wpcap.dll on
// Windows, libpcap on Linux). The library is loaded at run time, so the
// program starts, and can say what is missing, without it.

#include <cstddef>
#include <cstdint>

namespace pcap {

inline constexpr size_t ERRBUF_SIZE = 256;
inline constexpr uint32_t NETMASK_UNKNOWN = 0xFFFFFFFF;

// The library's capture handle; only ever used through pointers.
struct Handle;
// A socket address of the platform (its family comes first).
struct SocketAddress;

// Time stamp of a captured packet: the platform's `struct timeval`, which is
// two 32-bit longs on 64-bit Windows and two 64-bit fields on 64-bit Linux.
#if defined(_WIN32)
struct PacketTime {
    int32_t seconds;
    int32_t microseconds;
};
#else
struct PacketTime {
    int64_t seconds;
    int64_t microseconds;
};
#endif

struct PacketHeader {
    PacketTime ts;
    uint32_t caplen;  // bytes captured
    uint32_t len;     // bytes on the wire
};

#if defined(_WIN32)
static_assert(sizeof(PacketHeader) == 16);
#else
static_assert(sizeof(PacketHeader) == 24);
#endif

// A compiled filter program.
struct BpfProgram {
    unsigned int bf_len;
    void* bf_insns;
};

struct DeviceAddress {
    DeviceAddress* next;
    SocketAddress* addr;
    SocketAddress* netmask;
    SocketAddress* broadaddr;
    SocketAddress* dstaddr;
};

// One entry of the library's device list.
struct Device {
    Device* next;
    char* name;
    char* description;  // may be null
    DeviceAddress* addresses;
    uint32_t flags;
};

// The entry points, resolved by name, in this order.
#define ZV_NPCAP_ENTRY_POINTS(X)  \
    X(pcap_findalldevs)           \
    X(pcap_freealldevs)           \
    X(pcap_create)                \
    X(pcap_set_snaplen)           \
    X(pcap_set_promisc)           \
    X(pcap_set_timeout)           \
    X(pcap_set_immediate_mode)    \
    X(pcap_set_buffer_size)       \
    X(pcap_activate)              \
    X(pcap_datalink)              \
    X(pcap_compile)               \
    X(pcap_setfilter)             \
    X(pcap_freecode)              \
    X(pcap_next_ex)               \
    X(pcap_close)                 \
    X(pcap_geterr)                \
    X(pcap_open_offline)

inline constexpr size_t ENTRY_POINT_COUNT = 17;

struct NpcapApi {
    int (*pcap_findalldevs)(Device** devices, char* errbuf);
    void (*pcap_freealldevs)(Device* devices);
    Handle* (*pcap_create)(const char* device, char* errbuf);
    int (*pcap_set_snaplen)(Handle* handle, int snaplen);
    int (*pcap_set_promisc)(Handle* handle, int promisc);
    int (*pcap_set_timeout)(Handle* handle, int timeout_ms);
    int (*pcap_set_immediate_mode)(Handle* handle, int immediate);
    int (*pcap_set_buffer_size)(Handle* handle, int bytes);
    int (*pcap_activate)(Handle* handle);
    int (*pcap_datalink)(Handle* handle);
    int (*pcap_compile)(Handle* handle, BpfProgram* program, const char* filter, int optimize, uint32_t netmask);
    int (*pcap_setfilter)(Handle* handle, BpfProgram* program);
    void (*pcap_freecode)(BpfProgram* program);
    int (*pcap_next_ex)(Handle* handle, PacketHeader** header, const uint8_t** data);
    void (*pcap_close)(Handle* handle);
    char* (*pcap_geterr)(Handle* handle);
    Handle* (*pcap_open_offline)(const char* path, char* errbuf);
};

}  // namespace pcap
