// The preset list over the real librarian and worker and the simulated unit.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "LibraryBench.h"

namespace preset_list_test {
using namespace bench;

namespace {

struct PresetList : ListTest<KaPresetViewController> {
    void SetUp() override {
        make(makePresetPanel(), uint32_t(1));
        ASSERT_NE(nullptr, list);
    }
    // The unit ready: numbering, the playing preset and the names.
    void ready() {
        b.appEvent(c.get(), KaUIEvent::UnitReady);
        c->viewWillAppear();
        b.pump(c.get());
    }
    bool enabled(const char* id) { return panel->findChild(fourcc(id), true)->isEnabled(false); }
};

JxVariant namesReply(uint32_t setlist, int32_t first, int32_t last, std::initializer_list<const char*> names) {
    JxVariant v = dict();
    v["operation"] = JxVariant(int32_t(2));
    v["result"] = JxVariant(int32_t(0));
    v["setlist"] = JxVariant(setlist);
    v["first"] = JxVariant(first);
    v["last"] = JxVariant(last);
    v["info"].makeArray();
    for (const char* n : names) {
        JxVariant e = dict();
        e["name"] = JxVariant(n);
        v["info"].append(e);
    }
    return v;
}

}  // namespace

TEST_F(PresetList, ReadyReadsNamesNumberingAndMarksWhatTheUnitPlays) {
    // The unit plays 1/7 before the list learns of it.
    b.rig.ui([&] { b.rig.worker.loadPreset(1, 7); });
    b.rig.run(2000);
    b.rig.takeEvents();
    b.rig.client.take();
    ready();
    ASSERT_EQ(128, list->itemCount());
    EXPECT_EQ("S1P0", rowTexts(list)[0]);
    EXPECT_EQ("S1P127", rowTexts(list)[127]);
    EXPECT_EQ(1, c->currentSetlist());
    EXPECT_EQ(7, c->currentPreset());
    EXPECT_EQ(7, c->marks().marker);
    EXPECT_EQ(7, static_cast<KaLibrarianListBox*>(list)->currentItemIndex());
    EXPECT_EQ(7, list->singleSelectedIndex());
    EXPECT_EQ(0, c->marks().numbering);

    // The same full read for the other setlist's list leaves no marker.
    KaPresetViewController factory(nullptr, nullptr, &b.host, 0);
    EXPECT_EQ(nullptr, factory.listBox());
}

TEST_F(PresetList, NamesRepliesReplaceInPlaceAndPutRowsWhereFirstSays) {
    c->handleAppEvent({2, namesReply(1, 0, 7, {"a", "b", "c", "d", "e", "f", "g", "h"})});
    ASSERT_EQ(8, list->itemCount());
    c->handleAppEvent({2, namesReply(1, 5, 5, {"NEW"})});
    EXPECT_EQ((std::vector<std::string>{"a", "b", "c", "d", "e", "NEW", "g", "h"}), rowTexts(list));
    EXPECT_EQ(5, list->itemText(5)->value);
    // A reply past the rows still puts each name on its own row.
    c->handleAppEvent({2, namesReply(1, 10, 11, {"k", "l"})});
    ASSERT_EQ(12, list->itemCount());
    EXPECT_EQ("e", rowTexts(list)[4]);
    EXPECT_EQ("k", rowTexts(list)[10]);
    EXPECT_EQ(11, list->itemText(11)->value);
    // Another setlist's reply and a failed one change nothing.
    c->handleAppEvent({2, namesReply(0, 0, 0, {"zzz"})});
    JxVariant failed = namesReply(1, 0, 0, {"zzz"});
    failed["result"] = JxVariant(int32_t(-5));
    c->handleAppEvent({2, failed});
    EXPECT_EQ("a", rowTexts(list)[0]);
}

TEST_F(PresetList, MarkerFollowsTheUnitAndNumberingFollowsItsSetting) {
    ready();
    JxVariant changed = dict();
    changed["what"] = JxVariant("EditBuffer_DevicePresetChanged");
    changed["setlistIndex"] = JxVariant(int32_t(1));
    changed["presetIndex"] = JxVariant(int32_t(42));
    changed["onDevice"] = JxVariant(true);
    c->handleAppEvent({12, changed});
    EXPECT_EQ(42, c->marks().marker);
    EXPECT_EQ(42, list->singleSelectedIndex());
    // A preset of the other setlist moves neither.
    changed["setlistIndex"] = JxVariant(int32_t(0));
    changed["presetIndex"] = JxVariant(int32_t(3));
    c->handleAppEvent({12, changed});
    EXPECT_EQ(42, c->marks().marker);

    JxVariant setting = dict();
    setting["what"] = JxVariant("Device_SettingChanged");
    setting["setting"] = JxVariant("PresetNumbering");
    setting["value"] = JxVariant(int32_t(1));
    auto* rows = static_cast<KaLibrarianListBox*>(list);
    EXPECT_EQ("01A", rows->rowNumber(0));
    EXPECT_EQ("02B", rows->rowNumber(5));
    EXPECT_EQ("32D", rows->rowNumber(127));
    c->handleAppEvent({12, setting});
    EXPECT_EQ(1, c->marks().numbering);
    EXPECT_EQ("000", rows->rowNumber(0));
    EXPECT_EQ("127", rows->rowNumber(127));
    setting["value"] = JxVariant(int32_t(0));
    c->handleAppEvent({12, setting});
    EXPECT_EQ(0, c->marks().numbering);
    // resetAll reads the unit's value again; a read the librarian cannot
    // answer keeps the mode the list has.
    setting["value"] = JxVariant(int32_t(1));
    c->handleAppEvent({12, setting});
    JxVariant reset = dict();
    reset["what"] = JxVariant("Device_SettingChanged");
    reset["resetAll"] = JxVariant(true);
    c->handleAppEvent({12, reset});
    JxVariant unitValue;
    const int32_t read = b.rig.lib.getDeviceSetting(JxVariant("PresetNumbering"), unitValue);
    EXPECT_EQ(read >= 0 ? unitValue.toInt32() : 1, c->marks().numbering);
}

TEST_F(PresetList, PlayingAPresetOnTheUnitMovesTheMarker) {
    ready();
    // Activating a row loads it; the unit's switch comes back as the edit
    // buffer's report.
    c->widgetEvent(kXGNotifyItemActivated, list, list->itemText(9), nullptr);
    b.pump(c.get());
    EXPECT_EQ(9, c->marks().marker);
    EXPECT_EQ(9, list->singleSelectedIndex());
}

TEST_F(PresetList, CommandStatesAndTheMenuTable) {
    ready();
    select({});
    EXPECT_FALSE(c->copyEnabled());
    EXPECT_FALSE(enabled("pcop"));
    select({3});
    EXPECT_TRUE(c->copyEnabled() && c->renameEnabled() && c->importEnabled() && c->exportEnabled());
    EXPECT_FALSE(c->pasteEnabled());   // nothing copied yet
    select({3, 4});
    EXPECT_FALSE(c->renameEnabled());
    EXPECT_FALSE(enabled("pren"));
    c->copy();
    EXPECT_TRUE(c->pasteEnabled());
    EXPECT_TRUE(enabled("ppas"));
    EXPECT_FALSE(c->contextMenu()->findItemByValue(int32_t(fourcc("ppas")), false)->flags & 1);

    struct Row { int32_t command; bool enabled; const char* text; };
    for (const Row& r : {Row{102, true, "&Import Preset..."}, Row{103, true, "&Export Preset..."},
                         Row{200, false, "Cu&t"}, Row{201, true, "&Copy Preset"}, Row{202, true, "&Paste Preset"},
                         Row{203, false, "C&lear"}, Row{204, true, "&Select All Presets"},
                         Row{205, false, "R&ename Preset"}}) {
        JxMenuItemState state;
        ASSERT_TRUE(c->handleMenuCommand(r.command, &state)) << r.command;
        EXPECT_EQ(r.enabled, state.enabled) << r.command;
        EXPECT_STREQ(r.text, state.text.cString());
    }
    JxMenuItemState state;
    EXPECT_FALSE(c->handleMenuCommand(toCode(KaMenuCommand::ImportSetlist), &state));
    // Hidden, the list answers nothing and ignores Rename.
    panel->setVisible(false, false);
    EXPECT_FALSE(c->handleMenuCommand(toCode(KaMenuCommand::Rename), &state));
    select({3});
    b.appEvent(c.get(), KaUIEvent::MenuCommand, JxVariant(toCode(KaMenuCommand::Rename)));
    EXPECT_EQ(-1, list->editingIndex());
    panel->setVisible(true, false);
    b.appEvent(c.get(), KaUIEvent::MenuCommand, JxVariant(toCode(KaMenuCommand::Rename)));
    EXPECT_EQ(3, list->editingIndex());
}

TEST_F(PresetList, RenameReachesTheUnitAndARefusalShowsTheNameItKept) {
    ready();
    select({3});
    c->rename();
    ASSERT_EQ(3, list->editingIndex());
    // The list commits its in-place edit with the new text in the item.
    std::strcpy(list->itemText(3)->text, "Crunch");
    c->widgetEvent(kXGNotifyItemRenamed, list, list->itemText(3), nullptr);
    b.pump(c.get());
    EXPECT_EQ("Crunch", b.rig.library.setlists()[1].presets[3].name);
    EXPECT_EQ("Crunch", rowTexts(list)[3]);

    b.rig.library.refuse(/*rename*/ 6, -30, 10);
    std::strcpy(list->itemText(3)->text, "Refused");
    c->widgetEvent(kXGNotifyItemRenamed, list, list->itemText(3), nullptr);
    b.pump(c.get());
    EXPECT_EQ("Crunch", b.rig.library.setlists()[1].presets[3].name);
    EXPECT_EQ("Crunch", rowTexts(list)[3]);
}

TEST_F(PresetList, CopyPasteAndMoveRemapTheCopySet) {
    ready();
    // Four copied presets pasted at 126: rows 126-127 highlighted, two pasted.
    select({0, 1, 2, 3});
    c->copy();
    EXPECT_EQ(1, b.host.set.setlist);
    select({126});
    b.appEvent(c.get(), KaUIEvent::MenuCommand, JxVariant(toCode(KaMenuCommand::Paste)));
    ASSERT_EQ(1u, b.host.questions.size());
    EXPECT_EQ("preset.over_pQ", b.host.questions[0].text);
    EXPECT_EQ(126, c->marks().highlightFirst);
    EXPECT_EQ(2, c->marks().highlightCount);
    EXPECT_EQ(2u, (*b.host.questions[0].data)["sourcePresets"].count());
    b.answer(c.get(), McDialog::kResultYes);
    EXPECT_EQ(-1, c->marks().highlightFirst);
    b.pump(c.get());
    const auto presets = b.rig.library.setlists()[1].presets;
    EXPECT_EQ("S1P0", presets[126].name);
    EXPECT_EQ("S1P1", presets[127].name);
    EXPECT_EQ("S1P0", rowTexts(list)[126]);

    // A No leaves the unit alone and clears the highlight.
    select({10});
    c->paste(10);
    b.answer(c.get(), McDialog::kResultNo);
    b.pump(c.get());
    EXPECT_EQ("S1P10", b.rig.library.setlists()[1].presets[10].name);
    EXPECT_EQ(-1, c->marks().highlightFirst);

    // Moving 2 to 5 carries the copied indices with the presets.
    b.host.set.presets.removeAll();
    for (uint32_t i : {2u, 3u, 5u, 6u}) b.host.set.presets.append(i);
    b.rig.ui([&] { b.rig.worker.movePreset(1, 2, 5); });
    b.pump(c.get());
    std::vector<uint32_t> moved;
    for (uint32_t i = 0; i < b.host.set.presets.count(); ++i) moved.push_back(b.host.set.presets.at(i));
    EXPECT_EQ((std::vector<uint32_t>{5, 2, 4, 6}), moved);
    EXPECT_EQ("S1P2", b.rig.library.setlists()[1].presets[5].name);
    EXPECT_EQ("S1P2", rowTexts(list)[5]);
}

TEST_F(PresetList, DraggingOnePresetMovesItAndSelectsItsNewRow) {
    ready();
    select({2});
    XGDragData drag;
    const uint32_t two = 2;
    drag.add(XGFourCC("lbpr"), &two, 4, 0, 0);
    // The boundary above row 6, through the list's geometry.
    const XGRect r6 = list->getItemRect(6);
    KaLibrarianDropFeedback fb;
    int32_t target = -2, count = -2;
    c->validateDrop(nullptr, XGPoint{10, r6.top + 2}, 0, &drag, 3, &fb, &target, &count);
    EXPECT_EQ(kLibDropMove, fb.kind);
    EXPECT_EQ(6, target);
    EXPECT_EQ(0, count);
    bool keep = false;
    // Just above or below itself does nothing.
    EXPECT_TRUE(c->performDrop(nullptr, drag.find(XGFourCC("lbpr")), kLibDropMove, 2, &keep));
    EXPECT_TRUE(c->performDrop(nullptr, drag.find(XGFourCC("lbpr")), kLibDropMove, 3, &keep));
    b.pump(c.get());
    EXPECT_EQ("S1P2", b.rig.library.setlists()[1].presets[2].name);
    EXPECT_EQ(0u, b.rig.count(KaUIEvent::LibraryJobQueued));

    EXPECT_TRUE(c->performDrop(nullptr, drag.find(XGFourCC("lbpr")), kLibDropMove, target, &keep));
    b.pump(c.get());
    EXPECT_EQ("S1P2", b.rig.library.setlists()[1].presets[5].name);
    EXPECT_EQ("S1P2", rowTexts(list)[5]);
    EXPECT_EQ(5, list->singleSelectedIndex());
    // Out of range rows are refused.
    const uint32_t big = 200;
    XGDragData bad;
    bad.add(XGFourCC("lbpr"), &big, 4, 0, 0);
    EXPECT_FALSE(c->performDrop(nullptr, bad.find(XGFourCC("lbpr")), kLibDropMove, 4, &keep));
}

TEST_F(PresetList, TwoRowsDraggedWithTheMouseLandInTheirOrder) {
    ready();
    auto* rows = static_cast<KaLibrarianListBox*>(list);
    const XGPoint origin = list->getOriginInRoot();
    const auto onRow = [&](int row, int dx) {
        const XGRect r = list->getItemRect(row);
        return XGPoint{origin.x + 100 + dx, origin.y + r.top + 5};
    };
    // Click row 5, Shift+click row 6, press on row 5 and move away.
    b.port.mouse(1, 0, onRow(5, 0), 0);
    b.port.mouse(2, 0, onRow(5, 0), 0);
    b.port.mouse(1, 0, onRow(6, 0), kXGModShift);
    b.port.mouse(2, 0, onRow(6, 0), kXGModShift);
    ASSERT_EQ(2, list->selectedCount());
    b.port.mouse(1, 0, onRow(5, 0), 0);
    b.port.mouse(5, 0, onRow(5, 6), 0);
    ASSERT_EQ(KaLibrarianListBox::kDragPreparing, rows->dragState());
    b.pump(c.get());   // the dragged presets' files are written
    b.port.mouse(5, 0, onRow(5, 8), 0);
    ASSERT_EQ(1, b.port.runDragCount());
    XGDragData* payload = b.port.lastDragPayload();
    ASSERT_NE(nullptr, payload);

    // The window's drag loop over row 10 and the drop there, with the payload the drag runs with.
    XGRootWidget* root = b.port.rootWidget();
    XGDropResult result;
    root->dragOver(true, onRow(10, 0), 0, payload, 3, &result);
    ASSERT_EQ(kLibDropCopy, result.effect);
    EXPECT_EQ(shownOf(list, 10, 2), highlightedRows(b.port, list));
    ASSERT_TRUE(root->drop(true, onRow(10, 0), payload->find(result.format), &result));
    ASSERT_EQ(1u, b.host.questions.size());
    EXPECT_EQ(shownOf(list, 10, 2), highlightedRows(b.port, list));
    b.answer(c.get(), McDialog::kResultYes);
    b.pump(c.get());
    EXPECT_EQ("S1P5", presetNames(1)[10]);
    EXPECT_EQ("S1P6", presetNames(1)[11]);
    EXPECT_EQ("S1P5", rowTexts(list)[10]);
    EXPECT_EQ("S1P6", rowTexts(list)[11]);
    b.port.mouse(2, 0, onRow(10, 0), 0);
}

TEST_F(PresetList, TheMovedRowStaysSelectedWhateverOrderTheUnitReportsTheMoveIn) {
    // The unit plays a preset of this list, so every names reply selects a row.
    struct Case {
        int32_t playing;
        bool unitReportLast;   // the unit's report of the move after the move's own re-read
        int32_t marker;        // where the playing preset is after moving 2 to 5
    };
    for (const Case& k : {Case{0, false, 0}, Case{0, true, 0}, Case{9, true, 9}, Case{2, true, 5}}) {
        SCOPED_TRACE(testing::Message() << "playing " << k.playing << (k.unitReportLast ? ", report last" : ""));
        b.rig.ui([&] { b.rig.worker.loadPreset(1, uint32_t(k.playing)); });
        b.pump(c.get());
        ready();
        ASSERT_EQ(1, c->currentSetlist());
        ASSERT_EQ(k.playing, list->singleSelectedIndex());
        const std::string moving = rowTexts(list)[2];
        select({2});
        XGDragData drag;
        const uint32_t two = 2;
        drag.add(XGFourCC("lbpr"), &two, 4, 0, 0);
        bool keep = false;
        ASSERT_TRUE(c->performDrop(nullptr, drag.find(XGFourCC("lbpr")), kLibDropMove, 6, &keep));
        if (k.unitReportLast) {
            // The worker's reports first, until it is quiet; then the unit's.
            std::vector<edlibrig::RecordingClient::Post> held;
            for (int i = 0; i < 50; ++i) {
                b.rig.run(200);
                auto events = b.rig.takeEvents();
                for (auto& p : b.rig.client.take()) held.push_back(p);
                if (events.empty() && i > 0) break;
                for (auto& e : events) c->handleAppEvent(uiEvent(e.code, e.value));
            }
            ASSERT_EQ(5, list->singleSelectedIndex());
            for (auto& p : held) {
                JxVariant v = p.payload;
                if (v.type() != JxVariant::kDictionary) v.makeDictionary();
                v["what"] = JxVariant(p.name.c_str());
                c->handleAppEvent(uiEvent(KaUIEvent::LibrarianNotification, v));
            }
        }
        b.pump(c.get());
        EXPECT_EQ(moving, b.rig.library.setlists()[1].presets[5].name);
        EXPECT_EQ(moving, rowTexts(list)[5]);
        EXPECT_EQ(5, list->singleSelectedIndex());
        EXPECT_EQ(k.marker, c->marks().marker);
        EXPECT_EQ(-1, c->pendingSelection());
        // Later refreshes are the unit's again: they select what it plays.
        c->viewWillAppear();
        b.pump(c.get());
        EXPECT_EQ(k.marker, list->singleSelectedIndex());
    }
}

TEST_F(PresetList, ShiftEnterOpensTheMenuAtTheFirstSelectedRow) {
    ready();
    uint32_t shiftEnter = 52 | (1u << 16);
    select({});
    c->widgetEvent(kXGNotifyKeyDown, list, &shiftEnter, nullptr);
    EXPECT_FALSE(c->contextMenu()->isOpen());
    select({4, 9});
    c->widgetEvent(kXGNotifyKeyDown, list, &shiftEnter, nullptr);
    ASSERT_TRUE(c->contextMenu()->isOpen());
    // The menu stands over row 4's centre.
    const XGRect row = list->getItemRect(4);
    const XGPoint origin = list->getOriginInRoot();
    const XGPoint at = c->contextMenu()->getOriginInRoot();
    EXPECT_EQ(origin.x + (row.left + row.right) / 2, at.x);
    EXPECT_EQ(origin.y + (row.top + row.bottom) / 2, at.y);
    c->contextMenu()->hide();
}

TEST_F(PresetList, ProgressShowsTheTaskCountsAndStopsDuringBackups) {
    auto* progress = panel->findChild(fourcc("^ppr"), true);
    auto* label = dynamic_cast<XGTextWidget*>(panel->findChild(fourcc("pptx"), true));
    XGWidget* bar = panel->findChild(fourcc("ppba"), true);
    ASSERT_TRUE(progress && label && bar);
    auto report = [&](const char* task, int32_t status, int32_t done, int32_t total, bool discrete) {
        JxVariant v = dict();
        v["what"] = JxVariant("EdLib_TaskProgress");
        v["task"] = JxVariant(task);
        v["status"] = JxVariant(status);
        v["progress"] = JxVariant(done);
        v["progress_total"] = JxVariant(total);
        v["discrete"] = JxVariant(discrete);
        c->handleAppEvent({12, v});
    };
    struct Step { const char* task; int32_t status, done, total; bool discrete; bool shown; const char* text; int bar; };
    const Step steps[] = {
        {"Importing Presets...", 0, 0, 4, true, true, "Importing Presets...", 0},
        {"Importing Presets...", 1, 2, 4, true, true, "Importing Presets... (2 of 4)", 50},
        {"Importing Presets...", 1, 1, 3, false, true, "Importing Presets... (33%)", 33},
        {"Importing Presets...", 2, 3, 3, false, false, "Importing Presets... (33%)", 33},
        {"get_setlist", 0, 0, 128, true, true, "Saving Setlist...", 0},
        {"put_setlist", 1, 0, 0, true, true, "Loading Setlist...", 0},
    };
    for (const Step& s : steps) {
        report(s.task, s.status, s.done, s.total, s.discrete);
        EXPECT_EQ(s.shown, progress->isVisible(false)) << s.text;
        EXPECT_STREQ(s.text, label->getText());
        EXPECT_EQ(s.bar, bar->getValue()) << s.text;
    }
    // Cancel: the label says so and later counts leave it.
    b.appEvent(c.get(), KaUIEvent::LibraryCancelRequested);
    EXPECT_STREQ("Stopping transfers...", label->getText());
    report("Importing Presets...", 1, 3, 4, true);
    EXPECT_STREQ("Stopping transfers...", label->getText());

    // While a backup runs the lists show none of its progress.
    JxVariant started = dict();
    started["operation"] = JxVariant(int32_t(28));
    c->handleAppEvent({1, started});
    report("Exporting Impulses...", 0, 0, 128, true);
    EXPECT_STREQ("Stopping transfers...", label->getText());
}

}  // namespace preset_list_test

