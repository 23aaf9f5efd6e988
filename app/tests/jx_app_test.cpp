/*
 * Tests of the application object without a real window: an offscreen port lends the root widget
 * and holds the wake-ups that posting an event asks for. Events are posted, then drainPosts or
 * processUIEvents runs them on the test's thread, and the expectations read what TestApp and the
 * recording controllers noted on the way. Nothing is delivered between a post and such a drain, so
 * the tests can look at the state in between. The fixture starts the application before each test
 * and exits it afterwards.
 */
#include "app/JxApp.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sched.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/ScopedEnv.h"
#include "testsupport/TempFolder.h"
#include "xg/testing/OffscreenPort.h"

namespace {

class TestApp : public JxApp {
public:
    // The port is borrowed and must outlive the application. With null there is no root widget to
    // attach to, which makes init fail.
    explicit TestApp(xgtesting::OffscreenPort* port) : port_(port) {}
    bool handleUIEvent(const JxUIEvent& event) override {
        // Noted before the refusal is decided, so a refused event still shows up in handled; it
        // just never reaches JxApp's own handling.
        handled.push_back(event.code);
        if (onEvent) onEvent(event);
        if (refuseCode == event.code) return false;
        return JxApp::handleUIEvent(event);
    }
    std::vector<int32_t> handled;
    std::function<void(const JxUIEvent&)> onEvent;
    // -1 is a code no test posts, so by default nothing is refused.
    int32_t refuseCode = -1;

protected:
    XGRootWidget* attachWindow(platform::window::WindowHandle) override { return port_ ? port_->rootWidget() : nullptr; }

private:
    xgtesting::OffscreenPort* port_;
};

// Writes what reaches it into a log shared by several controllers, as "name:code", so one list
// shows both who was called and in which order.
class RecordingController : public JxViewController {
public:
    RecordingController(JxApp* app, std::vector<std::string>* log, std::string name, bool answers = false)
        : JxViewController(app, nullptr, false), log_(log), name_(std::move(name)), answers_(answers) {}
    void handleAppEvent(const JxUIEvent& event) override {
        log_->push_back(name_ + ":" + std::to_string(event.code));
        // Logged before the base passes the event on, which puts a parent's line ahead of its
        // children's.
        JxViewController::handleAppEvent(event);
    }
    bool handleMenuCommand(int32_t command, JxMenuItemState* state) override {
        log_->push_back(name_ + ":menu" + std::to_string(command));
        if (answers_) return true;
        return JxViewController::handleMenuCommand(command, state);
    }
    void fileDialogCompleted(int32_t id, const McDialog::FileDialogResult* result) override {
        std::string text = name_ + ":files" + std::to_string(id);
        // The names are copied into the log text; the result's pointers are not kept past the
        // call.
        for (uint32_t i = 0; i < result->count; ++i) text += std::string(" ") + result->files[i];
        text += std::string(" dir=") + result->dir;
        log_->push_back(text);
    }

private:
    std::vector<std::string>* log_;
    std::string name_;
    bool answers_;
};

class AppTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A null name gives a handle to the running test program itself, which stands in for the
        // launched module.
        self_ = dlopen(nullptr, RTLD_NOW);
        record_.moduleInstance = self_;
        record_.resourcesFolder = KASMO_SOURCE_DIR "/res";
        // A failure here skips the test's body, but TearDown still runs, so exit must cope with an
        // init that failed.
        ASSERT_TRUE(app_.init(record_));
    }
    void TearDown() override {
        app_.exit();
        if (self_) dlclose(self_);
    }
    static JxUIEvent event(int32_t code) {
        JxUIEvent e;
        e.code = code;
        return e;
    }

    // The order of these members matters: data_ needs the path of home_, and app_ keeps a pointer
    // to port_. Destruction runs backwards, so the application goes before its port and the
    // variable is restored before the folder goes.
    testsupport::TempFolder home_{"app"};
    testsupport::ScopedEnv data_{"XDG_DATA_HOME", home_.path().c_str()};
    void* self_ = nullptr;
    xgtesting::OffscreenPort port_{200, 100};
    TestApp app_{&port_};
    KaLaunchRecord record_;
};

