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
        if (event.code == kJxUIEventMenuCommand) commands.push_back(event.value.toInt32());
        else codes.push_back(event.code);
    }
    bool handleMenuCommand(int32_t command, JxMenuItemState* state) override {
        asked.push_back(command);
        if (enable && state) state->enabled = true;
        return enable;
    }
    bool enable = false;
    std::vector<int32_t> codes, commands, asked;
};

// The shortcut codes among the events handled since from (a preset step
// also starts a library job).
std::vector<int32_t> codesSince(const kabench::BenchApp& app, size_t from) {
    std::vector<int32_t> out;
    for (size_t i = from; i < app.handled.size(); ++i)
        if ((app.handled[i] >= 30 && app.handled[i] <= 32) || app.handled[i] == 59 || app.handled[i] == 60)
            out.push_back(app.handled[i]);
    return out;
}

TEST_F(ViewsOnBench, ShortcutKeysPostOrDeliverTheirEvents) {
    start();
    plugReady();
    kabench::BenchApp& app = bench->app();
    struct Case {
        int key;
        uint32_t modifiers;
        std::vector<int32_t> codes;
    } cases[] = {
        {kKeyP, kControl, {59}},          {kKeyP, kControl | kShift, {59}}, {kKeyP, kAlt, {}},
        {kKeyP, 0, {}},                   {kKeyN, kControl, {60}},          {kKeyN, kControl | kAlt, {60}},
        {kKeyT, 0, {30}},                 {kKeyT, kShift, {31}},            {kKeyT, kControl, {32}},
        {kKeyT, kControl | kShift, {31}}, {kKeyT, kAlt, {30}},              {1, kControl, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "key " << c.key << " modifiers " << c.modifiers);
        const size_t from = app.handled.size();
        const uint32_t pressedAt = uint32_t(platform::clock::nowMs());
        bench->key(c.key, c.modifiers);
        // 30 to 32 run inside the key press; 59 and 60 wait for the drain.
        const std::vector<int32_t> atOnce = codesSince(app, from);
        bench->serve();
        EXPECT_EQ(c.codes, codesSince(app, from));
        if (!c.codes.empty() && c.codes[0] >= 30 && c.codes[0] <= 32) { EXPECT_EQ(c.codes, atOnce); }
        if (!c.codes.empty() && c.codes[0] == 30) {
            // A tap that gives a tempo is followed by the setting's report.
            JxUIEvent tap;
            for (const JxUIEvent& e : app.events)
                if (e.code == 30) tap = e;
            EXPECT_EQ(JxVariant::kUInt32, tap.value.type());
            EXPECT_EQ(pressedAt, tap.value.toUInt32());
        }
        // The editor takes keys again once the stepped preset is loaded, and
        // the tempo box Ctrl+T opened is closed again.
        ASSERT_TRUE(bench->settle());
        if (c.codes == std::vector<int32_t>{32}) bench->key(kXGKeyEscape);
    }
    // From a focused widget the key bubbles through the layout once.
    XGWidget* list = bench->find("plst");
    ASSERT_NE(nullptr, list);
    list->setFocus(true, false);
    ASSERT_TRUE(list->isRootFocus());
    const size_t from = app.handled.size();
    bench->key(kKeyP, kControl);
    bench->serve();
    EXPECT_EQ(std::vector<int32_t>{59}, codesSince(app, from));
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
    post(kJxUIEventMenuCommand, JxVariant(int32_t(200)));
    post(kJxUIEventMenuCommand, JxVariant(int32_t(205)));
    EXPECT_EQ((std::vector<int32_t>{200, 205}), librarianSpy->commands);
    EXPECT_TRUE(editorSpy->commands.empty());
    // Undo's state still comes from the editor area.
    editorSpy->enable = true;
    JxMenuItemState undo = bench->menuState(206);
    EXPECT_FALSE(undo.enabled);
    EXPECT_STREQ("Nothing to Undo", undo.text.cString());
    EXPECT_TRUE(librarianSpy->asked.empty());

    // Focus elsewhere: the editor area has them; it keeps 200 to 204 from its children.
    list->setFocus(false, false);
    XGRootWidget* root = bench->root();
    root->setFocusWidget(nullptr, false);
    list->notify(kXGNotifyFocus, nullptr);
    ASSERT_FALSE(m->librarianController()->focused());
    librarianSpy->commands.clear();
    post(kJxUIEventMenuCommand, JxVariant(int32_t(201)));
    post(kJxUIEventMenuCommand, JxVariant(int32_t(205)));
    EXPECT_TRUE(librarianSpy->commands.empty());
    EXPECT_EQ(std::vector<int32_t>{205}, editorSpy->commands);
    // Commands outside 200 to 205 reach every area.
    post(kJxUIEventMenuCommand, JxVariant(int32_t(206)));
    EXPECT_EQ((std::vector<int32_t>{206}), librarianSpy->commands);
}

TEST_F(ViewsOnBench, EditMenuLabelsAndDisabledWhenNobodyEnables) {
    start();
    const char* labels[] = {"Cu&t", "&Copy", "&Paste", "C&lear", "&Select All", "R&ename", "&Undo", "&Redo"};
    for (int32_t command = 200; command <= 207; ++command) {
        SCOPED_TRACE(command);
        JxMenuItemState state;
        ASSERT_TRUE(bench->app().queryMenuCommand(command, &state));
        EXPECT_FALSE(state.enabled);
        EXPECT_STREQ(labels[command - 200], state.text.cString());
    }
    // Offline the editor area disables everything but About, help and the guide.
    EXPECT_FALSE(bench->menuState(100).enabled);
    EXPECT_FALSE(bench->menuState(2).enabled);
}

TEST_F(ViewsOnBench, UnitGoneBeforeItCameHidesNothingNewAndReachesEveryArea) {
    start();
    auto* spy = new Spy(&bench->app());
    main()->addChild(spy);
    post(7, JxVariant(uint32_t(0)));
    EXPECT_EQ(std::vector<int32_t>{7}, spy->codes);
    EXPECT_FALSE(visible("livw"));
    EXPECT_FALSE(visible("edvw"));
    EXPECT_EQ("No device connected", statusText());
}

}  // namespace