namespace preset_list_test {
using namespace bench;

namespace {

// The User list on a bench of its own, its names read.
struct UserList {
    UserList() {
        b.port.rootWidget()->addChild(panel, false);
        c = std::make_unique<KaPresetViewController>(nullptr, panel, &b.host, uint32_t(1));
        list = c->listBox();
        b.appEvent(c.get(), KaUIEvent::UnitReady);
        c->viewWillAppear();
        b.pump(c.get());
        // The unit's store goes into its library, as on the unit.
        b.rig.model.setPresetSink([this](int32_t s, int32_t p, const std::string& n, const std::vector<uint8_t>& f) {
            b.rig.library.setPreset(uint32_t(s), uint32_t(p), n, f);
        });
    }
    ~UserList() {
        b.rig.onEvent = nullptr;
        c.reset();
        b.port.rootWidget()->removeChild(panel, false);
        delete panel;
    }
    // Requests the unit does not answer time out; the reports handed on.
    void settle() {
        for (int i = 0; i < 40; ++i) {
            b.rig.run(1000);
            b.pump(c.get());
        }
    }
    void answerAfter(uint64_t ms) {
        b.rig.editorEnd.setAnswerDelayMs(ms);
        b.rig.librarianEnd.setAnswerDelayMs(ms);
    }
    std::string unitName(int32_t row) { return b.rig.library.setlists().at(1).presets.at(size_t(row)).name; }