TEST_F(AppTest, InitReadsTheStringTableFromTheStringsFolderAndExitResets) {
    EXPECT_TRUE(app_.isRunning());
    EXPECT_EQ(app_.kind(), 7);
    EXPECT_EQ(app_.language(), "eng");
    // res/ has no table at its top: the "strings" folder is the second try.
    EXPECT_NE(app_.localizedString("app.quitQ", "d"), "d");
    // The %d takes text as well as a number.
    EXPECT_EQ(app_.localizedFormat("dlgtitle.about", "About %d", "Kasmo Edit"), "About Kasmo Edit");
    EXPECT_EQ(app_.localizedFormat("dlgtitle.about", "About %d", 5), "About 5");
    EXPECT_EQ(std::string(app_.resourcePath("images/a b.png").cString()),
              "file://" KASMO_SOURCE_DIR "/res/images/a%20b.png");
    app_.setPreference("UIWidth", JxVariant(uint32_t(1000)));
    const std::string prefsPath = app_.preferences()->path().cString();
    app_.exit();
    EXPECT_FALSE(app_.isRunning());
    EXPECT_FALSE(app_.isInitialised());
    // After exit the lookup falls back to the default "d", which it did not give while the table
    // was loaded.
    EXPECT_EQ(app_.localizedString("app.quitQ", "d"), "d");
    // Without preferences the answer is a null value, not the default of 1 passed in.
    EXPECT_TRUE(app_.getPreference("UIWidth", JxVariant(uint32_t(1))).isNull());
    EXPECT_FALSE(app_.postUIEvent(event(1)));
    ASSERT_TRUE(app_.init(record_));
    // The default differs from the stored value on purpose: 1000 rather than 870 shows that the
    // setting outlived the exit.
    EXPECT_EQ(app_.getPreference("UIWidth", JxVariant(uint32_t(870))).toUInt32(), 1000u);
    EXPECT_EQ(std::string(app_.preferences()->path().cString()), prefsPath);
}

TEST_F(AppTest, InitWithoutARootFails) {
    TestApp lonely(nullptr);
    EXPECT_FALSE(lonely.init(record_));
    EXPECT_FALSE(lonely.postUIEvent(event(1)));
    EXPECT_EQ(lonely.kind(), 0);
    lonely.exit();
}

TEST_F(AppTest, ThreePostsOneUsefulDrain) {
    for (int32_t code : {1, 2, 3}) ASSERT_TRUE(app_.postUIEvent(event(code)));
    EXPECT_EQ(port_.drainPosts(), 3);   // one wake-up per post
    EXPECT_EQ(app_.handled, (std::vector<int32_t>{1, 2, 3}));
}

// The refused event is used up, not put back: with 1, 2, 3 queued and 2 refused, one event stays,
// and the second pass starts at 3.
TEST_F(AppTest, AHandlerAnsweringFalseLeavesTheRestForTheNextWake) {
    app_.refuseCode = 2;
    for (int32_t code : {1, 2, 3}) ASSERT_TRUE(app_.postUIEvent(event(code)));
    app_.processUIEvents();
    EXPECT_EQ(app_.handled, (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(app_.queue().count(), 1);
    app_.processUIEvents();
    EXPECT_EQ(app_.handled, (std::vector<int32_t>{1, 2, 3}));
}

TEST_F(AppTest, APostFromAHandlerWaitsForTheNextDrain) {
    app_.onEvent = [this](const JxUIEvent& e) {
        if (e.code == 1) {
            EXPECT_TRUE(app_.postUIEvent(event(9)));
        }
    };
    ASSERT_TRUE(app_.postUIEvent(event(1)));
    app_.processUIEvents();
    // Event 9 was already queued during this pass, yet the pass ends without it; otherwise a
    // handler that posts each time could keep the UI thread in one drain for good.
    EXPECT_EQ(app_.handled, (std::vector<int32_t>{1}));
    port_.drainPosts();
    EXPECT_EQ(app_.handled, (std::vector<int32_t>{1, 9}));
}

// Eight threads on one CPU post far more than the ring holds while the UI
// thread is busy elsewhere: every event arrives, each thread's in order.
TEST_F(AppTest, EightPostingThreadsOnOneCpuLoseNothing) {
    cpu_set_t before;
    ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    // Takes the first CPU the process is allowed on, since CPU 0 may not be among them. The
    // threads started below inherit this mask.
    for (int c = 0; c < CPU_SETSIZE; ++c) {
        if (CPU_ISSET(c, &before)) {
            CPU_SET(c, &one);
            break;
        }
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    constexpr int kThreads = 8, kPerThread = 1000;
    std::vector<std::thread> posters;
    std::atomic<int> refused{0};
    for (int t = 0; t < kThreads; ++t) {
        posters.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                // The code carries the thread's index and the value its running number, so the
                // receiver can check each thread's order separately.
                JxUIEvent e = event(t);
                e.value = JxVariant(int32_t(i));
                if (!app_.postUIEvent(e)) ++refused;
            }
        });
    }
    // Nothing drains before all threads have ended, so a post that waited for room would hang
    // here.
    for (auto& p : posters) p.join();
    sched_setaffinity(0, sizeof before, &before);
    EXPECT_EQ(refused.load(), 0);
    std::vector<int> next(kThreads, 0);
    int outOfOrder = 0;
    app_.onEvent = [&](const JxUIEvent& e) {
        // next holds the number due from each thread and advances even on a mismatch: after 0,
        // receiving 2 while 1 is due counts as out of order.
        if (e.value.toInt32() != next[e.code]++) ++outOfOrder;
    };
    EXPECT_EQ(port_.drainPosts(), kThreads * kPerThread);
    EXPECT_EQ(app_.handled.size(), size_t(kThreads * kPerThread));
    EXPECT_EQ(outOfOrder, 0);
    EXPECT_EQ(next, std::vector<int>(kThreads, kPerThread));
}

