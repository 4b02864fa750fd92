/*
 * Checks the text of crash reports, first by calling the formatting functions directly and then by
 * letting child processes die. Each death test installs the crash hook inside the child, triggers
 * one kind of failure there, and has the parent read the log file left behind. The failures are
 * failed checks, signals or Windows exceptions, stack overflow and uncaught C++ exceptions, on the
 * main thread or on others. The hook must be installed within the death statement, because only
 * the child is meant to run with it.
 */
#include <gtest/gtest.h>

#include "base/crash.h"
#include "base/crash_backend.h"
#include "tools/test_env.h"
#include "base/thread.h"
#include "base/time_of_day.h"

#include <csignal>
#include <cstdlib>
#include <latch>
#include <regex>
#include <stdexcept>
#include <thread>

namespace {

using test_support::ScopedEnv;

TEST(CrashReport, ExactForm) {
    EXPECT_EQ(util::time_of_day_ms(0, 0, 1, 500), 1500u);
    // The last millisecond of a day, one below the 86400000 that expect_one_report uses as its
    // bound.
    EXPECT_EQ(util::time_of_day_ms(23, 59, 59, 999), 86399999u);
    const crash::FaultInfo with_message{"src/flow.cpp:12:7", "no flow"};
    const crash::FaultInfo without_message{"src/flow.cpp:12:7", std::nullopt};
    EXPECT_EQ(crash::describe_fault(with_message), "panicked at src/flow.cpp:12:7:\nno flow");
    EXPECT_EQ(crash::describe_fault(without_message), "panicked at src/flow.cpp:12:7");
    // The time stands in brackets as plain milliseconds, and the empty line at the end closes the
    // report.
    EXPECT_EQ(crash::format_report(util::time_of_day_ms(0, 0, 1, 500), crash::describe_fault(with_message),
                                   "frame 0\nframe 1"),
              "[1500] panicked at src/flow.cpp:12:7:\nno flow\nframe 0\nframe 1\n\n");
}

TEST(CrashReport, LocationIsFileLineColumn) {
    EXPECT_EQ(crash::location_text({"src/capture_session.cpp", 120, 9}), "src/capture_session.cpp:120:9");
    const crash::SourceLocation here = ZV_SOURCE_LOCATION;
    // Relies on the macro standing on the line directly above; anything inserted between the two
    // breaks the expected number.
    EXPECT_EQ(here.line, static_cast<unsigned>(__LINE__ - 1));
    EXPECT_NE(std::string(here.file).find("crash_test.cpp"), std::string::npos);
    EXPECT_GT(here.column, 0u);
}

// Each death test points APPDATA at a folder that does not exist yet, lets
// the child process die through the hook and then reads what it left.
class CrashLogDeathTest : public testing::Test {
protected:
    // In this style the child is a fresh start of the test program that runs the test again up to
    // its death statement, rather than a bare fork of a process that may already have threads.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }

    // Checks that the log holds exactly one report with this location and
    // message, and a stack of at least one line.
    void expect_one_report(const std::string& location_pattern, const std::string& message) {
        const auto log = test_support::read_file(appdata_path / "Mellowin" / "error.log");
        ASSERT_TRUE(log.has_value()) << "no error.log";
        // Both arguments are inserted as regular expressions, so callers must escape parentheses
        // and dots. The whole log has to match, and a stack line cannot be empty, so a second
        // report after the closing blank line makes the match fail.
        const std::regex form("\\[(\\d+)\\] panicked at " + location_pattern + ":\n" + message +
                              "\n(?:[^\n]+\n)+\n");
        std::smatch m;
        ASSERT_TRUE(std::regex_match(*log, m, form)) << *log;
        EXPECT_LT(std::stoul(m[1].str()), 86400000u);
    }

    // Members are initialised in the order they are declared: the path is built from folder, and
    // the variable from the path, so this order must stay.
    test_support::TestFolder folder;
    std::filesystem::path appdata_path = folder.path() / "not" / "there";
    ScopedEnv appdata{"APPDATA", appdata_path.string()};
};

// The join keeps the death statement from finishing before the worker has failed; a statement that
// returns normally counts as not having died.
void fail_on_worker_thread() {
    const util::ThreadOptions options{"capture", 256 * 1024, util::ThreadPriority::Normal};
    auto thread = util::Thread::start(options, [] { ZV_CHECK_MSG(false, "worker gave up"); });
    thread.value().join();
}

// Recurses until the stack runs out; `depth` is never reached.
int exhaust_stack(int depth) {
    // Being volatile, the array is really written in every call, and the addition after the
    // recursive call keeps that call from becoming a jump. Without these the recursion could be
    // turned into a loop that uses no stack.
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth);
    if (depth == -1) return frame[0];
    return exhaust_stack(depth + 1) + frame[0];
}

// The body asks for no fault stack of its own: the thread helper gives one to
// every thread it starts.
void overflow_on_worker_thread() {
    const util::ThreadOptions options{"decoder", 256 * 1024, util::ThreadPriority::Highest};
    auto thread = util::Thread::start(options, [] { (void)exhaust_stack(0); });
    thread.value().join();
}

