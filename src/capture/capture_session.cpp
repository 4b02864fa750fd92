#include "capture/capture_session.h"

#include "base/clock.h"
#include "base/crash_backend.h"
#include "capture/flow_table.h"
#include "capture/game_discovery.h"
#include "capture/npcap.h"
#include "capture/packet.h"

#include <chrono>
#include <thread>

namespace capture {

namespace {

uint64_t elapsed(uint64_t now, uint64_t since) { return now > since ? now - since : 0; }

void publish(CaptureStats& stats, const FlowTableStats& table) {
    stats.packets.store(table.segments, std::memory_order_relaxed);
    stats.frames.store(table.counters.frames, std::memory_order_relaxed);
    stats.errors.store(table.counters.errors, std::memory_order_relaxed);
}

}  // namespace

CaptureHooks CaptureHooks::system() {
    CaptureHooks hooks;
    hooks.now_ms = util::monotonic_ms;
    hooks.sleep_ms = [](uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
    hooks.game_addresses = [] { return sys::game_server_addresses(sys::GAME_PROCESS_NAME); };
    return hooks;
}

CaptureWorker::CaptureWorker(const pcap::NpcapApi& api, pcap::Handle* handle, int32_t link_type, uint16_t port,
                             std::string filter, std::shared_ptr<std::atomic<bool>> stop,
                             std::shared_ptr<CaptureStats> stats, std::shared_ptr<protocol::MessageSink> sink,
                             CaptureHooks hooks)
    : api_(api),
      handle_(handle),
      link_type_(link_type),
      port_(port),
      filter_(std::move(filter)),
      stop_(std::move(stop)),
      stats_(std::move(stats)),
      sink_(std::move(sink)),
      hooks_(std::move(hooks)) {}

CaptureWorker::~CaptureWorker() { close_handle(); }

void CaptureWorker::close_handle() {
    if (handle_ == nullptr) return;
    api_.pcap_close(handle_);
    handle_ = nullptr;
}

void CaptureWorker::run() {
    const sys::ThreadFaultStack fault_stack;
    {
        const uint64_t start = hooks_.now_ms();
        FlowTable table(start);
        uint64_t last_refresh = start;
        uint64_t last_publish = 0;
        while (!stop_->load(std::memory_order_acquire)) {
            const uint64_t now = hooks_.now_ms();
            if (port_ == 0 && elapsed(now, last_refresh) > FILTER_REFRESH_AFTER_MS) {
                refresh_filter(api_, handle_, filter_, hooks_.game_addresses());
                last_refresh = now;
            }
            if (elapsed(now, last_publish) > STATS_PUBLISH_AFTER_MS) {
                publish(*stats_, table.stats());
                last_publish = now;
            }
            pcap::PacketHeader* header = nullptr;
            const uint8_t* data = nullptr;
            const int got = api_.pcap_next_ex(handle_, &header, &data);
            if (got == 1 && header != nullptr && data != nullptr) {
                if (auto segment = parse_tcp_segment(link_type_, {data, header->caplen})) {
                    table.on_segment(*segment, now, *sink_);
                }
            } else if (got < 0) {
                // A failed or vanished device: try again until stopped.
                hooks_.sleep_ms(READ_ERROR_PAUSE_MS);
            }
        }
    }
    filter_.clear();
    close_handle();
}

util::Result<CaptureSession> CaptureSession::start(const std::string& device, uint16_t port,
                                                   std::shared_ptr<protocol::MessageSink> sink) {
    return start(pcap::npcap(), device, port, std::move(sink), CaptureHooks::system());
}

util::Result<CaptureSession> CaptureSession::start(const pcap::NpcapApi* api, const std::string& device,
                                                   uint16_t port, std::shared_ptr<protocol::MessageSink> sink,
                                                   CaptureHooks hooks) {
    if (api == nullptr) return util::make_error(pcap::NPCAP_MISSING);
    char errbuf[pcap::ERRBUF_SIZE] = {};
    pcap::Handle* handle = api->pcap_create(device.c_str(), errbuf);
    if (handle == nullptr) return util::make_error(pcap::library_text(errbuf));

    (void)api->pcap_set_snaplen(handle, CAPTURE_SNAPLEN);
    (void)api->pcap_set_promisc(handle, 0);
    (void)api->pcap_set_timeout(handle, CAPTURE_READ_TIMEOUT_MS);
    (void)api->pcap_set_immediate_mode(handle, 1);
    (void)api->pcap_set_buffer_size(handle, CAPTURE_BUFFER_BYTES);
    if (api->pcap_activate(handle) < 0) {
        std::string error = pcap::library_text(api->pcap_geterr(handle));
        api->pcap_close(handle);
        return util::make_error(std::move(error));
    }
    const int32_t link_type = api->pcap_datalink(handle);

    std::string filter;
    if (port != 0) {
        filter = port_filter(port);
        if (auto applied = pcap::set_filter(*api, handle, filter); !applied) {
            api->pcap_close(handle);
            return std::move(applied).take_error();
        }
    } else {
        // A refused filter leaves the capture unfiltered until a later
        // refresh succeeds.
        refresh_filter(*api, handle, filter, hooks.game_addresses());
    }

    CaptureSession session;
    session.stop_ = std::make_shared<std::atomic<bool>>(false);
    session.stats_ = std::make_shared<CaptureStats>();
    // Held by the thread's body, so that it is released (and the handle
    // closed) on the thread when the run ends, or here when no thread starts.
    auto worker = std::make_shared<CaptureWorker>(*api, handle, link_type, port, std::move(filter), session.stop_,
                                                  session.stats_, std::move(sink), std::move(hooks));
    auto thread = util::Thread::start({"capture", CAPTURE_STACK_BYTES, util::ThreadPriority::AboveNormal},
                                      [worker = std::move(worker)]() mutable {
                                          worker->run();
                                          worker.reset();
                                      });
    if (!thread) return std::move(thread).take_error();
    session.thread_ = std::move(thread).value();
    return session;
}

CaptureSession& CaptureSession::operator=(CaptureSession&& other) noexcept {
    if (this != &other) {
        stop();
        stop_ = std::move(other.stop_);
        stats_ = std::move(other.stats_);
        thread_ = std::move(other.thread_);
    }
    return *this;
}

void CaptureSession::stop() {
    if (stop_) stop_->store(true, std::memory_order_release);
    thread_.join();
    stop_.reset();
    stats_.reset();
}

}  // namespace capture
