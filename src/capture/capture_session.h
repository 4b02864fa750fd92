#pragma once
// A running capture: the "capture" thread reads packets from one device and
// runs the whole decoding road on them (segment parsing, flows, reassembly,
// framing, the message sink), publishing a few counters for the window.

#include "capture/capture_filter.h"
#include "game/framer.h"
#include "capture/npcap_api.h"
#include "base/result.h"
#include "base/thread.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace capture {

inline constexpr int CAPTURE_SNAPLEN = 65535;
inline constexpr int CAPTURE_READ_TIMEOUT_MS = 10;
inline constexpr int CAPTURE_BUFFER_BYTES = 16 * 1024 * 1024;
inline constexpr size_t CAPTURE_STACK_BYTES = 256 * 1024;
// The following filter is re-evaluated, and the counters published, when
// more than this many milliseconds have passed.
inline constexpr uint64_t FILTER_REFRESH_AFTER_MS = 999;
inline constexpr uint64_t STATS_PUBLISH_AFTER_MS = 249;
// Pause after a failed read, so a vanished device is retried without spinning.
inline constexpr uint32_t READ_ERROR_PAUSE_MS = 20;

// Written only by the capture thread; read by anyone without a lock.
struct CaptureStats {
    std::atomic<uint64_t> packets{0};  // TCP segments with payload
    std::atomic<uint64_t> frames{0};   // good frames, forgotten and live flows
    std::atomic<uint64_t> errors{0};   // bad frames, forgotten and live flows
};

// What the capture thread takes from its surroundings.
struct CaptureHooks {
    std::function<uint64_t()> now_ms;          // milliseconds since system start
    std::function<void(uint32_t)> sleep_ms;
    std::function<Ipv4Set()> game_addresses;   // the game's servers; empty while unknown

    // The clock, sleep and game discovery of the running system.
    static CaptureHooks system();
};

// Everything the "capture" thread owns while it runs. Releasing a worker
// closes its handle, whether or not it ever ran.
class CaptureWorker {
public:
    CaptureWorker(const pcap::NpcapApi& api, pcap::Handle* handle, int32_t link_type, uint16_t port,
                  std::string filter, std::shared_ptr<std::atomic<bool>> stop, std::shared_ptr<CaptureStats> stats,
                  std::shared_ptr<protocol::MessageSink> sink, CaptureHooks hooks);
    ~CaptureWorker();
    CaptureWorker(const CaptureWorker&) = delete;
    CaptureWorker& operator=(const CaptureWorker&) = delete;

    // Reads and decodes until the stop flag is seen set, then releases the
    // flows and closes the handle.
    void run();

    // The filter text now in force (empty when none was applied).
    const std::string& filter() const { return filter_; }

private:
    void close_handle();

    const pcap::NpcapApi& api_;
    pcap::Handle* handle_;
    int32_t link_type_;
    uint16_t port_;  // 0: the filter follows the game's connections
    std::string filter_;
    std::shared_ptr<std::atomic<bool>> stop_;
    std::shared_ptr<CaptureStats> stats_;
    std::shared_ptr<protocol::MessageSink> sink_;
    CaptureHooks hooks_;
};

class CaptureSession {
public:
    // Opens `device` through the process-wide capture library and starts
    // the "capture" thread. Port 0 follows the game's connections; any other
    // port fixes the filter to it.
    static util::Result<CaptureSession> start(const std::string& device, uint16_t port,
                                              std::shared_ptr<protocol::MessageSink> sink);
    // The same on a given library table (null: the library is missing).
    static util::Result<CaptureSession> start(const pcap::NpcapApi* api, const std::string& device,
                                              uint16_t port, std::shared_ptr<protocol::MessageSink> sink,
                                              CaptureHooks hooks);

    CaptureSession(CaptureSession&& other) noexcept = default;
    CaptureSession& operator=(CaptureSession&& other) noexcept;
    ~CaptureSession() { stop(); }

    // Sets the stop flag and joins the thread; the shared flag and counters
    // are released. Returns within about one read time-out.
    void stop();

    // The published counters (null once stopped). Readers may keep them
    // after the session ends.
    const std::shared_ptr<CaptureStats>& stats() const { return stats_; }

private:
    CaptureSession() = default;

    std::shared_ptr<std::atomic<bool>> stop_;
    std::shared_ptr<CaptureStats> stats_;
    util::Thread thread_;
};

}  // namespace capture
