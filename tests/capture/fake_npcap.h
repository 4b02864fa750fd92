/*
 * Provides a function table whose entries answer from a script and record what was asked of them.
 * The entries are lambdas without captures, so they find their object through the static active()
 * pointer, which the constructor sets and the destructor restores. A test creates a FakeNpcap,
 * sets the result fields and queued reads, passes api() to the code under test and then inspects
 * the recorded calls. The object must outlive every call that goes through active().
 */
#pragma once
// A scripted stand-in for the capture library, reached through the same
// NpcapApi table as the real one. One fake is active at a time.

#include "capture/npcap_api.h"

#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace test_support {

// Fakes may be nested, but they must be destroyed in reverse order of creation, as each one puts
// back the pointer it found. Copying is deleted because a copy would not be registered in that
// chain, yet its destructor would still change it.
class FakeNpcap {
public:
    // What pcap_next_ex hands out, one entry per call; an empty script
    // answers 0 (time-out).
    struct Read {
        int result = 1;
        std::vector<uint8_t> bytes;
    };

    FakeNpcap() : previous_(active()) { active() = this; }
    ~FakeNpcap() { active() = previous_; }
    FakeNpcap(const FakeNpcap&) = delete;
    FakeNpcap& operator=(const FakeNpcap&) = delete;

    // Behaviour.
    bool create_fails = false;
    int activate_result = 0;
    int datalink = 1;
    int compile_result = 0;
    int setfilter_result = 0;
    std::string error_text = "fake error";
    std::deque<Read> reads;
    std::function<void()> on_next_ex;  // runs at the start of every pcap_next_ex

    // What happened.
    std::vector<std::string> calls;     // entry point names in call order
    // Holds failed attempts too, whereas applied gains a text only when pcap_setfilter returns 0.
    std::vector<std::string> compiled;  // filter texts given to pcap_compile
    std::vector<std::string> applied;   // filters put in force
    std::vector<int> compile_optimize;
    std::vector<uint32_t> compile_netmask;
    // Values are appended in call order, one for each pcap_set_ call, so the order listed here
    // holds only if the caller sets them in that order.
    std::vector<int> settings;          // snaplen, promisc, timeout, immediate, buffer size
    std::string created_device;
    // Goes up on a successful create and down on close; 0 at the end means every handle was
    // closed, and a negative value means one close too many.
    int open_handles = 0;
    // Reads are counted here and are not added to calls, so polling does not swamp that list.
    int next_ex_calls = 0;

    // Only the address matters. It points at a single char, so it may be compared and passed
    // around but not dereferenced, and repeated creates return the same handle.
    pcap::Handle* handle() { return reinterpret_cast<pcap::Handle*>(&handle_storage_); }

    // The table holds no reference to an object, so it can be built before a fake exists; the fake
    // is looked up at each call.
    static pcap::NpcapApi api() {
        pcap::NpcapApi api{};
        api.pcap_findalldevs = [](pcap::Device**, char*) { return -1; };
        api.pcap_freealldevs = [](pcap::Device*) {};
        api.pcap_create = [](const char* device, char* errbuf) -> pcap::Handle* {
            FakeNpcap& f = *active();
            f.calls.push_back("pcap_create");
            f.created_device = device;
            if (f.create_fails) {
                std::strcpy(errbuf, "no such device");
                return nullptr;
            }
            ++f.open_handles;
            return f.handle();
        };
        api.pcap_set_snaplen = [](pcap::Handle*, int v) { return active()->setting("pcap_set_snaplen", v); };
        api.pcap_set_promisc = [](pcap::Handle*, int v) { return active()->setting("pcap_set_promisc", v); };
        api.pcap_set_timeout = [](pcap::Handle*, int v) { return active()->setting("pcap_set_timeout", v); };
        api.pcap_set_immediate_mode = [](pcap::Handle*, int v) {
            return active()->setting("pcap_set_immediate_mode", v);
        };
        api.pcap_set_buffer_size = [](pcap::Handle*, int v) {
            return active()->setting("pcap_set_buffer_size", v);
        };
        api.pcap_activate = [](pcap::Handle*) {
            active()->calls.push_back("pcap_activate");
            return active()->activate_result;
        };
        api.pcap_datalink = [](pcap::Handle*) { return active()->datalink; };
        api.pcap_compile = [](pcap::Handle*, pcap::BpfProgram* program, const char* filter, int optimize,
                              uint32_t netmask) {
            FakeNpcap& f = *active();
            f.calls.push_back("pcap_compile");
            f.compiled.emplace_back(filter);
            f.compile_optimize.push_back(optimize);
            f.compile_netmask.push_back(netmask);
            // A failed compile returns before anything is allocated and leaves *program as the
            // caller passed it.
            if (f.compile_result != 0) return f.compile_result;
            program->bf_len = 1;
            // The "compiled" program is a heap copy of the filter text, which lets pcap_setfilter
            // record the text it was given. The caller owns it until pcap_freecode.
            program->bf_insns = new std::string(filter);
            return 0;
        };
        api.pcap_setfilter = [](pcap::Handle*, pcap::BpfProgram* program) {
            FakeNpcap& f = *active();
            f.calls.push_back("pcap_setfilter");
            if (f.setfilter_result == 0) f.applied.push_back(*static_cast<std::string*>(program->bf_insns));
            return f.setfilter_result;
        };
        api.pcap_freecode = [](pcap::BpfProgram* program) {
            active()->calls.push_back("pcap_freecode");
            delete static_cast<std::string*>(program->bf_insns);
            // Clearing the pointer makes a second pcap_freecode on the same program harmless,
            // since deleting null does nothing.
            program->bf_insns = nullptr;
        };
        api.pcap_next_ex = [](pcap::Handle*, pcap::PacketHeader** header, const uint8_t** data) {
            FakeNpcap& f = *active();
            ++f.next_ex_calls;
            // The hook runs before the script is checked, so it can queue a read that this same
            // call then delivers.
            if (f.on_next_ex) f.on_next_ex();
            if (f.reads.empty()) return 0;
            // The read is moved into the object because the caller receives pointers into it; they
            // stay valid until the next call delivers another read.
            f.current_ = std::move(f.reads.front());
            f.reads.pop_front();
            f.header_ = {};
            f.header_.caplen = static_cast<uint32_t>(f.current_.bytes.size());
            // Both lengths are equal, so no scripted packet looks truncated.
            f.header_.len = f.header_.caplen;
            *header = &f.header_;
            *data = f.current_.bytes.data();
            return f.current_.result;
        };
        api.pcap_close = [](pcap::Handle*) {
            active()->calls.push_back("pcap_close");
            --active()->open_handles;
        };
        // The pointer refers to error_text itself and is valid only while that string is
        // unchanged.
        api.pcap_geterr = [](pcap::Handle*) { return active()->error_text.data(); };
        api.pcap_open_offline = [](const char*, char* errbuf) -> pcap::Handle* {
            std::strcpy(errbuf, "no offline captures here");
            return nullptr;
        };
        return api;
    }

private:
    static FakeNpcap*& active() {
        static FakeNpcap* current = nullptr;
        return current;
    }
    int setting(const char* name, int value) {
        calls.push_back(name);
        settings.push_back(value);
        return 0;
    }

    FakeNpcap* previous_;
    char handle_storage_ = 0;
    Read current_;
    pcap::PacketHeader header_{};
};

}  // namespace test_support
