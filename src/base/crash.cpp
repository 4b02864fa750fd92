/*
 * Funnels failed checks and std::terminate into one fatal path that writes a report and aborts.
 * The first thread through the gate writes it, while later ones wait or abort according to the
 * gate's answer. The hooks must be installed before faults outside the explicit checks are
 * reported this way.
 */
#include "base/crash.h"

#include "base/crash_backend.h"
#include "base/file_append.h"
#include "base/settings_paths.h"
#include "base/text_format.h"
#include "base/time_of_day.h"

#include <atomic>
#include <exception>
#include <system_error>

namespace crash {

namespace {

// Set once and never cleared; the process does not survive a report.
std::atomic<bool> report_started{false};
thread_local bool reporting_thread = false;

[[noreturn]] void on_terminate() {
    FaultInfo fault{UNKNOWN_LOCATION, "terminate called"};
    // The pointer is null when terminate was called with no exception in flight, and the default
    // message then stands. Rethrowing is how the stored exception's type and text are reached.
    if (std::exception_ptr current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& e) {
            fault.message = std::string("uncaught exception: ") + e.what();
        } catch (...) {
            fault.message = "uncaught exception";
        }
    }
    fail(fault);
}

}  // namespace

std::string location_text(const SourceLocation& where) {
    return util::format("{}:{}:{}", where.file, where.line, where.column);
}

std::string describe_fault(const FaultInfo& fault) {
    std::string text = "panicked at " + fault.location;
    if (fault.message) {
        text += ":\n";
        text += *fault.message;
    }
    return text;
}

std::string format_report(uint32_t time_of_day_ms, std::string_view description, std::string_view stack) {
    return util::format("[{}] {}\n{}\n\n", time_of_day_ms, description, stack);
}

FatalEntry enter_fatal_path() noexcept {
    // The thread's own flag is tested first. Otherwise a fault inside the report would find
    // report_started set, count as Concurrent and park the very thread that has to abort.
    if (reporting_thread) return FatalEntry::Recursive;
    if (report_started.exchange(true)) return FatalEntry::Concurrent;
    reporting_thread = true;
    return FatalEntry::First;
}

void install_crash_hook() {
    std::set_terminate(on_terminate);
    sys::install_fatal_fault_hook(settings::data_dir());
}

void crash_hook(const FaultInfo& fault) {
    const std::filesystem::path dir = settings::data_dir();
    std::error_code ec;
    // A failure here is ignored and the append is still tried.
    std::filesystem::create_directories(dir, ec);
    const uint32_t now = util::time_of_day_ms();
    const std::string stack = sys::capture_stack();
    const std::string report = format_report(now, describe_fault(fault), stack);
    (void)sys::append_to_file(dir / CRASH_LOG_NAME, report, sys::AppendAccess::Shared);
}

void fail(const FaultInfo& fault) {
    switch (enter_fatal_path()) {
        case FatalEntry::First:
            crash_hook(fault);
            sys::abort_process();
        case FatalEntry::Recursive:
            sys::abort_process();
        case FatalEntry::Concurrent:
            sys::park_thread_forever();
    }
    sys::abort_process();
}

void check_failed(const SourceLocation& where, std::string_view message) {
    fail(FaultInfo{location_text(where), std::string(message)});
}

}  // namespace crash
