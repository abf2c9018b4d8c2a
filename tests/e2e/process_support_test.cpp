#include "process_support.hpp"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

// The children the end-to-end tests start run under the sanitizers' settings of the test run
// (its suppressions, its halting rule), and what a sanitizer reports in one fails the test that
// started it, as it would a unit test: a data race in the server is not lost in its log.
namespace tarnwick::e2e {
namespace {

// Sets an environment variable for the scope, and puts back what was there.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        ::setenv(name, value, 1);
    }
    ~ScopedVariable() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

ProcessResult shell(const std::string& script, std::map<std::string, std::string> env = {}) {
    ProcessOptions options;
    options.program = "/bin/sh";
    options.args = {"-c", script};
    options.env = std::move(env);
    return run_process(options);
}

TEST(ChildProcesses, AreGivenTheSanitizerSettingsOfTheRunUnlessTheTestSetsThem) {
    const ScopedVariable tsan("TSAN_OPTIONS", "halt_on_error=1 suppressions=/x.supp");
    const ScopedVariable other("TW_NOT_PASSED_ON", "1");
    const auto inherited = shell("echo \"$TSAN_OPTIONS|$TW_NOT_PASSED_ON\"");
    EXPECT_EQ(inherited.out, "halt_on_error=1 suppressions=/x.supp|\n");
    const auto own = shell("echo \"$TSAN_OPTIONS\"", {{"TSAN_OPTIONS", "report_bugs=0"}});
    EXPECT_EQ(own.out, "report_bugs=0\n");
}

// Each sanitizer's report, from its first line to its summary, amid the child's own lines; a
// child's own errors are no report.
TEST(ChildProcesses, ASanitizerReportInTheirErrorsFailsTheTest) {
    const std::string reports[] = {
        "==12==WARNING: ThreadSanitizer: data race (pid=12)\n  Write of size 8\n"
        "SUMMARY: ThreadSanitizer: data race a.cpp:3 in f",
        "==12==ERROR: AddressSanitizer: heap-use-after-free on address 0x1\n"
        "SUMMARY: AddressSanitizer: heap-use-after-free a.cpp:3 in f",
        "a.cpp:3:5: runtime error: signed integer overflow\n"
        "SUMMARY: UndefinedBehaviorSanitizer: undefined-behavior a.cpp:3:5",
    };
    for (const auto& report : reports) {
        SCOPED_TRACE(report);
        const std::string output = "ERROR request failed\n" + report + "\nINFO after\n";
        EXPECT_EQ(sanitizer_report(output), report);
        EXPECT_NONFATAL_FAILURE(shell("printf '%s' \"$OUTPUT\" >&2", {{"OUTPUT", output}}), report);
    }
    EXPECT_EQ(sanitizer_report("ERROR request failed: runtime of the job\nWARN slow\n"), "");
    const auto plain = shell("echo 'ERROR the database is locked' >&2; exit 3");
    EXPECT_EQ(plain.status, 3);
}

} // namespace
} // namespace tarnwick::e2e
