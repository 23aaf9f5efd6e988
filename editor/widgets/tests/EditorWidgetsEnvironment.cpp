// Every widget test runs with fonts pinned and the graphics runtime started,
// on the manual clock.

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/clock/Clock.h"
#include "xg/XGDrawContext.h"
#include "xg/XGImageDB.h"

namespace {

class WidgetsEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        platform::clock::installManual(1'000'000'000);
        XGSetToolkitFlags(0);
        ASSERT_TRUE(XGStartGdiplus());
    }
    void TearDown() override {
        XGImageDB::shutdown();
        XGShutdownGdiplus();
        platform::clock::installReal();
    }
};

const bool kPinned = [] {
    ::setenv("FONTCONFIG_FILE", KASMO_SOURCE_DIR "/xg/tests/fonts.conf", 1);
    ::testing::AddGlobalTestEnvironment(new WidgetsEnvironment);
    return true;
}();

}  // namespace
