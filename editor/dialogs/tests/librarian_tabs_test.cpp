// The librarian pane: tabs over two preset lists and the impulse list.
#include "LibraryBench.h"
#include "editor/dialogs/KaIRViewController.h"
#include "editor/dialogs/KaLibrarianViewController.h"
#include "simunit/ServiceUnit.h"
#include "testsupport/TempFolder.h"

namespace librarian_tabs_test {
using namespace bench;

namespace {

struct Tabs : ::testing::Test {
    Bench b;
    XGPanelWidget* pane = nullptr;
    std::unique_ptr<KaLibrarianViewController> c;

    void SetUp() override {
        const XGColor grey(60, 60, 60, 255);
        pane = new XGPanelWidget(XGFourCC("livw"), XGRect{0, 0, 800, 700}, grey, nullptr);
        auto* selector = new XGPanelWidget(XGFourCC("lise"), XGRect{0, 0, 300, 30}, grey, nullptr);
        pane->addChild(selector, false);
        XGPanelWidget* prvw = makePresetPanel();
        prvw->setId(XGFourCC("prvw"));
        pane->addChild(prvw, false);
        XGPanelWidget* irvw = makeIRPanel();
        irvw->setId(XGFourCC("irvw"));
        pane->addChild(irvw, false);
        b.port.rootWidget()->addChild(pane, false);
        b.host.ready = false;
        c = std::make_unique<KaLibrarianViewController>(nullptr, pane, &b.host);
    }
    void TearDown() override {
        c.reset();
        b.port.rootWidget()->removeChild(pane, false);
        delete pane;
    }
    void key(uint32_t code, uint32_t modifiers = 0) {
        uint32_t data = code | (modifiers << 16);
        c->widgetEvent(kXGNotifyKeyDown, c->factory()->listBox(), &data, nullptr);
    }
    void started(int32_t op, const char* key = nullptr, int32_t value = 0) {
        JxVariant v = dict();
        v["operation"] = JxVariant(op);
        if (key) v[key] = JxVariant(value);
        c->handleAppEvent({1, v});
    }
    bool visible(JxViewController* t) { return t->rootWidget()->isVisible(false); }
    // The unit arrives: identity, then ready.
    void arrive() {
        b.host.ready = true;
        b.appEvent(c.get(), KaUIEvent::DeviceOpened);
        b.appEvent(c.get(), KaUIEvent::UnitReady);
        b.pump(c.get());
    }
};

}  // namespace

TEST_F(Tabs, FactoryFirstThenTheSetlistTheUnitPlays) {
    ASSERT_NE(nullptr, c->factory());
    ASSERT_NE(nullptr, c->user());
    ASSERT_NE(nullptr, c->impulses());
    // The User list is a copy of the Factory panel, a widget of its own.
    EXPECT_NE(c->factory()->listBox(), c->user()->listBox());
    EXPECT_EQ(1u, c->user()->setlist());
    EXPECT_EQ(0, c->activeTabIndex());
    EXPECT_TRUE(visible(c->factory()));
    EXPECT_FALSE(visible(c->user()));
    EXPECT_FALSE(visible(c->impulses()));
    // The lists take their tab's colour darkened to 24 percent.
    EXPECT_TRUE(KaLibrarianViewController::darkened(makeColor(0xD5C77E, 1.0f)) ==
                c->factory()->listBox()->getBackgroundColor());
    EXPECT_TRUE(XGColor(0x33, 0x30, 0x1E, 0xFF) == KaLibrarianViewController::darkened(makeColor(0xD5C77E, 1.0f)));

    b.rig.ui([&] { b.rig.worker.loadPreset(1, 7); });
    b.rig.run(2000);
    b.rig.takeEvents();
    b.rig.client.take();
    arrive();
    EXPECT_EQ(1, c->activeTabIndex());
    EXPECT_TRUE(visible(c->user()));
    EXPECT_EQ(128, c->user()->listBox()->itemCount());
    EXPECT_EQ(7, c->user()->marks().marker);
    EXPECT_EQ(128, c->impulses()->listBox()->itemCount());
}

TEST_F(Tabs, KeysWrapAndLettersPickTabs) {
    struct Step { uint32_t key, modifiers; int32_t tab; };
    const Step steps[] = {{9, 0, 2}, {62, 0, 0}, {61, 0, 2}, {61, 0, 1}, {62, 2, 1}, {6, 0, 0}, {21, 0, 1},
                          {6, 2, 1}, {62, 0, 2}};
    for (const Step& s : steps) {
        key(s.key, s.modifiers);
        EXPECT_EQ(s.tab, c->activeTabIndex()) << s.key << "/" << s.modifiers;
    }
    key(49);
    key(49, 1);
    ASSERT_EQ(2u, b.host.posted.size());
    EXPECT_EQ(KaUIEvent::MoveFocus, b.host.posted[0].first);
    EXPECT_EQ(1, b.host.posted[0].second.toInt32());
    EXPECT_EQ(2, b.host.posted[1].second.toInt32());
}

TEST_F(Tabs, RunningJobsPickTheirTabAndDisableThePane) {
    // Without a unit: disabled under the dark tint; only About, the support
    // page and the guide are left to others.
    EXPECT_FALSE(pane->isEnabled(false));
    EXPECT_TRUE(XGColor(0, 0, 0, 0xA0) == c->disabledTint());
    JxMenuItemState state;
    for (int32_t cmd : {102, 201, 205, 106, 2}) {
        state.enabled = true;
        EXPECT_TRUE(c->handleMenuCommand(cmd, &state)) << cmd;
        EXPECT_FALSE(state.enabled) << cmd;
    }
    for (int32_t cmd : {1, 3, 4}) EXPECT_FALSE(c->handleMenuCommand(cmd, &state)) << cmd;

    arrive();
    EXPECT_TRUE(pane->isEnabled(false));
    b.host.running = true;
    started(7, "target", 1);   // a paste into User
    EXPECT_EQ(1, c->activeTabIndex());
    EXPECT_FALSE(pane->isEnabled(false));
    EXPECT_TRUE(XGColor(0, 0, 0, 0) == c->disabledTint());   // short: no tint
    started(20);                                             // an IR clear
    EXPECT_EQ(2, c->activeTabIndex());
    started(2, "setlist", 0);                                // reading names switches nothing
    EXPECT_EQ(2, c->activeTabIndex());
    b.host.longOp = true;
    started(4, "setlist", 0);
    EXPECT_EQ(0, c->activeTabIndex());
    EXPECT_TRUE(XGColor(0, 0, 0, 0x38) == c->disabledTint());
    // Menu commands wait for the job.
    b.appEvent(c.get(), KaUIEvent::MenuCommand, JxVariant(toCode(KaMenuCommand::ImportSetlist)));
    EXPECT_TRUE(b.host.dialogs.empty());
    b.host.running = b.host.longOp = false;
    JxVariant done = dict();
    done["operation"] = JxVariant(int32_t(4));
    done["result"] = JxVariant(int32_t(0));
    done["setlist"] = JxVariant(int32_t(0));
    done["first"] = JxVariant(int32_t(0));
    done["last"] = JxVariant(int32_t(0));
    c->handleAppEvent({2, done});
    EXPECT_TRUE(pane->isEnabled(false));
    // Now the active tab alone answers the menu command.
    b.appEvent(c.get(), KaUIEvent::MenuCommand, JxVariant(toCode(KaMenuCommand::ImportSetlist)));
    ASSERT_EQ(1u, b.host.dialogs.size());
    EXPECT_EQ(KaPresetViewController::kDlgImportSetlist, b.host.dialogs[0].id);
    state.enabled = false;
    EXPECT_TRUE(c->handleMenuCommand(toCode(KaMenuCommand::SelectAll), &state));
    EXPECT_TRUE(state.enabled);
    EXPECT_STREQ("&Select All Presets", state.text.cString());

    // While the edit buffer is replaced the pane waits too.
    JxVariant will = dict();
    will["what"] = JxVariant("EditBuffer_PresetContentsWillChange");
    c->handleAppEvent({12, will});
    EXPECT_FALSE(pane->isEnabled(false));
    will["what"] = JxVariant("EditBuffer_PresetContentsDidChange");
    c->handleAppEvent({12, will});
    EXPECT_TRUE(pane->isEnabled(false));
}

TEST_F(Tabs, TheUnitsPresetLeavesImpulsesShownAndEvent18SwitchesAndFocuses) {
    arrive();
    c->selectTab(2);
    JxVariant changed = dict();
    changed["what"] = JxVariant("EditBuffer_DevicePresetChanged");
    changed["setlistIndex"] = JxVariant(int32_t(0));
    changed["presetIndex"] = JxVariant(int32_t(3));
    c->handleAppEvent({12, changed});
    EXPECT_EQ(2, c->activeTabIndex());
    c->selectTab(1);
    c->handleAppEvent({12, changed});
    EXPECT_EQ(0, c->activeTabIndex());

    b.appEvent(c.get(), KaUIEvent::LibraryList, JxVariant(int32_t(2)));
    EXPECT_EQ(2, c->activeTabIndex());
    EXPECT_EQ(c->impulses()->listBox(), b.port.rootWidget()->getFocusWidget());
    b.appEvent(c.get(), KaUIEvent::LibraryList, JxVariant(int32_t(7)));   // out of range: stays
    EXPECT_EQ(2, c->activeTabIndex());
    b.appEvent(c.get(), KaUIEvent::LibraryList, JxVariant(int32_t(0)));
    EXPECT_EQ(c->factory()->listBox(), b.port.rootWidget()->getFocusWidget());
    b.appEvent(c.get(), KaUIEvent::ShowImpulseList);
    EXPECT_EQ(2, c->activeTabIndex());
}

TEST_F(Tabs, UnpluggingDuringAnImportReportsReenablesAndRereadsOnReconnect) {
    arrive();
    // Five presets exported to files, then imported while the unit goes away.
    testsupport::TempFolder dir("tabsunplug");
    KaPresetViewController* f = c->factory();
    std::vector<JxString> files;
    for (uint32_t i = 0; i < 5; ++i) files.push_back(JxString::formatted("%s/p%u.kap", dir.path().c_str(), i));
    b.rig.ui([&] { b.rig.worker.exportPresets(0, {0, 1, 2, 3, 4}, files, true); });
    b.pump(c.get());
    b.host.running = true;
    b.rig.librarianEnd.faultAtRequest(2, simunit::RequestFault::Disconnect);
    f->confirmPresetImport(files, 20);
    b.answer(f, McDialog::kResultYes);
    b.pump(c.get());
    ASSERT_TRUE(b.rig.librarianEnd.faultStruck());
    // The application hears the unit leave and the job end.
    b.host.running = false;
    b.host.ready = false;
    b.appEvent(c.get(), KaUIEvent::UnitNotReady);
    // The report of the files that did not reach the unit gives way to the
    // message that the unit left.
    ASSERT_EQ(2u, b.host.messages.size());
    EXPECT_EQ(0u, b.host.messages[0].rfind("preset.err.imp_pB|Kasmo Edit\n\n", 0)) << b.host.messages[0];
    EXPECT_NE(std::string::npos, b.host.messages[1].find("the Kasmo was disconnected")) << b.host.messages[1];
    // Once told, a later loss tells nothing more.
    b.appEvent(c.get(), KaUIEvent::UnitNotReady);
    EXPECT_EQ(2u, b.host.messages.size());
    EXPECT_EQ(0, f->listBox()->itemCount());
    EXPECT_FALSE(f->listBox()->isVisible(false));
    EXPECT_FALSE(pane->isEnabled(false));

    // Back again: the pane is enabled and the lists are read anew.
    ASSERT_EQ(0, b.rig.connect());
    b.rig.client.take();
    arrive();
    EXPECT_TRUE(pane->isEnabled(false));
    EXPECT_EQ(128, f->listBox()->itemCount());
    EXPECT_TRUE(f->listBox()->isVisible(false));
    EXPECT_EQ(128, c->impulses()->listBox()->itemCount());
}

TEST_F(Tabs, AMoveRemapsTheCopySetOnceAndReportsGoToTheirOwnList) {
    arrive();
    for (uint32_t i : {2u, 3u, 5u, 6u}) b.host.set.presets.append(i);
    b.host.set.setlist = 0;
    // Both preset lists hear the move's report; the copy set moves once.
    b.rig.ui([&] { b.rig.worker.movePreset(0, 2, 5); });
    b.pump(c.get());
    std::vector<uint32_t> moved;
    for (uint32_t i = 0; i < b.host.set.presets.count(); ++i) moved.push_back(b.host.set.presets.at(i));
    EXPECT_EQ((std::vector<uint32_t>{5, 2, 4, 6}), moved);
    EXPECT_EQ("S0P2", std::string(c->factory()->listBox()->itemText(5)->text));

    // A failed export of setlist 1 is reported once, by the User list.
    JxVariant failed = dict();
    failed["operation"] = JxVariant(int32_t(5));
    failed["result"] = JxVariant(int32_t(-8300));
    failed["setlist"] = JxVariant(int32_t(1));
    failed["detailedResults"].makeArray();
    JxVariant item = dict();
    item["result"] = JxVariant(int32_t(-8300));
    failed["detailedResults"].append(item);
    failed["filePaths"].makeArray();
    failed["filePaths"].append(JxVariant("/nowhere/x.kap"));
    c->handleAppEvent({2, failed});
    ASSERT_EQ(1u, b.host.messages.size());
    EXPECT_EQ("preset.err.exp_pB|Kasmo Edit\n\nx.kap: error -8300 (code -8300)\n", b.host.messages[0]);
}

}  // namespace librarian_tabs_test
