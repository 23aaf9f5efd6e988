/*
 * Checks how a child's exit code is judged when a sanitizer report accompanies its end. A shell
 * script plays the sanitized program, leaving a chosen report at its log path and then ending by
 * signal or exit code. The tests compare what waitExit returns and where the report text ends up.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <signal.h>
#include <string>

#include "ProgramChild.h"

namespace {

// A stand-in child that writes `report` where its sanitizer options send
// reports, then ends as `ending` says.
int endChild(const std::string& report, const std::string& ending, const std::string& options) {
    // Everything after the last log_path= is taken as the path, so that option must come last; the
    // shell's pid is appended, and an empty report writes no file.
    const std::string script =
        "log=\"${ASAN_OPTIONS##*log_path=}\"; [ -n \"$1\" ] && printf '%s\\n' \"$1\" > \"$log.$$\"; " + ending;
    programtest::Child child({"/bin/sh", "-c", script, "sh", report}, {{"ASAN_OPTIONS", options}});
    return child.waitExit();
}

TEST(ProgramChild, OnlyTheLeakTracersOwnCrashCountsAsACleanExit) {
    const std::string tracer =
        "Tracer caught signal 11: addr=0x32f0 pc=0x7f0\n==1==LeakSanitizer has encountered a fatal error.";
    // Holds the tracer's text as well, so a match on that alone would wrongly turn this abort into
    // 0 instead of 128 + SIGABRT.
    const std::string leak = "==1==ERROR: LeakSanitizer: detected memory leaks\n" + tracer;
    const struct {
        const char* what;
        std::string report;
        std::string ending;
        int code;
    } cases[] = {
        {"tracer crash, aborted", tracer, "kill -ABRT $$", 0},
        {"a leak reported too", leak, "kill -ABRT $$", 128 + SIGABRT},
        {"aborted with no report", "", "kill -ABRT $$", 128 + SIGABRT},
        {"tracer text, ordinary failure", tracer, "exit 1", 1},
        {"clean", "", "exit 0", 0},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        const int code = endChild(c.report, c.ending, "abort_on_error=1");
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(c.code, code) << c.what;
        // Whatever the child reported reaches the test's output.
        if (!c.report.empty()) {
            // Twenty characters stay within the report's first line: "Tracer caught signal" for
            // the tracer.
            EXPECT_NE(std::string::npos, err.find(c.report.substr(0, 20))) << c.what;
        }
    }
}

TEST(ProgramChild, ALogPathTheTestSetIsLeftToIt) {
    const std::string dir = (std::filesystem::temp_directory_path() / "own-log").string();
    std::filesystem::create_directories(dir);
    const int code = endChild("Tracer caught signal 11", "kill -ABRT $$", "log_path=" + dir + "/mine");
    EXPECT_EQ(128 + SIGABRT, code);
    EXPECT_NE("", programtest::sanitizerLog(dir + "/mine"));
    std::filesystem::remove_all(dir);
}

}  // namespace
