#pragma once
// Runs a check once with real time refused and once asked, each in a process
// of its own that allows time-critical threads: the allowance and the refusal
// hold for a whole process. For tests that link platform_threads and
// platform_timers.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>

#include "platform/threads/Thread.h"
#include "platform/timers/Timers.h"

namespace testsupport {

// check(refused, granted) returns 0 when it holds, else a code naming what
// failed; granted is true where the raise is really made (asked, as root).
template <class Check>
void inEachRealTimeProcess(Check check) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (bool refused : {true, false}) {
        SCOPED_TRACE(refused ? "real time refused" : "real time asked");
        const bool granted = !refused && geteuid() == 0;
        EXPECT_EXIT(
            {
                platform::timers::allowTimeCritical();
                platform::refuseRealTimeForTesting(refused);
                std::exit(check(refused, granted));
            },
            testing::ExitedWithCode(0), "");
    }
}

}  // namespace testsupport
