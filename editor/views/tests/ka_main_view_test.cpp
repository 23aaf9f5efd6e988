#include "ViewsBench.h"

#include <vector>

#include "editor/dialogs/KaLibrarianViewController.h"
#include "platform/clock/Clock.h"

namespace {

using viewsbench::ViewsOnBench;

constexpr int kKeyN = 14, kKeyP = 16, kKeyT = 20;
constexpr uint32_t kShift = 1, kControl = 2, kAlt = 4;

// A child controller that records what reaches it and enables what it is asked.
class Spy : public JxViewController {
public:
    explicit Spy(JxApp* app) : JxViewController(app, nullptr, false) {}
    void handleAppEvent(const JxUIEvent& event) override {
        if (kindOf(event) == KaUIEvent::MenuCommand) commands.push_back(menuCommandOf(event.value.toInt32()));
        else codes.push_back(kindOf(event));
    }
    bool handleMenuCommand(int32_t command, JxMenuItemState* state) override {
        asked.push_back(menuCommandOf(command));
        if (enable && state) state->enabled = true;
        return enable;
    }
    bool enable = false;
    std::vector<KaUIEvent> codes;
    std::vector<KaMenuCommand> commands, asked;
};

// The tempo shortcuts run inside the key press; the preset steps wait for the drain.
bool isTempoShortcut(KaUIEvent code) {
    return code == KaUIEvent::TapTempo || code == KaUIEvent::NextTempoMode || code == KaUIEvent::TypeTempo;
}

// The shortcut events among those handled since from (a preset step also
// starts a library job).
std::vector<KaUIEvent> codesSince(const kabench::BenchApp& app, size_t from) {
    std::vector<KaUIEvent> out;
    for (size_t i = from; i < app.handled.size(); ++i) {
        const KaUIEvent code = app.handled[i];
        if (isTempoShortcut(code) || code == KaUIEvent::PreviousPreset || code == KaUIEvent::NextPreset)
            out.push_back(code);
    }
    return out;
}

TEST_F(ViewsOnBench, ShortcutKeysPostOrDeliverTheirEvents) {
    start();
    plugReady();
    kabench::BenchApp& app = bench->app();
    struct Case {
        int key;
        uint32_t modifiers;
        std::vector<KaUIEvent> codes;
    } cases[] = {
        {kKeyP, kControl, {KaUIEvent::PreviousPreset}},
        {kKeyP, kControl | kShift, {KaUIEvent::PreviousPreset}},
        {kKeyP, kAlt, {}},
        {kKeyP, 0, {}},
        {kKeyN, kControl, {KaUIEvent::NextPreset}},
        {kKeyN, kControl | kAlt, {KaUIEvent::NextPreset}},
        {kKeyT, 0, {KaUIEvent::TapTempo}},
        {kKeyT, kShift, {KaUIEvent::NextTempoMode}},
        {kKeyT, kControl, {KaUIEvent::TypeTempo}},
        {kKeyT, kControl | kShift, {KaUIEvent::NextTempoMode}},
        {kKeyT, kAlt, {KaUIEvent::TapTempo}},
        {1, kControl, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "key " << c.key << " modifiers " << c.modifiers);
        const size_t from = app.handled.size();
        const uint32_t pressedAt = uint32_t(platform::clock::nowMs());
        bench->key(c.key, c.modifiers);
        const std::vector<KaUIEvent> atOnce = codesSince(app, from);
        bench->serve();
        EXPECT_EQ(c.codes, codesSince(app, from));
        if (!c.codes.empty() && isTempoShortcut(c.codes[0])) { EXPECT_EQ(c.codes, atOnce); }
        if (!c.codes.empty() && c.codes[0] == KaUIEvent::TapTempo) {
            // A tap that gives a tempo is followed by the setting's report.
            JxUIEvent tap;
            for (const JxUIEvent& e : app.events)
                if (kindOf(e) == KaUIEvent::TapTempo) tap = e;
            EXPECT_EQ(JxVariant::kUInt32, tap.value.type());
            EXPECT_EQ(pressedAt, tap.value.toUInt32());
        }
        // The editor takes keys again once the stepped preset is loaded, and
        // the tempo box Ctrl+T opened is closed again.
        ASSERT_TRUE(bench->settle());
        if (c.codes == std::vector<KaUIEvent>{KaUIEvent::TypeTempo}) bench->key(kXGKeyEscape);
    }
    // From a focused widget the key bubbles through the layout once.
    XGWidget* list = bench->find("plst");
    ASSERT_NE(nullptr, list);
    list->setFocus(true, false);
    ASSERT_TRUE(list->isRootFocus());
    const size_t from = app.handled.size();
    bench->key(kKeyP, kControl);
    bench->serve();
    EXPECT_EQ(std::vector<KaUIEvent>{KaUIEvent::PreviousPreset}, codesSince(app, from));
}

TEST_F(ViewsOnBench, EditCommandsFollowTheLibrarianFocus) {
    start();
    plugReady();
    KaMainViewController* m = main();
    ASSERT_NE(nullptr, m->librarianController());
    ASSERT_NE(nullptr, m->editorController());
    auto* librarianSpy = new Spy(&bench->app());
    auto* editorSpy = new Spy(&bench->app());
    // Edit commands reach the librarian's active tab, and through it its children.
    ASSERT_NE(nullptr, m->librarianController()->activeTab());
    m->librarianController()->activeTab()->addChild(librarianSpy);
    m->editorController()->addChild(editorSpy);

    // Focus inside the librarian area.
    XGWidget* list = bench->find("plst");
    ASSERT_NE(nullptr, list);
    list->setFocus(true, false);
    ASSERT_TRUE(m->librarianController()->focused());
    post(KaUIEvent::MenuCommand, JxVariant(toCode(KaMenuCommand::Cut)));
    post(KaUIEvent::MenuCommand, JxVariant(toCode(KaMenuCommand::Rename)));
    EXPECT_EQ((std::vector<KaMenuCommand>{KaMenuCommand::Cut, KaMenuCommand::Rename}), librarianSpy->commands);
    EXPECT_TRUE(editorSpy->commands.empty());
    // Undo's state still comes from the editor area.
    editorSpy->enable = true;
    JxMenuItemState undo = bench->menuState(KaMenuCommand::Undo);
    EXPECT_FALSE(undo.enabled);
    EXPECT_STREQ("Nothing to Undo", undo.text.cString());
    EXPECT_TRUE(librarianSpy->asked.empty());

    // Focus elsewhere: the editor area has them; it keeps Cut to Select All from its children.
    list->setFocus(false, false);
    XGRootWidget* root = bench->root();
    root->setFocusWidget(nullptr, false);
    list->notify(kXGNotifyFocus, nullptr);
    ASSERT_FALSE(m->librarianController()->focused());
    librarianSpy->commands.clear();
    post(KaUIEvent::MenuCommand, JxVariant(toCode(KaMenuCommand::Copy)));
    post(KaUIEvent::MenuCommand, JxVariant(toCode(KaMenuCommand::Rename)));
    EXPECT_TRUE(librarianSpy->commands.empty());
    EXPECT_EQ(std::vector<KaMenuCommand>{KaMenuCommand::Rename}, editorSpy->commands);
    // Commands outside Cut to Rename reach every area.
    post(KaUIEvent::MenuCommand, JxVariant(toCode(KaMenuCommand::Undo)));
    EXPECT_EQ(std::vector<KaMenuCommand>{KaMenuCommand::Undo}, librarianSpy->commands);
}

TEST_F(ViewsOnBench, EditMenuLabelsAndDisabledWhenNobodyEnables) {
    start();
    const char* labels[] = {"Cu&t", "&Copy", "&Paste", "C&lear", "&Select All", "R&ename", "&Undo", "&Redo"};
    for (int32_t command = toCode(KaMenuCommand::Cut); command <= toCode(KaMenuCommand::Redo); ++command) {
        SCOPED_TRACE(command);
        JxMenuItemState state;
        ASSERT_TRUE(bench->app().queryMenuCommand(command, &state));
        EXPECT_FALSE(state.enabled);
        EXPECT_STREQ(labels[command - toCode(KaMenuCommand::Cut)], state.text.cString());
    }
    // Offline the editor area disables everything but About, help and the guide.
    EXPECT_FALSE(bench->menuState(KaMenuCommand::SavePreset).enabled);
    EXPECT_FALSE(bench->menuState(KaMenuCommand::Preferences).enabled);
}

TEST_F(ViewsOnBench, UnitGoneBeforeItCameHidesNothingNewAndReachesEveryArea) {
    start();
    auto* spy = new Spy(&bench->app());
    main()->addChild(spy);
    post(KaUIEvent::DeviceClosed, JxVariant(uint32_t(0)));
    EXPECT_EQ(std::vector<KaUIEvent>{KaUIEvent::DeviceClosed}, spy->codes);
    EXPECT_FALSE(visible("livw"));
    EXPECT_FALSE(visible("edvw"));
    EXPECT_EQ("No device connected", statusText());
}

// An error bar leaves the librarian area's buttons in reach: beside the area
// while it shows, across the whole foot when no unit is there.
TEST_F(ViewsOnBench, ErrorBarLeavesTheLibrarianButtonsInReach) {
    start();
    bench->app().showErrorBar("no unit");
    bench->serve();
    XGWidget* bar = bench->app().errorBar();
    ASSERT_NE(nullptr, bar);
    ASSERT_TRUE(bar->isVisible(true));
    EXPECT_EQ(0, bar->getFrame().left);

    plugReady();
    ASSERT_TRUE(visible("livw"));
    bench->app().showErrorBar("with a unit");
    bench->serve();
    ASSERT_TRUE(bar->isVisible(true));
    XGWidget* library = bench->find("livw");
    ASSERT_NE(nullptr, library);
    EXPECT_GE(bar->getFrame().left, library->getFrame().right);
    EXPECT_EQ(bench->app().rootWidget()->getFrame().width(), bar->getFrame().right);
}

}  // namespace