    Bench b;
    XGPanelWidget* panel = makePresetPanel();
    std::unique_ptr<KaPresetViewController> c;
    XGListBoxWidget* list = nullptr;
};

}  // namespace

// A change to a unit that answers late or never: the unit may hold it. The
// list ends showing what the unit holds, read again once the unit answers
// again (a job it answers, or a report of its own), and a save whose row
// could not be read back says it was saved.
TEST(PresetListLateUnit, RowsAChangeLeftUnreadAreReadOnceTheUnitAnswersAgain) {
    constexpr uint64_t kNever = simunit::ServiceEndpoint::kNeverAnswer;
    const struct Trigger {
        const char* name;
        std::function<void(UserList&)> act;
    } triggers[] = {
        {"a job the unit answers",
         [](UserList& u) { u.c->widgetEvent(kXGNotifyItemActivated, u.list, u.list->itemText(9), nullptr); }},
        {"a report of the unit's own", [](UserList& u) { u.b.rig.library.clearPresetOnPanel(1, 100); }},
    };
    const struct Change {
        const char* name;
        uint64_t delayMs;
        int32_t row;
        const char* held;   // what the unit holds once changed
        std::function<void(UserList&)> act;
        bool saved;         // a save the unit took, whose row could not be read back
    } changes[] = {
        {"rename answered late", 6000, 3, "Slow Ren",
         [](UserList& u) {
             u.list->clearSelection(false, false);
             u.list->setItemSelected(true, 3, false, false);
             u.c->rename();
             std::strcpy(u.list->itemText(3)->text, "Slow Ren");
             u.c->widgetEvent(kXGNotifyItemRenamed, u.list, u.list->itemText(3), nullptr);
         },
         false},
        {"save into another slot never answered", kNever, 2, "NeverSaved",
         [](UserList& u) {
             u.b.rig.ui([&] { u.b.rig.lib.setPresetMetaValue(JxVariant("name"), JxVariant("NeverSaved")); });
             u.b.rig.ui([&] { u.b.rig.worker.savePresetToDevice(1, 2); });
         },
         true},
    };
    for (const Change& ch : changes) {
        for (const Trigger& tr : triggers) {
            SCOPED_TRACE(std::string(ch.name) + ", then " + tr.name);
            UserList u;
            ASSERT_EQ(128, u.list->itemCount());
            auto failureTexts = std::make_shared<std::vector<std::string>>();
            u.b.rig.onEvent = [failureTexts](KaUIEvent code, const JxVariant& v) {
                if (code == KaUIEvent::LibraryJobDone && v["operation"].toInt32() == KaLibrarianWorker::kOpPresetNames &&
                    v["result"].toInt32() < 0 && v["failureText"].asString())
                    failureTexts->push_back(text(v["failureText"]));
            };
            u.answerAfter(ch.delayMs);
            ch.act(u);
            u.settle();
            ASSERT_EQ(ch.held, u.unitName(ch.row)) << "the unit took the change";
            bool toldSaved = false;
            for (const std::string& t : *failureTexts) toldSaved = toldSaved || t.find("was saved") != std::string::npos;
            EXPECT_EQ(ch.saved, toldSaved);

            u.answerAfter(0);
            u.settle();
            tr.act(u);
            u.settle();
            EXPECT_EQ(u.unitName(ch.row), rowTexts(u.list)[size_t(ch.row)]);
        }
    }
}

}  // namespace preset_list_test
