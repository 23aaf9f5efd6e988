// Every widget test runs with fonts pinned and the graphics runtime started,
// on the manual clock.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "app/KasmoEditApp.h"
#include "corelib/files/JxFileSystem.h"
#include "platform/clock/Clock.h"
#include "xg/core/XGRuntime.h"
#include "xg/graphics/XGDrawContext.h"
#include "xg/graphics/XGImageDB.h"

namespace {

class WidgetsEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        platform::clock::installManual(1'000'000'000);
        XGSetToolkitFlags(0);
        ASSERT_TRUE(XGStartGdiplus());
        // The program's own face beside the pinned ones, and the fixture
        // resources' images as the application registers them.
        for (const char* face : {"Regular", "Medium", "Bold"})
            XGAddFontFile((std::string("/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-") + face + ".ttf")
                              .c_str());
        enumerateDirectory(JxString(KASMO_SOURCE_DIR "/res"), true, &KasmoEditApp::loadResourceFile, nullptr);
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
