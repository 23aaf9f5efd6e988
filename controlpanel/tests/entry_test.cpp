/*
 * Drives the control panel applet through a shell's message order, checks that a second instance
 * gives way to the first, and tests the named semaphore by itself. The applets get a recording
 * services object, so a test reads what was asked for as a list of strings and no real dialog
 * opens. The fixture points XDG_RUNTIME_DIR at a temporary folder for each test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controlpanel/Applet.h"
#include "controlpanel/AppletEntry.h"
#include "controlpanel/JxSemaphore.h"
#include "platform/clock/Clock.h"
#include "testsupport/ScopedEnv.h"
#include "testsupport/TempFolder.h"

namespace cp = controlpanel;
namespace clk = platform::clock;

namespace {

// The log keeps order and repeats, so one vector comparison checks both. raiseWindow answers true,
// as if the window had been found.
struct RecordingServices final : cp::AppletServices {
    std::vector<std::string> calls;
    void start() override { calls.push_back("start"); }
    void stop() override { calls.push_back("stop"); }
    void runDialog(void*, uint16_t id) override { calls.push_back("dialog " + std::to_string(id)); }
    bool raiseWindow(const std::string& title) override {
        calls.push_back("raise " + title);
        return true;
    }
    void raiseClass(const std::string& name) override { calls.push_back("class " + name); }
};

class AppletEntry : public ::testing::Test {
protected:
    testsupport::TempFolder runtime{"cpruntime"};
    // Takes its path from runtime, which therefore has to stay declared above it.
    testsupport::ScopedEnv env{"XDG_RUNTIME_DIR", runtime.path().c_str()};
    clk::ScopedDiscrete discrete{0};
    clk::SimulationThread me;
};

}  // namespace

TEST_F(AppletEntry, ShellOrderPassesTheProductIdToTheDialog) {
    RecordingServices s;
    cp::ControlPanelApplet applet(s);
    EXPECT_EQ(applet.cplApplet(nullptr, cp::CPL_INIT, 0, 0), 1);
    EXPECT_EQ(applet.cplApplet(nullptr, cp::CPL_GETCOUNT, 0, 0), 1);
    cp::NewCplInfo info{};
    EXPECT_EQ(applet.cplApplet(nullptr, cp::CPL_NEWINQUIRE, 0, reinterpret_cast<intptr_t>(&info)), 0);
    EXPECT_EQ(info.size, sizeof(cp::NewCplInfo));
    EXPECT_EQ(info.icon, 110);
    EXPECT_EQ(std::u16string(info.name), u"Kasmo Control Panel");
    cp::CplInfo old{};
    applet.cplApplet(nullptr, cp::CPL_INQUIRE, 0, reinterpret_cast<intptr_t>(&old));
    EXPECT_EQ(old.name, 103);
    EXPECT_EQ(old.information, 104);
    // The dialog id travels as decimal UTF-16 text; 16967 is 0x4247. This message and the double
    // click after it yield one dialog between them.
    const char16_t param[] = u"16967";
    EXPECT_EQ(applet.cplApplet(nullptr, cp::CPL_STARTWPARMS, 0, reinterpret_cast<intptr_t>(param)), 0);
    EXPECT_EQ(applet.cplApplet(nullptr, cp::CPL_DBLCLK, 0, 0), 0);
    EXPECT_EQ(applet.cplApplet(nullptr, cp::CPL_STOP, 0, 0), 0);
    EXPECT_EQ(applet.cplApplet(nullptr, cp::CPL_EXIT, 0, 0), 0);
    EXPECT_EQ(s.calls, (std::vector<std::string>{"start", "dialog 16967", "stop", "class QuillonModelessDialog"}));
}

TEST_F(AppletEntry, SecondInstanceRaisesTheFirstByItsTitle) {
    RecordingServices first, second;
    cp::ControlPanelApplet a(first), b(second);
    ASSERT_TRUE(a.controlPanelInit());
    // While the first applet holds on, launchDialog gives -1 and CPL_INIT gives 0. Each raises the
    // first's window once, and neither starts the services.
    EXPECT_EQ(b.launchDialog(nullptr, 0x4247), -1);
    EXPECT_EQ(b.cplApplet(nullptr, cp::CPL_INIT, 0, 0), 0);
    // The title searched for is the one the dialog shows.
    EXPECT_EQ(second.calls, (std::vector<std::string>{"raise " + cp::dialogTitle(), "raise " + cp::dialogTitle()}));
    a.controlPanelExit();
    EXPECT_EQ(b.launchDialog(nullptr, 0x4247), 0) << "free again once the first has ended";
}

TEST_F(AppletEntry, SemaphoreIsOneCountAcrossHandles) {
    cp::JxSemaphore a, b;
    ASSERT_TRUE(a.create(1, "TessalyMutex"));
    ASSERT_TRUE(b.create(1, "TessalyMutex"));
    EXPECT_TRUE(a.wait(0));
    EXPECT_FALSE(b.wait(50));
    a.release();
    EXPECT_TRUE(b.wait(0));
    b.destroy();
    EXPECT_TRUE(a.wait(0)) << "closing the holder frees it";
    EXPECT_FALSE(cp::JxSemaphore().create(1, ""));
    // The two searches fix the cut at exactly 248 letters: at least 248 stand before the suffix,
    // and no run of 249 exists.
    EXPECT_NE(cp::JxSemaphore::lockPath(std::string(400, 'n')).find(std::string(248, 'n') + ".lock"), std::string::npos);
    EXPECT_EQ(cp::JxSemaphore::lockPath(std::string(400, 'n')).find(std::string(249, 'n')), std::string::npos);
}
