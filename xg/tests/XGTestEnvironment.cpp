// Every toolkit test runs with fonts pinned to the test configuration and
// with the graphics runtime started.

#include <gtest/gtest.h>

#include <cstdlib>

#include "xg/graphics/XGDrawContext.h"
#include "xg/graphics/XGImageDB.h"

namespace {

class XGEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        XGSetToolkitFlags(0);
        ASSERT_TRUE(XGStartGdiplus());
    }
    void TearDown() override {
        XGImageDB::shutdown();
        XGShutdownGdiplus();
    }
};

// Before any test touches fontconfig.
const bool kPinned = [] {
    ::setenv("FONTCONFIG_FILE", KASMO_SOURCE_DIR "/xg/tests/fonts.conf", 1);
    ::testing::AddGlobalTestEnvironment(new XGEnvironment);
    return true;
}();

}  // namespace
