#pragma once
// The one fatal path. A violated internal assumption in any thread (a failed
// ZV_CHECK, std::terminate, a fatal signal or exception) appends exactly one
// report to "error.log" in the data folder and then aborts the process:
//
//   [<ms since local midnight>] panicked at <file>:<line>:<column>:
//   <message>
//   <one stack frame per line>
//   <empty line>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <version>
#if defined(__cpp_lib_source_location)
#include <source_location>
#endif

namespace crash {

inline constexpr const char* CRASH_LOG_NAME = "error.log";
// Where the fault's source location is not known (signals, std::terminate).
inline constexpr const char* UNKNOWN_LOCATION = "<unknown>";

struct FaultInfo {
    std::string location;                // "file:line:column"
    std::optional<std::string> message;  // a fault may carry no text
};

// Where a check sits in the source: std::source_location where the library
// offers it, else the compiler builtins it is made of.
struct SourceLocation {
    const char* file;
    unsigned line;
    unsigned column;

#if defined(__cpp_lib_source_location)
    static constexpr SourceLocation from(const std::source_location& where) {
        return {where.file_name(), static_cast<unsigned>(where.line()), static_cast<unsigned>(where.column())};
    }
#endif
};

std::string location_text(const SourceLocation& where);

// "panicked at " + location, then ":\n" + message when there is one.
std::string describe_fault(const FaultInfo& fault);

// The report text: "[{}] {}\n{}\n\n".
std::string format_report(uint32_t time_of_day_ms, std::string_view description, std::string_view stack);

// Installs the process-wide hooks (std::terminate and the fatal signals).
// Called by the entry point before any other thread exists.
void install_crash_hook();

// Writes the report for `fault` with the calling thread's stack. Every error
// is ignored. Called on the failing thread.
void crash_hook(const FaultInfo& fault);

// Reports `fault` once and aborts. A second fault on another thread while a
// report is under way waits for the abort; one raised by the reporting thread
// itself ends the process at once.
[[noreturn]] void fail(const FaultInfo& fault);

[[noreturn]] void check_failed(const SourceLocation& where, std::string_view message);

// Who gets to report: the first faulting thread; a fault raised inside the
// report itself; or any later thread. Safe to call from a signal handler.
enum class FatalEntry { First, Recursive, Concurrent };
FatalEntry enter_fatal_path() noexcept;

}  // namespace crash

#if defined(__cpp_lib_source_location)
#define ZV_SOURCE_LOCATION (::crash::SourceLocation::from(std::source_location::current()))
#else
#define ZV_SOURCE_LOCATION                                                          \
    (::crash::SourceLocation{__builtin_FILE(), static_cast<unsigned>(__builtin_LINE()), \
                             static_cast<unsigned>(__builtin_COLUMN())})
#endif

// Ends the process through the crash log when `cond` is false.
#define ZV_CHECK(cond)                                                          \
    do {                                                                        \
        if (!(cond)) [[unlikely]]                                               \
            ::crash::check_failed(ZV_SOURCE_LOCATION, "check failed: " #cond);  \
    } while (0)

// Like ZV_CHECK, with `msg` (anything convertible to std::string_view) as the
// report's message; `msg` is evaluated only when the check fails.
#define ZV_CHECK_MSG(cond, msg)                                                 \
    do {                                                                        \
        if (!(cond)) [[unlikely]]                                               \
            ::crash::check_failed(ZV_SOURCE_LOCATION, (msg));                   \
    } while (0)