TEST_F(AppTest, FileDialogEventReachesANestedControllerOnce) {
    std::vector<std::string> log;
    auto* main = new RecordingController(&app_, &log, "main");
    auto* middle = new RecordingController(&app_, &log, "middle");
    auto* target = new RecordingController(&app_, &log, "target");
    auto* below = new RecordingController(&app_, &log, "below");
    main->addChild(middle);
    middle->addChild(target);
    target->addChild(below);
    app_.setMainViewController(main);
    char a[] = "/x/a.cvx", b[] = "/x/b.cvx", c[] = "/x/c.cvx", dir[] = "/x";
    char* files[] = {a, b, c};
    McDialog::FileDialogResult result{files, 3, dir};
    // The cast is needed because the controller's own two-argument fileDialogCompleted hides the
    // delegate's three-argument one. Call 12 becomes a queued event; call 13, reported as not
    // completed, leaves no trace.
    static_cast<McDialog::IFileDlgCompletionDelegate*>(target)->fileDialogCompleted(12, true, &result);
    static_cast<McDialog::IFileDlgCompletionDelegate*>(target)->fileDialogCompleted(13, false, &result);
    port_.drainPosts();
    // The event travels down from main and stops at target, so below logs nothing.
    const std::vector<std::string> want{"main:65538", "middle:65538", "target:65538",
                                        "target:files12 /x/a.cvx /x/b.cvx /x/c.cvx dir=/x"};
    EXPECT_EQ(log, want);
    // The application's own completion is consumed before any controller.
    log.clear();
    app_.fileDialogCompleted(4, true, &result);
    app_.fileDialogCompleted(5, false, &result);
    port_.drainPosts();
    EXPECT_TRUE(log.empty());
    // handled was not cleared with the log: one entry stems from the target's completion, the
    // other from the application's own.
    EXPECT_EQ(app_.handled, (std::vector<int32_t>{65538, 65538}));
}

TEST_F(AppTest, MenuCommandsGoThroughTheQueueToTheDialogControllerWhileOneIsCurrent) {
    std::vector<std::string> log;
    app_.setMainViewController(new RecordingController(&app_, &log, "main"));
    RecordingController dialog(&app_, &log, "dialog");
    app_.handleMenuCommand(100);
    EXPECT_EQ(log, (std::vector<std::string>{"main:menu100"}));   // asked, not yet delivered
    port_.drainPosts();
    EXPECT_EQ(log, (std::vector<std::string>{"main:menu100", "main:65536"}));
    log.clear();
    app_.setCurrentDialogController(&dialog);
    app_.handleMenuCommand(101);
    port_.drainPosts();
    // The command's event stops at the dialog, whereas the plain event 7 below goes to the dialog
    // and then on to main.
    EXPECT_EQ(log, (std::vector<std::string>{"dialog:menu101", "dialog:65536"}));
    log.clear();
    ASSERT_TRUE(app_.postUIEvent(event(7)));
    port_.drainPosts();
    EXPECT_EQ(log, (std::vector<std::string>{"dialog:7", "main:7"}));
    // dialog lives on the stack, so the application must let go of it before the test returns.
    app_.cancelModalDialog();
    EXPECT_EQ(app_.currentDialogController(), nullptr);
}

TEST_F(AppTest, SettingAPreferencePostsItsChange) {
    app_.onEvent = [](const JxUIEvent& e) {
        ASSERT_EQ(e.code, kJxUIEventPreferenceChanged);
        EXPECT_EQ(*e.value["key"].asString(), "ShowBypassControl");
        EXPECT_TRUE(e.value["value"].toBool());
    };
    app_.setPreference("ShowBypassControl", JxVariant(true));
    port_.drainPosts();
    // The checks above sit in a callback, so this line also proves that it ran, and exactly once.
    EXPECT_EQ(app_.handled, (std::vector<int32_t>{65537}));
}

TEST_F(AppTest, SizeLimitsFollowTheRoot) {
    EXPECT_TRUE(app_.acceptsWidth(0));
    EXPECT_FALSE(app_.acceptsWidth(-1));   // compared unsigned
    TestApp lonely(nullptr);
    EXPECT_TRUE(lonely.acceptsHeight(INT_MAX));
    // With no root even INT_MAX passes, but -5 read as unsigned is 4294967291, beyond INT_MAX, and
    // is still refused.
    EXPECT_FALSE(lonely.acceptsHeight(-5));
}

}  // namespace
