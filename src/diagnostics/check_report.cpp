/*
 * Formats each result, hands it to the writer at once and counts the failures, from which the
 * closing line and the exit code are made.
 */
#include "diagnostics/check_report.h"

#include <cstdio>

#include "base/text_format.h"

namespace selftest {

void write_stdout(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

std::string check_line(bool passed, std::string_view name) {
    return util::format("{}  {}\n", passed ? "PASS" : "FAIL", name);
}

std::string verdict_line(uint32_t failures) {
    return failures == 0 ? std::string("ALL PASSED\n") : util::format("{} FAILED\n", failures);
}

bool CheckReport::check(bool passed, std::string_view name) {
    if (!passed) ++failures_;
    writer_(check_line(passed, name));
    return passed;
}

// With no checks made the count is 0, which gives a pass.
int CheckReport::finish() {
    writer_(verdict_line(failures_));
    return failures_ == 0 ? 0 : 1;
}

}  // namespace selftest
