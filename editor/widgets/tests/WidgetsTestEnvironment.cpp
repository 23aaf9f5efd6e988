// Editor widget tests run with the toolkit's pinned fonts and the graphics
// runtime started.

#include <gtest/gtest.h>

#include <cstdlib>

#include "xg/core/XGRuntime.h"
#include "xg/graphics/XGDrawContext.h"
#include "xg/graphics/XGImageDB.h"

namespace {

class ToolkitEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        XGSetToolkitFlags(0);
        ASSERT_TRUE(XGStartGdiplus());
        // The program's own face, as the application registers it from its resources.
        XGAddFontFile("/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-Regular.ttf");
    }
    void TearDown() override {
        XGImageDB::shutdown();
        XGShutdownGdiplus();
    }
};

const bool kToolkitPinned = [] {
    ::setenv("FONTCONFIG_FILE", KASMO_SOURCE_DIR "/xg/tests/fonts.conf", 1);
    ::testing::AddGlobalTestEnvironment(new ToolkitEnvironment);
    return true;
}();

}  // namespace
