#pragma once
// The output of a check-style diagnostic mode: one "PASS"/"FAIL" line per
// check as it is decided, then the verdict.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace selftest {

// Receives each finished line; the modes write to standard output.
using LineWriter = std::function<void(std::string_view)>;

// Writes and flushes standard output, so that a person watching sees each
// check as it finishes.
void write_stdout(std::string_view text);

// "{}  {}\n" with "PASS" or "FAIL" and the check's name.
std::string check_line(bool passed, std::string_view name);

// "ALL PASSED\n", or "{} FAILED\n" with the count.
std::string verdict_line(uint32_t failures);

class CheckReport {
public:
    explicit CheckReport(LineWriter writer = write_stdout) : writer_(std::move(writer)) {}

    // Prints the check's line and counts it when it failed; gives `passed`.
    bool check(bool passed, std::string_view name);

    // Prints the verdict and gives the mode's exit code: 1 when any check
    // failed, else 0.
    int finish();

    uint32_t failures() const { return failures_; }

private:
    LineWriter writer_;
    uint32_t failures_ = 0;
};

}  // namespace selftest