// The latch releases both threads only once each has arrived, so their checks fail at nearly the
// same moment. Both use the same message, so the expected report does not depend on which thread
// gets there first.
void fail_on_two_threads() {
    std::latch together(2);
    auto body = [&] {
        together.arrive_and_wait();
        ZV_CHECK_MSG(false, "both");
    };
    std::thread a(body);
    std::thread b(body);
    a.join();
    b.join();
}

// Accepts any leading folders, since the compiler may record a full path, and any line and column,
// so edits to the tests do not disturb it.
const std::string THIS_FILE = "[^\n]*crash_test\\.cpp:\\d+:\\d+";

TEST_F(CrashLogDeathTest, FailedCheckCreatesTheFolderAndReportsOnce) {
    ASSERT_FALSE(std::filesystem::exists(appdata_path));
    EXPECT_DEATH(
        {
            crash::install_crash_hook();
            ZV_CHECK_MSG(1 + 1 == 3, "arithmetic broke");
        },
        "");
    expect_one_report(THIS_FILE, "arithmetic broke");
}

// With no message given, the report quotes the condition as written in the source, not the values
// involved.
TEST_F(CrashLogDeathTest, CheckWithoutMessageNamesTheCondition) {
    EXPECT_DEATH(
        {
            crash::install_crash_hook();
            const int flows = 0;
            ZV_CHECK(flows > 0);
        },
        "");
    expect_one_report(THIS_FILE, "check failed: flows > 0");
}

TEST_F(CrashLogDeathTest, FailedCheckOnAWorkerThread) {
    EXPECT_DEATH(
        {
            crash::install_crash_hook();
            fail_on_worker_thread();
        },
        "");
    expect_one_report(THIS_FILE, "worker gave up");
}

TEST_F(CrashLogDeathTest, ConcurrentFailuresLeaveOneReport) {
    EXPECT_DEATH(
        {
            crash::install_crash_hook();
            fail_on_two_threads();
        },
        "");
    expect_one_report(THIS_FILE, "both");
}

#if defined(__linux__)
// A signal carries no source position, hence the <unknown> location. 11 is the number of SIGSEGV
// on Linux.
TEST_F(CrashLogDeathTest, FatalSignal) {
    EXPECT_DEATH(
        {
            crash::install_crash_hook();
            std::raise(SIGSEGV);
        },
        "");
    expect_one_report("<unknown>", "fatal signal 11 \\(SIGSEGV\\)");
}

// Run without the address sanitizer's own per-thread signal stacks, which
// would hide a thread that has none.
std::string without_sanitizer_signal_stacks() {
    // Options already set are kept and this one goes last: "a=1" becomes "a=1:use_sigaltstack=0",
    // and an unset or empty variable gives just the new option.
    const char* options = std::getenv("ASAN_OPTIONS");
    std::string text = options != nullptr ? options : "";
    if (!text.empty()) text += ':';
    return text + "use_sigaltstack=0";
}

TEST_F(CrashLogDeathTest, StackOverflowOnAWorkerThread) {
    // The sanitizer reads its options at program start, so the variable has to be set before the
    // child is launched. A handler cannot run on the exhausted stack, so a report here depends on
    // the thread having a separate signal stack.
    const ScopedEnv sanitizer{"ASAN_OPTIONS", without_sanitizer_signal_stacks()};
    EXPECT_DEATH(
        {
            crash::install_crash_hook();
            overflow_on_worker_thread();
        },
        "");
    expect_one_report("<unknown>", "fatal signal 11 \\(SIGSEGV\\)");
}

#endif

#if defined(_WIN32)
// The volatile access keeps the compiler from dropping the write, which has no other visible
// effect.
void write_through(uintptr_t address) { *reinterpret_cast<volatile int*>(address) = 1; }

TEST_F(CrashLogDeathTest, FatalException) {
    EXPECT_DEATH(
        {
            crash::install_crash_hook();
            volatile uintptr_t nowhere = 0;
            write_through(nowhere);
        },
        "");
    expect_one_report("<unknown>", "fatal exception 0xC0000005 \\(EXCEPTION_ACCESS_VIOLATION\\)");
}

// Overflow has its own exception code, 0xC00000FD, distinct from the access violation expected
// above.
TEST_F(CrashLogDeathTest, StackOverflowOnAWorkerThread) {
    if (test_support::under_wine()) GTEST_SKIP() << "Wine ends an overflowing thread without the exception filter";
    EXPECT_DEATH(
        {
            crash::install_crash_hook();
            overflow_on_worker_thread();
        },
        "");
    expect_one_report("<unknown>", "fatal exception 0xC00000FD \\(EXCEPTION_STACK_OVERFLOW\\)");
}
#endif

// An exception that leaves a std::thread's function ends in std::terminate on that thread and
// cannot be caught around join. The report takes its message from the exception's text but has no
// source location to give.
TEST_F(CrashLogDeathTest, UncaughtExceptionOnAThread) {
    EXPECT_DEATH(
        {
            crash::install_crash_hook();
            std::thread t([] { throw std::runtime_error("decoder lost"); });
            t.join();
        },
        "");
    expect_one_report("<unknown>", "uncaught exception: decoder lost");
}

}  // namespace
