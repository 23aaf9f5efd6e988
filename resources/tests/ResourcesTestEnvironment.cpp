// Resource tests run with the toolkit's pinned fonts (Roboto comes from the
// assembled folder's fonts/, added as private fonts by the scan) and the
// graphics runtime started.

#include <gtest/gtest.h>

#include <cstdlib>

#include "xg/graphics/XGDrawContext.h"
#include "xg/graphics/XGImageDB.h"

namespace {

class ResourcesEnvironment : public ::testing::Environment {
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

const bool kPinned = [] {
    ::setenv("FONTCONFIG_FILE", KASMO_SOURCE_DIR "/xg/tests/fonts.conf", 1);
    ::testing::AddGlobalTestEnvironment(new ResourcesEnvironment);
    return true;
}();

}  // namespace
