/*
 * Runs an application against an off-screen port and checks how it reacts to UI events and to
 * librarian notifications. The tests start a RecordingApp from the fixture's record_, put events
 * in its queue by drain(), postUIEvent() or notify(), and then compare the handled codes, the
 * application's state, and the boxes, questions, dialogs and error bar that came of them. Handling
 * one event can post another, so the expected lists often end with a code the test never posted.
 * The quit counter and the librarian factory live outside the fixture object, and SetUp puts both
 * back before each test.
 */
#include "app/KasmoEditApp.h"

#include <gtest/gtest.h>

#include "xg/widgets/XGTextWidget.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "AppTestSupport.h"
#include "librarian/KasmoEditorLibrarian.h"

namespace {

using apptest::dict;

// Lives outside the fixture because countQuit is a plain function with no object to count in.
// SetUp zeroes it, so a test may compare it with an absolute number.
int gQuits = 0;
void countQuit() { ++gQuits; }

// An application on an off-screen port that records what it hands on, the
// boxes it shows and the questions it asks.
class RecordingApp : public apptest::RecordingAppBase {
public:
    // Calls exit() here rather than leaving it to a base class, because the overrides below can
    // still be reached while this destructor body runs. The check covers a test that stopped at a
    // failed init().
    ~RecordingApp() override {
        if (isInitialised()) exit();
    }
    // Keeps the question's id and gives no answer, so a question stays open until a test calls
    // msgBoxCompleted() itself.
    void askQuestion(int32_t id, int32_t, const char*, void*, const char*) override { questions.push_back(id); }
    std::vector<int32_t> questions;
    std::vector<int32_t> dialogs;

protected:
    // Nothing opens. The recorded id is the only trace of the dialog, so a test can tell "asked
    // for" from "already visible elsewhere" by an empty list.
    void showDialog(int32_t id) override { dialogs.push_back(id); }
};

class AppEvents : public apptest::AppTest {
protected:
    AppEvents() : AppTest("kasmo-appevents") {}
    void SetUp() override {
        AppTest::SetUp();
        record_.quitCallback = &countQuit;
        // Removes a factory that an earlier test installed. Such a factory can capture that test's
        // local variables, so it must not be called once the test is over.
        kaAppFactories().librarian = nullptr;
        gQuits = 0;
    }
    // Posts the codes, drains twice (the second for what the first posted),
    // and answers what was handled.
    static std::vector<KaUIEvent> drain(RecordingApp& app, const std::vector<JxUIEvent>& events) {
        // The 2 is the number of passes. UnitReady, for example, posts MoveFocus while it is being
        // handled, and that event is to appear in the same answer.
        return AppTest::drain(app, events, 2);
    }
};

TEST_F(AppEvents, UnitLifeKeepsIdentityAndReadiness) {
    RecordingApp app;
    ASSERT_TRUE(app.init(record_));
    // The numbers are all different, so a field stored in the wrong place shows up in the checks
    // below. The device key 7 is the same one that DeviceBusy and DeviceClosed carry.
    const JxVariant identity = dict({{"udid", JxVariant("KS123")}, {"product_id", JxVariant(uint32_t(0x210008))},
                                     {"version", JxVariant(uint32_t(0x02000000))},
                                     {"buildSha", JxVariant(uint32_t(0xABCD))}, {"device", JxVariant(uint32_t(7))}});
    // Connect: 4, 6, 8, 5 (ready posts focus 17).
    EXPECT_EQ((std::vector<KaUIEvent>{KaUIEvent::DeviceBusy, KaUIEvent::DeviceOpened, KaUIEvent::UnitReady, KaUIEvent::DeviceIdle, KaUIEvent::MoveFocus}),
              drain(app, {uiEvent(KaUIEvent::DeviceBusy, JxVariant(uint32_t(7))), uiEvent(KaUIEvent::DeviceOpened, identity), uiEvent(KaUIEvent::UnitReady), uiEvent(KaUIEvent::DeviceIdle)}));
    EXPECT_EQ("KS123", std::string(app.unitSerial().cString()));
    EXPECT_EQ(0x210008, app.unitProductId());
    EXPECT_EQ(0x02000000u, app.unitFirmwareVersion());
    EXPECT_EQ(0xABCDu, app.unitFirmwareBuild());
    EXPECT_EQ(7u, app.deviceKey());
    EXPECT_TRUE(app.unitReady());
    // Unplug: 9 then 7; the identity goes, the key stays.
    drain(app, {uiEvent(KaUIEvent::UnitNotReady), uiEvent(KaUIEvent::DeviceClosed, JxVariant(uint32_t(7)))});
    EXPECT_FALSE(app.unitReady());
    // These are the values that stand for no unit: -1 for the product, an empty serial and version
    // 0. The product cannot use 0 in the same way as the version does.
    EXPECT_EQ(-1, app.unitProductId());
    EXPECT_TRUE(app.unitSerial().isEmpty());
    EXPECT_EQ(0u, app.unitFirmwareVersion());
    EXPECT_EQ(7u, app.deviceKey());
}

TEST_F(AppEvents, FailedConnectShowsTheStatusWithItsTextAndCode) {
    RecordingApp app;
    ASSERT_TRUE(app.init(record_));
    EXPECT_EQ((std::vector<KaUIEvent>{KaUIEvent::UnitNotReady, KaUIEvent::ConnectFailed, KaUIEvent::DeviceIdle}),
              drain(app, {uiEvent(KaUIEvent::UnitNotReady), uiEvent(KaUIEvent::ConnectFailed, JxVariant(int32_t(-400))), uiEvent(KaUIEvent::DeviceIdle)}));
    EXPECT_FALSE(app.unitReady());
    // The text is put together from a fixed opening, the error table's sentence for the status and
    // the number itself. The number is kept even when the table knows the status, as it does for
    // -400.
    EXPECT_EQ("Could not connect to the Kasmo. (The file or folder could not be found. [code -400])", std::string(app.lastErrorBarText().cString()));
    // A status the error table does not know.
    drain(app, {uiEvent(KaUIEvent::ConnectFailed, JxVariant(int32_t(-1234567)))});
    EXPECT_EQ("Could not connect to the Kasmo. (Unknown. [code -1234567])", std::string(app.lastErrorBarText().cString()));
    // An error report from a view: with a code, and without one.
    drain(app, {uiEvent(KaUIEvent::OperationFailed, dict({{"text", JxVariant("Save failed")}, {"error", JxVariant(uint32_t(0xFFFFFE70))}}))});
    // 0xFFFFFE70 is 2^32 - 400, so the unsigned value has to be read as a signed 32-bit status to
    // give -400 and find its sentence in the table.
    EXPECT_EQ("Save failed (The file or folder could not be found. [code -400])",
              std::string(app.lastErrorBarText().cString()));
    drain(app, {uiEvent(KaUIEvent::OperationFailed, dict({{"text", JxVariant("Just text")}}))});
    // Without an "error" entry no bracket is added at all, not even one with code 0.
    EXPECT_EQ("Just text", std::string(app.lastErrorBarText().cString()));
    // The bar itself shows the message.
    ASSERT_NE(app.errorBar(), nullptr);
    // The cast gives null for a widget of another type, so the assertion after it covers a missing
    // child and a wrong one alike.
    auto* message = dynamic_cast<XGTextWidget*>(app.errorBar()->findChild(XGFourCC("etxt"), true));
    ASSERT_NE(message, nullptr);
    EXPECT_STREQ("Just text", message->getText());
    // Over the foot of the window, across its width (no unit's librarian
    // area to keep in reach), clear of the header and the tabs.
    ASSERT_NE(app.rootWidget(), nullptr);
    const XGRect window = app.rootWidget()->getFrame();
    // The bar is 28 high and leaves 30 free beneath it. With a window bottom of 800 it runs from
    // 742 to 770.
    EXPECT_EQ(app.errorBar()->getFrame(), (XGRect{0, window.bottom - 30 - 28, window.right, window.bottom - 30}));
}

// A named report goes on its end only while it is the one the bar shows.
TEST_F(AppEvents, AFailureReportEndsOnlyWhileTheBarShowsIt) {
    RecordingApp app;
    ASSERT_TRUE(app.init(record_));
    // The bar object can exist without being on screen, so what counts is whether it hangs in the
    // modal layer. Its parent is checked for null first, since a detached bar and an absent modal
    // layer would otherwise compare as equal.
    const auto shown = [&] {
        XGWidget* bar = app.errorBar();
        return bar && bar->getParent() && bar->getParent() == app.rootWidget()->getModalLayer();
    };
    // The "report" entry is the name that a later FailureReportEnded has to match. The other
    // report below has none, so nothing can end it by name.
    const JxUIEvent named = uiEvent(KaUIEvent::OperationFailed,
                                    dict({{"text", JxVariant("Edit failed")}, {"error", JxVariant(int32_t(-400))},
                                          {"report", JxVariant("edit")}}));
    const JxUIEvent other = uiEvent(KaUIEvent::OperationFailed, dict({{"text", JxVariant("Other")}}));
    const auto ended = [](const char* report) {
        return uiEvent(KaUIEvent::FailureReportEnded, dict({{"report", JxVariant(report)}}));
    };
    // In the last case the bar has moved on to "Other" by the time "edit" ends. Closing it then
    // would take away a message that has nothing to do with the edit.
    const struct Case {
        const char* name;
        std::vector<JxUIEvent> events;
        bool shownAfter;
    } cases[] = {
        {"its own end", {named, ended("edit")}, false},
        {"another's end", {named, ended("other")}, true},
        {"an empty name", {named, ended("")}, true},
        {"a report shown over it", {named, other, ended("edit")}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One event per drain, so that each report is fully handled and on the bar before the next
        // event is posted.
        for (const JxUIEvent& e : c.events) drain(app, {e});
        EXPECT_EQ(c.shownAfter, shown());
        // Three of the cases leave the bar up. Closing it here keeps it from deciding the result
        // of the next case.
        app.rootWidget()->closeModalLayer(true);
    }
}

// A bar about a unit goes with that unit: the next unit's window is not left
// under it. A bar about the program itself stays.
TEST_F(AppEvents, ABarAboutAUnitDoesNotStayOverTheNextUnit) {
    RecordingApp app;
    ASSERT_TRUE(app.init(record_));
    // Gives "none" when no bar is on screen and an empty string when a bar is there without text,
    // so the two cannot be confused in the comparison below.
    const auto shownText = [&]() -> std::string {
        XGWidget* bar = app.errorBar();
        if (!bar || !bar->getParent() || bar->getParent() != app.rootWidget()->getModalLayer()) return "none";
        auto* message = dynamic_cast<XGTextWidget*>(bar->findChild(XGFourCC("etxt"), true));
        return message && message->getText() ? message->getText() : "";
    };
    // DeviceClosed below names the same device key, 3, so the unit that closes is the one that was
    // opened here.
    const JxVariant identity = dict({{"udid", JxVariant("KS1")}, {"product_id", JxVariant(uint32_t(0x210007))},
                                     {"device", JxVariant(uint32_t(3))}});
    const JxUIEvent opened = uiEvent(KaUIEvent::DeviceOpened, identity);
    const JxUIEvent ready = uiEvent(KaUIEvent::UnitReady);
    const JxUIEvent lost = uiEvent(KaUIEvent::UnitNotReady);
    const JxUIEvent closed = uiEvent(KaUIEvent::DeviceClosed, JxVariant(uint32_t(3)));
    const JxUIEvent recall = uiEvent(
        KaUIEvent::OperationFailed, dict({{"text", JxVariant("The Kasmo device failed to recall snapshot data properly.")}}));
    const JxUIEvent edit = uiEvent(KaUIEvent::OperationFailed,
                                   dict({{"text", JxVariant("The Kasmo device did not take the edit.")},
                                         {"error", JxVariant(int32_t(-8200))}, {"report", JxVariant("edit")}}));
    const JxUIEvent connect = uiEvent(KaUIEvent::ConnectFailed, JxVariant(int32_t(-9123)));
    // Goes through the same event as a real connect failure and differs only in its status. The
    // bar it brings up has to leave with the unit just the same.
    const JxUIEvent waiting = uiEvent(KaUIEvent::ConnectFailed, JxVariant(int32_t(KasmoEditorLibrarian::kAlreadyConnected)));
    // No file of this name is created, so opening it fails with a message that concerns the
    // program and no unit. The named string also keeps the pointer from c_str() valid for the next
    // line.
    const std::string missing = home_ / "gone.kpr";
    const JxUIEvent badFile = uiEvent(KaUIEvent::OpenFile, JxVariant(missing.c_str()));
    // What removes a bar depends on its kind. A connect failure goes as soon as UnitReady shows
    // that the connection was made, while a recall failure outlives {lost, ready}, because the
    // unit was neither closed nor replaced in between. A failure reported only after the unit
    // closed still belongs to the old unit and goes when the next one opens.
    const struct Case {
        const char* name;
        std::vector<JxUIEvent> shows;   // on a ready unit
        std::vector<JxUIEvent> then;
        bool stays;
    } cases[] = {
        {"a unit's failure, the unit leaves", {recall}, {lost, closed}, false},
        {"a unit's failure, the unit leaves and another comes", {recall}, {lost, closed, opened, ready}, false},
        {"an edit's failure as the unit leaves, another comes", {lost, edit}, {closed, opened}, false},
        {"a unit's failure after it closed, another comes", {lost, closed, edit}, {opened}, false},
        {"a failed connect, the unit leaves", {lost, connect}, {closed}, false},
        {"a failed connect, the unit leaves and another comes", {lost, connect}, {closed, opened}, false},
        {"waiting for the editor, the unit leaves", {lost, waiting}, {closed}, false},
        {"a failed connect, the connection made", {lost, connect}, {ready}, false},
        {"a unit's failure, the unit ready again", {recall}, {lost, ready}, true},
        {"a unit's failure, the unit stays", {recall}, {}, true},
        {"the program's, the unit leaves and another comes", {badFile}, {lost, closed, opened, ready}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Brings every case to the same start, an opened and ready unit, whatever the case before
        // it left behind.
        drain(app, {opened, ready});
        drain(app, c.shows);
        const std::string before = shownText();
        // Needed for the cases that expect the bar to go: if it had never appeared, "none" would
        // match at the end and the case would pass without testing anything.
        ASSERT_NE("none", before);
        drain(app, c.then);
        // Compares the text and not just the presence of a bar, so a bar that was replaced by
        // another message does not count as having stayed.
        EXPECT_EQ(c.stays ? before : "none", shownText());
        app.rootWidget()->closeModalLayer(true);
    }
}

// A list's own name read cut by the unit's leaving asks nothing of the person;
// real failures, and what the person asked for, are still told.
TEST_F(AppEvents, ANameReadCutByTheUnitsLeavingShowsNoBox) {
    RecordingApp app;
    ASSERT_TRUE(app.init(record_));
    const auto done = [](int32_t op, int32_t result, const char* failureText) {
        JxVariant v = dict({{"operation", JxVariant(op)}, {"result", JxVariant(result)}});
        // The entry is added only when there is a text, because a missing entry and an empty one
        // mean different things: missing gives the operation's usual message, empty gives no box.
        if (failureText) v["failureText"] = JxVariant(failureText);
        return uiEvent(KaUIEvent::LibraryJobDone, v);
    };
    // The status and the unit's state decide together. -8207 silences a name read even while the
    // unit still counts as ready, but -8200 does so only once the unit is gone; on a ready unit it
    // is a real failure and shows a box. Operation 23 shows its box even with the unit gone, as
    // somebody is waiting for the outcome.
    const struct Case {
        const char* name;
        bool unitReady;
        int32_t op, result;
        const char* box;   // nullptr: none
        const char* failureText = nullptr;   // a re-read's own text
    } cases[] = {
        {"preset names, unit gone", false, 2, -8207, nullptr},
        {"preset names, unit gone mid-exchange", false, 2, -8200, nullptr},
        {"preset names, the librarian already without the unit", true, 2, -8207, nullptr},
        {"setlist names, unit gone", false, 9, -8207, nullptr},
        {"impulse names, unit gone", false, 16, -8200, nullptr},
        {"preset names failing on a ready unit", true, 2, -8200, "Failed to get preset names."},
        {"impulse names failing on a ready unit", true, 16, -8212, "Failed to get impulse names."},
        {"a save the person asked for, unit gone", false, 23, -8207, "Failed to save preset."},
        // A re-read after a change tells what is known of the change.
        {"a saved preset's name not read back", true, 2, -8212, "The preset was saved, but not read back.",
         "The preset was saved, but not read back."},
        {"slots read again after a failed change", true, 16, -8212, nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        app.boxes.clear();
        // The readiness event stands first in the queue, so the unit's state is already settled
        // when the job's result is handled.
        drain(app, {uiEvent(c.unitReady ? KaUIEvent::UnitReady : KaUIEvent::UnitNotReady), done(c.op, c.result, c.failureText)});
        if (!c.box) {
            EXPECT_TRUE(app.boxes.empty()) << (app.boxes.empty() ? "" : app.boxes[0]);
        } else {
            ASSERT_EQ(1u, app.boxes.size());
            // Position 0 means that the box opens with this text. The blank line after it
            // separates the message from the explanation that carries the code.
            EXPECT_EQ(0u, app.boxes[0].find(std::string(c.box) + "\n\n")) << app.boxes[0];
            EXPECT_NE(std::string::npos, app.boxes[0].find(JxString::formatted("[code %d]", c.result).cString()));
        }
    }
}

TEST_F(AppEvents, FileHandedOverOpensOnceAfterReadyAndAnEarlierDisconnectDropsIt) {
    home_.write("some preset.kpr", "{}");
    // Both applications below start from this record, so each of them is handed the same file.
    record_.fileToOpen = (home_ / "some preset.kpr").c_str();
    {
        // The inner scope ends this application before the second one is started.
        RecordingApp app;
        ASSERT_TRUE(app.init(record_));
        // OpenFile is handled before MoveFocus although neither was posted by the test: handling
        // UnitReady put both in the queue, the file first.
        EXPECT_EQ((std::vector<KaUIEvent>{KaUIEvent::UnitReady, KaUIEvent::OpenFile, KaUIEvent::MoveFocus}), drain(app, {uiEvent(KaUIEvent::UnitReady)}));
        EXPECT_TRUE(app.fileToOpen().isEmpty());
        // Ready again: no second open.
        EXPECT_EQ((std::vector<KaUIEvent>{KaUIEvent::UnitNotReady, KaUIEvent::UnitReady, KaUIEvent::MoveFocus}), drain(app, {uiEvent(KaUIEvent::UnitNotReady), uiEvent(KaUIEvent::UnitReady)}));
    }
    RecordingApp app;
    ASSERT_TRUE(app.init(record_));
    // The only difference from the first application is the UnitNotReady that arrives before any
    // UnitReady. It discards the waiting file, so the later UnitReady does not bring up a file
    // from a connection that was given up.
    EXPECT_EQ((std::vector<KaUIEvent>{KaUIEvent::UnitNotReady, KaUIEvent::UnitReady, KaUIEvent::MoveFocus}), drain(app, {uiEvent(KaUIEvent::UnitNotReady), uiEvent(KaUIEvent::UnitReady)}));
}

TEST_F(AppEvents, BusyFlagsFollowTheOperation) {
    RecordingApp app;
    ASSERT_TRUE(app.init(record_));
    JxVariant three;
    three.makeArray();
    for (int32_t i = 0; i < 3; ++i) three.append(JxVariant(i));
    // Relies on the copy being independent: the case that uses three needs it to hold exactly
    // three entries after this append.
    JxVariant four = three;
    four.append(JxVariant(int32_t(3)));
    // An operation counts as affecting many from four items on: three indices do not, four do.
    // Ranges are counted as |first - last + 1|, so 0 to -4 gives 5 and sets the flag. Operations
    // 14, 12 and 28 set it without naming any items, and operation 3 does not. Only operation 14
    // sets the clear-all flag as well.
    struct Case {
        JxVariant value;
        bool many;
        bool clearAll;
    } cases[] = {
        {dict({{"operation", JxVariant(int32_t(4))}, {"first", JxVariant(int32_t(2))}, {"last", JxVariant(int32_t(0))}}),
         false, false},   // |2 - 0 + 1| = 3
        {dict({{"operation", JxVariant(int32_t(7))}, {"first", JxVariant(int32_t(0))}, {"last", JxVariant(int32_t(-4))}}),
         true, false},
        {dict({{"operation", JxVariant(int32_t(21))}, {"first", JxVariant(int32_t(0))}, {"last", JxVariant(int32_t(5))}}),
         true, false},    // |0 - 5 + 1| = 4
        {dict({{"operation", JxVariant(int32_t(8))}, {"source", JxVariant(int32_t(5))}, {"target", JxVariant(int32_t(2))}}),
         true, false},
        {dict({{"operation", JxVariant(int32_t(5))}, {"indices", three}}), false, false},
        {dict({{"operation", JxVariant(int32_t(22))}, {"indices", four}}), true, false},
        {dict({{"operation", JxVariant(int32_t(14))}}), true, true},
        {dict({{"operation", JxVariant(int32_t(12))}}), true, false},
        {dict({{"operation", JxVariant(int32_t(3))}}), false, false},
        {dict({{"operation", JxVariant(int32_t(28))}}), true, false},
    };
    for (const Case& c : cases) {
        drain(app, {uiEvent(KaUIEvent::LibraryJobQueued, c.value)});
        EXPECT_TRUE(app.libraryOperationRunning);
        EXPECT_EQ(c.many, app.operationAffectsMany) << c.value["operation"].toInt32();
        EXPECT_EQ(c.clearAll, app.clearAllRunning.load()) << c.value["operation"].toInt32();
        // Ending the job clears the flags again, so each case starts from an idle application and
        // cannot pass on what the previous one set.
        drain(app, {uiEvent(KaUIEvent::LibraryJobDone, dict({{"operation", c.value["operation"]}, {"result", JxVariant(int32_t(0))}}))});
        EXPECT_FALSE(app.libraryOperationRunning);
        EXPECT_FALSE(app.clearAllRunning);
    }
    // Every job above ended with result 0, and a success must not open a box.
    EXPECT_TRUE(app.boxes.empty());
}

TEST_F(AppEvents, OperationFailureShowsABoxUnlessItsControllerReportsIt) {
    RecordingApp app;
    ASSERT_TRUE(app.init(record_));
    // Operations 4 and 7 fail here with the same status, so the operation alone decides whether a
    // box appears.
    drain(app, {uiEvent(KaUIEvent::LibraryJobDone, dict({{"operation", JxVariant(int32_t(4))}, {"result", JxVariant(int32_t(-400))}}))});
    EXPECT_TRUE(app.boxes.empty());
    drain(app, {uiEvent(KaUIEvent::LibraryJobDone, dict({{"operation", JxVariant(int32_t(7))}, {"result", JxVariant(int32_t(-400))}}))});
    ASSERT_EQ(1u, app.boxes.size());
    // The sentence and the code are the same as in the error bar for -400; only the layout
    // differs, with a blank line in place of the brackets around them.
    EXPECT_NE(std::string::npos, app.boxes[0].find("\n\nThe file or folder could not be found. [code -400]"));
}

TEST_F(AppEvents, QuitAfterCancelStopsTheDrainOnce) {
    RecordingApp app;
    ASSERT_TRUE(app.init(record_));
    // The result -6 is what makes this a cancellation. It is negative like a failure, yet it must
    // not be reported as one.
    const JxVariant cancelled = dict({{"operation", JxVariant(int32_t(7))}, {"result", JxVariant(int32_t(-6))}});
    app.quitAfterCancel = true;
    // The drain ends at the cancellation; the event behind it waits.
    EXPECT_EQ((std::vector<KaUIEvent>{KaUIEvent::LibraryJobDone}),
              [&] {
                  // Makes a single pass by hand instead of calling drain(), whose second pass
                  // would also handle the PreviousPreset left in the queue. That event turns up
                  // first in the next drain below.
                  app.handled.clear();
                  app.postUIEvent(uiEvent(KaUIEvent::LibraryJobDone, cancelled));
                  app.postUIEvent(uiEvent(KaUIEvent::PreviousPreset));
                  app.processUIEvents();
                  return app.handled;
              }());
    EXPECT_EQ(1, gQuits);
    // The flag is used up by the quit, so the second cancellation below leaves the count at 1.
    EXPECT_FALSE(app.quitAfterCancel);
    EXPECT_TRUE(app.boxes.empty());
    // Without the flag a cancellation neither quits nor stops the drain.
    EXPECT_EQ((std::vector<KaUIEvent>{KaUIEvent::PreviousPreset, KaUIEvent::LibraryJobDone, KaUIEvent::NextPreset}), drain(app, {uiEvent(KaUIEvent::LibraryJobDone, cancelled), uiEvent(KaUIEvent::NextPreset)}));
    EXPECT_EQ(1, gQuits);
}

TEST_F(AppEvents, FinishedUpdateMarksTheCheckOnlyWhenItsResultIsNotNegative) {
    // The sign is what matters, whichever type carries the number: 0xFFFFFFFB is 2^32 - 5 and has
    // to be taken as -5, not as a large positive result.
    struct Case {
        JxVariant error;
        bool success;
    } cases[] = {
        {JxVariant(int32_t(0)), true},
        {JxVariant(uint32_t(0)), true},
        {JxVariant(int32_t(-5)), false},
        {JxVariant(uint32_t(0xFFFFFFFB)), false},
        {JxVariant(int32_t(-9212)), false},
    };
    for (const Case& c : cases) {
        // A new application for each case, because a successful update leaves updateCheckDone set
        // and the next case would start with it.
        RecordingApp app;
        ASSERT_TRUE(app.init(record_));
        app.updateAvailable = true;
        drain(app, {uiEvent(KaUIEvent::FirmwareUpdateEnded, dict({{"device", JxVariant(uint32_t(3))}, {"error", c.error}}))});
        EXPECT_EQ(c.success, app.updateCheckDone) << c.error.toInt32();
        // A success withdraws the offered update. After a failure it stays as it was set above,
        // since the unit still needs it.
        EXPECT_EQ(!c.success, app.updateAvailable) << c.error.toInt32();
    }
}

TEST_F(AppEvents, HeldUnitAsksOnceAcrossWindowsUntilAnswered) {
    // Declared before the applications so that it is destroyed after them. They hold a pointer to
    // it, and their destructors still run exit().
    KaAppManager manager;
    RecordingApp first, second;
    ASSERT_TRUE(first.init(record_));
    ASSERT_TRUE(second.init(record_));
    first.setManagers(&manager);
    second.setManagers(&manager);
    drain(first, {uiEvent(KaUIEvent::DeviceHeldElsewhere, JxVariant(uint32_t(1))), uiEvent(KaUIEvent::DeviceHeldElsewhere, JxVariant(uint32_t(1)))});
    drain(second, {uiEvent(KaUIEvent::DeviceHeldElsewhere, JxVariant(uint32_t(2)))});
    // Three events from two windows lead to one question. The flag that holds back the others sits
    // in the shared manager and not in a window, so the second window knows of a question it did
    // not ask.
    EXPECT_EQ((std::vector<int32_t>{4}), first.questions);
    EXPECT_TRUE(second.questions.empty());
    EXPECT_TRUE(manager.questionShown.load());
    // Any answer clears the flag, a box the program closed included
    // (Cancel); Retry asks for the unit again.
    first.msgBoxCompleted(4, 0, false, nullptr);
    EXPECT_FALSE(manager.questionShown.load());
    drain(second, {uiEvent(KaUIEvent::DeviceHeldElsewhere, JxVariant(uint32_t(2)))});
    EXPECT_EQ((std::vector<int32_t>{4}), second.questions);
    // The earlier drain left DeviceHeldElsewhere in the list; without clearing it the comparison
    // below would find two codes.
    second.handled.clear();
    // The first 4 is the question's id and the second is the answer, Retry. The answer only posts
    // ReopenDevice, so it takes a further pass to be handled.
    second.msgBoxCompleted(4, 4, false, nullptr);
    second.processUIEvents();
    EXPECT_EQ((std::vector<KaUIEvent>{KaUIEvent::ReopenDevice}), second.handled);
    EXPECT_FALSE(manager.questionShown.load());
}

TEST_F(AppEvents, NoQuitDuringAFirmwareUpdateAndAQuestionDuringALibraryJob) {
    KaAppManager manager;
    RecordingApp app;
    ASSERT_TRUE(app.init(record_));
    app.setManagers(&manager);
    EXPECT_TRUE(app.mayQuit());
    manager.firmwareUpdating = true;
    // Both obstacles are present at once to show which one wins: the firmware update refuses with
    // a message and the question about the job is not asked.
    app.libraryOperationRunning = true;
    EXPECT_FALSE(app.mayQuit());
    ASSERT_EQ(1u, app.boxes.size());
    // rfind() with position 0 can match only at the very start, so this is a test for the prefix.
    EXPECT_EQ(0u, app.boxes[0].rfind("info:", 0));
    EXPECT_TRUE(app.questions.empty());
    manager.firmwareUpdating = false;
    // Asking the question is already a refusal. mayQuit() does not wait for the answer.
    EXPECT_FALSE(app.mayQuit());
    EXPECT_EQ((std::vector<int32_t>{3}), app.questions);
}

TEST_F(AppEvents, UpdateResultShowsTheDialogOrTheUpToDateMessage) {
    RecordingApp app;
    ASSERT_TRUE(app.init(record_));
    // Before any check there is nothing to show.
    EXPECT_EQ((std::vector<KaUIEvent>{KaUIEvent::ShowUpdateResult}), drain(app, {uiEvent(KaUIEvent::ShowUpdateResult)}));
    app.updateCheckDone = true;
    app.firmwareVersionAtCheck = 0x02000000;
    // This event brings no version, so the "2.00" expected in the box comes from
    // firmwareVersionAtCheck, 0x02000000.
    drain(app, {uiEvent(KaUIEvent::DeviceOpened, dict({{"product_id", JxVariant(uint32_t(0x210008))}}))});
    EXPECT_EQ((std::vector<KaUIEvent>{KaUIEvent::ShowUpdateResult, KaUIEvent::UpToDate}), drain(app, {uiEvent(KaUIEvent::ShowUpdateResult)}));
    ASSERT_EQ(1u, app.boxes.size());
    EXPECT_EQ(0u, app.boxes[0].rfind("info:", 0));
    EXPECT_NE(std::string::npos, app.boxes[0].find("2.00")) << app.boxes[0];
    app.updateAvailable = true;
    app.showView(2, false);   // the updater view already shows it
    EXPECT_EQ((std::vector<KaUIEvent>{KaUIEvent::ShowUpdateResult, KaUIEvent::ShowUpdateDialog}), drain(app, {uiEvent(KaUIEvent::ShowUpdateResult)}));
    // ShowUpdateDialog was handled and still no dialog was opened, since view 2 is in front. The
    // same event after the change to view 1 opens dialog 6.
    EXPECT_TRUE(app.dialogs.empty());
    app.showView(1, false);
    drain(app, {uiEvent(KaUIEvent::ShowUpdateResult)});
    EXPECT_EQ((std::vector<int32_t>{6}), app.dialogs);
    // Still the one box from before: with an update available the up-to-date message is not shown
    // again.
    EXPECT_EQ(1u, app.boxes.size());
}

// Firmware handed over but not installed (failed, given up) leaves the
// update to do: the indicator's click brings the update dialog back, never
// "up to date"; only an installation that ended well clears it.
TEST_F(AppEvents, AnInstallationThatDidNotEndWellKeepsTheUpdateToDo) {
    RecordingApp app;
    ASSERT_TRUE(app.init(record_));
    app.updateCheckDone = true;
    app.updateAvailable = true;
    app.firmwareVersionAtCheck = 0x01320300;
    drain(app, {uiEvent(KaUIEvent::DeviceOpened, dict({{"device", JxVariant(int32_t(3))},
                                                       {"product_id", JxVariant(uint32_t(0x210007))},
                                                       {"version", JxVariant(uint32_t(0x01320300))}}))});
    const JxVariant downloaded = dict({{"device", JxVariant(uint32_t(3))}, {"result", JxVariant(int32_t(0))}});
    // Covers a negative result in both number types. 0xFFFFDBAA read as signed 32 bits is -9302.
    for (const JxVariant& error : {JxVariant(uint32_t(0xFFFFDBAAu)), JxVariant(int32_t(-9208))}) {
        // Each round expects exactly one dialog, so the one from the round before has to go.
        app.dialogs.clear();
        drain(app, {uiEvent(KaUIEvent::FirmwareDownloaded, downloaded)});
        // A download that ended with 0 only means that the firmware was passed on. The update
        // counts as done with FirmwareUpdateEnded and not before.
        EXPECT_TRUE(app.updateStatus().updateAvailable) << "handed over";
        drain(app, {uiEvent(KaUIEvent::FirmwareUpdateEnded, dict({{"device", JxVariant(uint32_t(3))}, {"error", error}}))});
        EXPECT_TRUE(app.updateStatus().updateAvailable) << error.toInt32();
        EXPECT_EQ((std::vector<KaUIEvent>{KaUIEvent::ShowUpdateResult, KaUIEvent::ShowUpdateDialog}),
                  drain(app, {uiEvent(KaUIEvent::ShowUpdateResult)}));
        EXPECT_EQ((std::vector<int32_t>{6}), app.dialogs);
        EXPECT_TRUE(app.boxes.empty());
    }
    // Runs on the same application after two failures, which shows that they do not stand in the
    // way of a later success.
    drain(app, {uiEvent(KaUIEvent::FirmwareUpdateEnded, dict({{"device", JxVariant(uint32_t(3))}, {"error", JxVariant(int32_t(0))}}))});
    EXPECT_FALSE(app.updateStatus().updateAvailable);
    EXPECT_EQ((std::vector<KaUIEvent>{KaUIEvent::ShowUpdateResult, KaUIEvent::UpToDate}),
              drain(app, {uiEvent(KaUIEvent::ShowUpdateResult)}));
}

TEST_F(AppEvents, QuitEventCallsTheProgramsQuit) {
    RecordingApp app;
    ASSERT_TRUE(app.init(record_));
    // The event alone is enough, with no entries in its payload and no unit connected.
    drain(app, {uiEvent(KaUIEvent::InstallerStarted, dict({}))});
    EXPECT_EQ(1, gQuits);
}

// Posts what a notification turns into and drains it.
std::vector<KaUIEvent> notified(RecordingApp& app, const char* name, const JxVariant& payload) {
    // Clears the record first, so the answer covers this notification alone and a test can call
    // the helper several times in a row.
    app.handled.clear();
    app.notify(name, payload, 0);
    // Two passes, as in drain(): a connection turns into UnitReady, and the MoveFocus that follows
    // from it is posted only while that is handled.
    app.processUIEvents();
    app.processUIEvents();
    return app.handled;
}

TEST_F(AppEvents, LibrarianNotificationsBecomeUIEvents) {
    RecordingApp app;
    ASSERT_TRUE(app.init(record_));
    // The payload of EdLib_Connect is a status, and one notification becomes several events: 0
    // gives UnitReady and DeviceIdle, a failure such as -400 gives UnitNotReady, ConnectFailed and
    // DeviceIdle.
    EXPECT_EQ((std::vector<KaUIEvent>{KaUIEvent::UnitReady, KaUIEvent::DeviceIdle, KaUIEvent::MoveFocus}), notified(app, "EdLib_Connect", JxVariant(int32_t(0))));
    EXPECT_TRUE(app.unitReady());
    // A second unit refused by the one librarian leaves this window's connection alone.
    EXPECT_TRUE(notified(app, "EdLib_Connect", JxVariant(int32_t(-8001))).empty());
    EXPECT_TRUE(app.unitReady());
    EXPECT_EQ((std::vector<KaUIEvent>{KaUIEvent::UnitNotReady, KaUIEvent::ConnectFailed, KaUIEvent::DeviceIdle}), notified(app, "EdLib_Connect", JxVariant(int32_t(-400))));
    EXPECT_FALSE(app.unitReady());
    // Shows that the status went all the way from the notification's payload through ConnectFailed
    // to the text of the bar.
    EXPECT_NE(std::string::npos, std::string(app.lastErrorBarText().cString()).find("[code -400]"));
    EXPECT_EQ((std::vector<KaUIEvent>{KaUIEvent::UnitNotReady}), notified(app, "EdLib_Disconnect", JxVariant()));
    EXPECT_EQ((std::vector<KaUIEvent>{KaUIEvent::UndoChanged}), notified(app, "UndoBuffer_Changed", JxVariant()));

    // Everything else reaches the views as LibrarianNotification, named by "what".
    JxUIEvent seen;
    for (const JxVariant& payload : {JxVariant(), JxVariant(""), dict({{"paramID", JxVariant("gain")}})}) {
        app.notify("EditBuffer_ParamChanged", payload, 0);
        // Takes the event from the queue instead of processing it, as its value is what is
        // examined here. It also leaves the queue empty for the next payload.
        ASSERT_TRUE(app.queue().take(seen));
        EXPECT_EQ(KaUIEvent::LibrarianNotification, kindOf(seen));
        EXPECT_EQ("EditBuffer_ParamChanged", std::string(seen.value["what"].toString().cString()));
        // Only a dictionary has entries to pass on. With a null or an empty string the event
        // carries "what" and no "paramID", and must still arrive.
        EXPECT_EQ(payload.type() == JxVariant::kDictionary, !seen.value["paramID"].isNull());
    }
}

TEST_F(AppEvents, ClearAllHidesPresetChangesOnly) {
    RecordingApp app;
    ASSERT_TRUE(app.init(record_));
    drain(app, {uiEvent(KaUIEvent::LibraryJobQueued, dict({{"operation", JxVariant(int32_t(14))}}))});
    ASSERT_TRUE(app.clearAllRunning.load());
    EXPECT_TRUE(notified(app, "Librarian_KasmoPresetChanged", JxVariant()).empty());
    EXPECT_TRUE(notified(app, "Librarian_KasmoPresetRenamed", JxVariant()).empty());
    // A setlist change still gets through in the middle of the clear-all job, so its listeners
    // must be ready to be called then.
    EXPECT_EQ((std::vector<KaUIEvent>{KaUIEvent::LibrarianNotification}), notified(app, "Librarian_KasmoSetlistChanged", JxVariant()));
    drain(app, {uiEvent(KaUIEvent::LibraryJobDone, dict({{"operation", JxVariant(int32_t(14))}, {"result", JxVariant(int32_t(0))}}))});
    EXPECT_EQ((std::vector<KaUIEvent>{KaUIEvent::LibrarianNotification}), notified(app, "Librarian_KasmoPresetChanged", JxVariant()));
}

TEST_F(AppEvents, NotificationsFromOtherThreadsWhileTheUIThreadDrains) {
    RecordingApp app;
    ASSERT_TRUE(app.init(record_));
    app.handled.clear();
    // Both threads spin on this until they exist, so their notifications overlap instead of one
    // thread finishing before the other has started.
    std::atomic<bool> go{false};
    auto poster = [&](const char* name) {
        while (!go) std::this_thread::yield();
        for (int i = 0; i < 200; ++i) app.notify(name, dict({{"i", JxVariant(int32_t(i))}}), 0);
    };
    std::thread a(poster, "Librarian_KasmoPresetChanged");
    std::thread b(poster, "UndoBuffer_Changed");
    go = true;
    // The UI thread starts and ends clear-all jobs meanwhile.
    for (int i = 0; i < 50; ++i) {
        app.postUIEvent(uiEvent(KaUIEvent::LibraryJobQueued, dict({{"operation", JxVariant(int32_t(14))}})));
        app.processUIEvents();
        // Posted and processed separately from the start of the job, so the clear-all flag is
        // really up for a while as the other threads call notify().
        app.postUIEvent(uiEvent(KaUIEvent::LibraryJobDone, dict({{"operation", JxVariant(int32_t(14))}, {"result", JxVariant(int32_t(0))}})));
        app.processUIEvents();
    }
    // The threads have to end before the last pass, or notifications posted after it would be
    // missing from the record.
    a.join();
    b.join();
    app.processUIEvents();
    int undo = 0;
    // Preset changes that fall into a clear-all are dropped, so their number depends on timing and
    // is not checked. What must hold is that no other code appears and that undo changes, which a
    // clear-all does not hide, came through.
    for (KaUIEvent code : app.handled) {
        EXPECT_TRUE(code == KaUIEvent::LibraryJobQueued || code == KaUIEvent::LibraryJobDone ||
                    code == KaUIEvent::LibrarianNotification || code == KaUIEvent::UndoChanged)
            << toCode(code);
        undo += code == KaUIEvent::UndoChanged;
    }
    EXPECT_GT(undo, 0);
    EXPECT_FALSE(app.clearAllRunning.load());
}

// Records where the librarian's notifications go.
class DelegateProbe : public KasmoEditorLibrarian {
public:
    void setNotificationDelegate(IEdLibNotificationDelegate* delegate, uint32_t context) override {
        delegates.push_back(delegate);
        // Passes the call on after recording it, so the librarian behaves as it would without the
        // probe.
        KasmoEditorLibrarian::setNotificationDelegate(delegate, context);
    }
    std::vector<IEdLibNotificationDelegate*> delegates;
};

TEST_F(AppEvents, TheLibrarianNeverKeepsALeavingWindowAsItsDelegate) {
    DelegateProbe* shared = nullptr;
    std::vector<IEdLibNotificationDelegate*> seen;
    // Hands the same probe to both windows and creates it on the first call, which makes them
    // share one librarian.
    kaAppFactories().librarian = [&]() -> KasmoEditorLibrarian* {
        if (!shared) shared = new DelegateProbe();
        return shared;
    };
    kaAppFactories().releaseLibrarian = [&](KasmoEditorLibrarian* lib) {
        // The list has to be copied before the probe is deleted, because the test reads it after
        // the last window has gone.
        seen = shared->delegates;
        delete lib;
        shared = nullptr;
    };
    // Created with new so that the test decides when each window leaves, and in which order.
    auto* a = new RecordingApp;
    auto* b = new RecordingApp;
    ASSERT_TRUE(a->init(record_));
    ASSERT_TRUE(b->init(record_));
    ASSERT_NE(nullptr, shared);
    // Both windows are initialised, but only the first became the delegate. The second did not
    // push it aside.
    EXPECT_EQ((std::vector<IEdLibNotificationDelegate*>{a}), shared->delegates);
    delete a;   // b takes over
    // Reading the probe here also depends on the librarian not being released while b still uses
    // it.
    EXPECT_EQ((std::vector<IEdLibNotificationDelegate*>{a, b}), shared->delegates);
    delete b;
    // The list was copied at the moment of release, so the final nullptr shows that the delegate
    // was taken off before the librarian was deleted.
    EXPECT_EQ((std::vector<IEdLibNotificationDelegate*>{a, b, nullptr}), seen);
}

}  // namespace
