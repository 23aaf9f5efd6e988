// The impulse-response list over the real librarian and worker and the
// simulated unit; WAV files made by sox.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>

#include "LibraryBench.h"
#include "edlib/testing/NullEditorLibrarian.h"
#include "editor/dialogs/KaIRViewController.h"
#include "testsupport/Command.h"
#include "testsupport/TempFolder.h"

namespace ir_list_test {
using namespace bench;
namespace fs = std::filesystem;

namespace {

// Each test works on one impulse-response list in a panel of its own, filled from the simulated
// unit by way of the real worker. Input goes in as application events, direct controller calls and
// widget notifications. Results are read from the list rows, from what the host recorded, or from
// `b.rig.library`, which is the unit's own store.
struct IRList : ListTest<KaIRViewController> {
    testsupport::TempFolder dir{"irlist"};

    // The panel and controller must exist before UnitReady is delivered, because that event starts
    // the reading of the names and the pump lets the answer reach the rows. The count is asserted
    // here since the tests index rows directly, up to 127.
    void SetUp() override {
        make(makeIRPanel());
        ASSERT_NE(nullptr, list);
        b.appEvent(c.get(), KaUIEvent::UnitReady);
        b.pump(c.get());
        ASSERT_EQ(128, list->itemCount());
    }
    // The slots are cleared through the worker and not through the controller, so no question is
    // raised. The pump afterwards brings the rows up to date before a test selects them.
    void emptySlots(std::vector<uint32_t> slots) {
        b.rig.ui([&] { b.rig.worker.clearImpulses(slots); });
        b.pump(c.get());
    }
    // Plays the part of a file dialog closing with a choice; `id` tells the controller whether it
    // was the import or the export dialog. The result holds bare pointers into `files` and
    // `folder`, which die when this function returns, so the controller can't keep those pointers
    // for later work.
    void chosen(int32_t id, std::vector<std::string> files) {
        std::vector<char*> ptrs;
        for (auto& f : files) ptrs.push_back(f.data());
        std::string folder = dir.path();
        McDialog::FileDialogResult r{ptrs.data(), uint32_t(ptrs.size()), folder.data()};
        c->fileDialogCompleted(id, &r);
    }
    std::string path(const std::string& name) { return dir.path() + "/" + name; }
    // A WAV file of sox's making; false when sox is missing.
    bool sox(const std::string& name, const std::string& args) {
        // The arguments stand before the file name because sox reads format options for the file
        // that follows them, and the effects come after it. The tone lasts 0.05 s, which is 2400
        // frames at 48000 Hz.
        return testsupport::runCommand("sox -n " + args + " " + testsupport::shellQuote(path(name)) +
                                       " synth 0.05 sine 440 vol 0.5 2>&1").status == 0;
    }
    static bool haveSox() { return testsupport::runCommand("command -v sox soxi").status == 0; }
};

// The edit buffer as the impulse list sees it: DSP 0's blocks and models.
struct StubLibrarian : NullEditorLibrarian {
    std::map<std::string, std::string> models;            // group -> model
    // Counted from one: slot 9 of the list is stored here as 10.
    std::map<std::string, int32_t> indexOf;
    // The answer given to every canSetParamValue call. Zero permits the edit; the last part of the
    // marker test puts error codes here.
    int32_t canSet = 0;
    std::vector<std::string> calls;
    // Each edit is written to `calls` before it is applied, as "group.param=value" with " ui"
    // added when its origin is the user, for example "block1.Index=10 ui". Only "@model" and
    // "Index" change the stub's state; anything else, such as "@cursor_group", is just recorded.
    int32_t setParamValue(const JxParamEdit& edit) override {
        const std::string group = text(JxVariant(edit.block.groupName())), param = text(JxVariant(edit.param.id()));
        const JxVariant& v = edit.value;
        calls.push_back(group + "." + param + "=" + (v.asString() ? text(v) : std::to_string(v.toInt32())) +
                        (edit.origin == JxEditOrigin::User ? " ui" : ""));
        if (param == "@model") models[group] = text(v);
        else if (param == "Index") indexOf[group] = v.toInt32();
        return 0;
    }
    int32_t setDeviceSetting(const JxVariant&, const JxVariant&, uint32_t) override { return 0; }
    // The map hands the groups out in name order, so "block0" comes before "block1".
    int32_t getSignalFlowItems(int32_t, JxVariantArray& out) override {
        for (auto& m : models) out.append(JxVariant(m.first.c_str()));
        return 0;
    }
    // A group without a model is an error. Every parameter other than "@model" is answered with
    // the group's index, which is 0 for a block that was never given one.
    int32_t getParamValue(int32_t, const JxVariant& g, const JxVariant& p, JxVariant& out) override {
        const std::string group = text(g), param = text(p);
        if (!models.count(group)) return -8200;
        if (param == "@model") out = JxVariant(models[group].c_str());
        else out = JxVariant(indexOf[group]);
        return 0;
    }
    int32_t canSetParamValue(const JxParamEdit&) override { return canSet; }
};

}  // namespace

TEST_F(IRList, EmptySlotsCannotBeRenamedCopiedExportedOrDraggedAndClearTakesOnlyTheFullOnes) {
    EXPECT_EQ("IR 0", rowTexts(list)[0]);
    emptySlots({4});
    EXPECT_EQ("<EMPTY>", rowTexts(list)[4]);
    // A row's userData says whether its slot is filled: 1 for a full slot, 0 for an empty one. The
    // text alone can't tell, as an impulse response might carry any name.
    EXPECT_EQ(0, list->itemText(4)->userData);
    EXPECT_EQ(1, list->itemText(3)->userData);

    select({4});
    EXPECT_FALSE(c->copyEnabled() || c->renameEnabled() || c->exportEnabled() || c->clearEnabled());
    EXPECT_TRUE(c->importEnabled());
    XGDragData d;
    EXPECT_FALSE(c->beginDrag(&d));
    EXPECT_EQ(0u, d.formatCount());
    // Called directly, past the disabled menu entry, so the method itself has to turn an empty
    // slot down. An editing index of -1 means that no row is being edited.
    c->rename();
    EXPECT_EQ(-1, list->editingIndex());

    select({3, 4, 5});
    EXPECT_TRUE(c->clearEnabled());
    c->copy();
    // Three rows are selected but slot 4 is empty, so only 3 and 5 enter the copy set.
    ASSERT_EQ(2u, b.host.set.impulses.count());
    b.appEvent(c.get(), KaUIEvent::MenuCommand, JxVariant(toCode(KaMenuCommand::Clear)));
    ASSERT_EQ(1u, b.host.questions.size());
    EXPECT_EQ("ir.clearQ", b.host.questions[0].text);
    b.answer(c.get(), McDialog::kResultYes);
    b.pump(c.get());
    EXPECT_FALSE(b.rig.library.impulseResponse(3).filled);
    EXPECT_FALSE(b.rig.library.impulseResponse(5).filled);
    EXPECT_TRUE(b.rig.library.impulseResponse(6).filled);
    EXPECT_EQ("<EMPTY>", rowTexts(list)[5]);
    EXPECT_EQ(0u, b.host.set.impulses.count());   // a clear empties the copy set
    // The librarian's reports of the emptied slots, as the application hands them on.
    for (int32_t slot : {3, 5}) {
        // These reports arrive after the list has already shown the slots as empty. Handling them
        // must neither bring an old name back nor disturb the selection, which is checked right
        // after.
        JxVariant changed;
        changed.makeDictionary();
        changed["what"] = JxVariant("Librarian_KasmoIRChanged");
        changed["index"] = JxVariant(slot);
        changed["onDevice"] = JxVariant(true);
        b.appEvent(c.get(), KaUIEvent::LibrarianNotification, changed);
    }
    b.pump(c.get());
    EXPECT_EQ("<EMPTY>", rowTexts(list)[3]);
    EXPECT_EQ(0, list->itemText(3)->userData);
    // The cleared rows stay selected, ready for an import into them.
    int rows[8] = {};
    ASSERT_EQ(3, list->getSelectedIndices(rows, 8));
    EXPECT_EQ((std::vector<int>{3, 4, 5}), std::vector<int>(rows, rows + 3));
    EXPECT_TRUE(c->importEnabled());

    struct Row { int32_t command; const char* text; };
    for (const Row& r : {Row{102, "&Import IR..."}, Row{203, "C&lear IRs"}, Row{204, "&Select All IRs"}}) {
        JxMenuItemState state;
        ASSERT_TRUE(c->handleMenuCommand(r.command, &state));
        EXPECT_STREQ(r.text, state.text.cString());
    }
}

TEST_F(IRList, PastingAsksOnlyWhenAFullSlotWouldBeOverwritten) {
    // Slot 43 is left full on purpose. The two copied slots go to the selected row and the one
    // after it, so a paste at 40 fills 40 and 41, while a paste at 42 reaches 43 and has to ask.
    emptySlots({40, 41, 42});
    select({1, 2});
    c->copy();
    // Onto two empty slots: at once.
    select({40});
    b.appEvent(c.get(), KaUIEvent::MenuCommand, JxVariant(toCode(KaMenuCommand::Paste)));
    EXPECT_TRUE(b.host.questions.empty());
    b.pump(c.get());
    EXPECT_EQ("IR 1", rowTexts(list)[40]);
    EXPECT_EQ("IR 2", rowTexts(list)[41]);
    // Onto one empty and one full slot: "ir.overQ".
    select({42});
    b.appEvent(c.get(), KaUIEvent::MenuCommand, JxVariant(toCode(KaMenuCommand::Paste)));
    ASSERT_EQ(1u, b.host.questions.size());
    EXPECT_EQ("ir.overQ", b.host.questions[0].text);
    // The mark starts at the first slot of the target range, 42, although that one is empty and
    // only 43 would lose anything.
    EXPECT_EQ(42, c->marks().highlightFirst);
    b.answer(c.get(), McDialog::kResultYes);
    b.pump(c.get());
    EXPECT_EQ("IR 2", rowTexts(list)[43]);
}

TEST_F(IRList, AQuestionShowsTheSlotsItWouldReplaceUntilItIsAnswered) {
    emptySlots({70, 71});
    select({1, 2});
    c->copy();
    struct Case {
        const char* what;
        std::function<void()> ask;
        int first, count;   // count 0: nothing is asked
    };
    const std::vector<Case> cases = {
        {"paste", [&] {
             select({10});
             b.appEvent(c.get(), KaUIEvent::MenuCommand, JxVariant(toCode(KaMenuCommand::Paste)));
         }, 10, 2},
        {"paste past the last slot", [&] {
             // Two slots are in the copy set but only row 127 is left to take them, so one row is
             // marked and not two.
             select({127});
             b.appEvent(c.get(), KaUIEvent::MenuCommand, JxVariant(toCode(KaMenuCommand::Paste)));
         }, 127, 1},
        {"files chosen", [&] {
             select({20});
             c->importCommand();
             // None of these three files is ever created. The question depends on the target slots
             // 20 to 22 and on the number of files, so it has to come up before any file is read.
             chosen(KaIRViewController::kDlgImport, {path("a.wav"), path("b.wav"), path("c.wav")});
         }, 20, 3},
        {"slots dragged onto slots", [&] {
             XGDragData d;
             // Each dragged slot travels as a block of its own holding the four-byte slot number,
             // so two blocks mean a range of two rows starting at the drop target 30.
             for (uint32_t slot : {2u, 3u}) d.add(XGFourCC("lbir"), &slot, 4, 0, 0);
             bool keep = false;
             c->performDrop(nullptr, d.find(XGFourCC("lbir")), kLibDropCopy, 30, &keep);
         }, 30, 2},
        {"paste onto empty slots", [&] {
             select({70});
             b.appEvent(c.get(), KaUIEvent::MenuCommand, JxVariant(toCode(KaMenuCommand::Paste)));
         }, 70, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // Every case starts from the middle of the list, away from targets such as 10 and 127. The
        // highlight can only be seen if the rows in question have been brought into view.
        list->scrollToItem(64, 0, false);
        k.ask();
        if (k.count == 0) {
            EXPECT_TRUE(b.host.questions.empty());
        } else {
            ASSERT_EQ(1u, b.host.questions.size());
            EXPECT_EQ(shownOf(list, k.first, k.count), highlightedRows(b.port, list));
            // Needed beside the comparison above, which would also hold if both lists were empty
            // because the rows were out of view.
            EXPECT_FALSE(highlightedRows(b.port, list).empty());
            b.answer(c.get(), McDialog::kResultNo);
        }
        EXPECT_EQ(std::vector<int>{}, highlightedRows(b.port, list));
        b.pump(c.get());
    }
}

// Each action is asked about twice: once with the unit replaced before the yes, once with it still
// there. The second round is the control, proving that the same yes does write when nothing has
// changed.
TEST_F(IRList, AYesGivenAfterTheUnitLeftWritesNothing) {
    const bool wav = haveSox() && sox("one.wav", "-r 48000 -b 16 -c 1");
    struct Case {
        const char* what;
        std::function<void()> ask;
    };
    std::vector<Case> cases = {
        {"paste", [&] {
             select({1});
             c->copy();
             select({5});
             b.appEvent(c.get(), KaUIEvent::MenuCommand, JxVariant(toCode(KaMenuCommand::Paste)));
         }},
        {"slots dragged onto slots", [&] {
             XGDragData d;
             for (uint32_t slot : {2u, 3u}) d.add(XGFourCC("lbir"), &slot, 4, 0, 0);
             bool keep = false;
             c->performDrop(nullptr, d.find(XGFourCC("lbir")), kLibDropCopy, 8, &keep);
         }},
        {"clear", [&] {
             select({12, 13});
             b.appEvent(c.get(), KaUIEvent::MenuCommand, JxVariant(toCode(KaMenuCommand::Clear)));
         }},
    };
    // Only this case needs sox, so without it the other three still run.
    if (wav) cases.push_back({"file", [&] { c->importFiles({JxString(path("one.wav").c_str())}, 16); }});
    // A snapshot of all 128 slots of the unit. The uuid is taken along with the name, so a slot
    // given another uuid under the same name counts as changed; an empty slot gives an empty
    // string.
    const auto slots = [&] {
        std::vector<std::string> out;
        for (uint32_t i = 0; i < 128; ++i) {
            const auto ir = b.rig.library.impulseResponse(i);
            out.push_back(ir.filled ? ir.name + "/" + ir.uuid : "");
        }
        return out;
    };
    for (const Case& k : cases) {
        // The round that writes nothing has to come first. If the clear that succeeds ran before
        // it, slots 12 and 13 would already be empty and there would be nothing to ask about.
        for (bool leaves : {true, false}) {
            SCOPED_TRACE(testing::Message() << k.what << (leaves ? ", unit left" : ", unit stayed"));
            k.ask();
            ASSERT_EQ(1u, b.host.questions.size());
            if (leaves) {
                replaceUnit();
                ASSERT_EQ(128, list->itemCount());
                // The same rows chosen on the unit that came.
                if (std::string(k.what) == "clear") select({12, 13});
            }
            // Taken after the replacement, so that the new unit's own contents are the baseline
            // and the exchange itself does not count as a write.
            const auto before = slots();
            b.answer(c.get(), McDialog::kResultYes);
            b.pump(c.get());
            // One line covers both rounds: if the unit left, the slots must be equal to the
            // snapshot; if it stayed, they must differ.
            EXPECT_EQ(leaves, before == slots());
            EXPECT_EQ(-1, c->marks().highlightFirst);
        }
    }
}

TEST_F(IRList, SoxFilesImportUnderTheirNamesAndExportAtTheUnitsRate) {
    if (!haveSox()) GTEST_SKIP() << "sox is missing: apt-get install sox";
    // The files differ in what the import has to cope with: a rate other than the 48000 Hz that
    // the export check expects, two channels at 24 bits, and a full second of sound. Each must
    // land in a slot under its file name without the extension.
    ASSERT_TRUE(sox("mono441.wav", "-r 44100 -b 16 -c 1"));
    ASSERT_TRUE(sox("stereo48.wav", "-r 48000 -b 24 -c 2"));
    ASSERT_TRUE(testsupport::runCommand("sox -n -r 48000 -b 16 -c 1 " + testsupport::shellQuote(path("long.wav")) +
                                        " synth 1.0 sine 300 vol 0.5 2>&1").status == 0);
    emptySlots({20, 21, 22});
    select({20});
    c->importCommand();
    ASSERT_EQ(1u, b.host.dialogs.size());
    EXPECT_EQ(KaIRViewController::kDlgImport, b.host.dialogs[0].id);
    chosen(KaIRViewController::kDlgImport, {path("mono441.wav"), path("stereo48.wav"), path("long.wav")});
    EXPECT_TRUE(b.host.questions.empty());   // every target slot was empty
    b.pump(c.get());
    EXPECT_TRUE(b.host.messages.empty()) << (b.host.messages.empty() ? "" : b.host.messages[0]);
    for (int slot : {20, 21, 22}) EXPECT_TRUE(b.rig.library.impulseResponse(uint32_t(slot)).filled) << slot;
    EXPECT_EQ("mono441", b.rig.library.impulseResponse(20).name);
    EXPECT_EQ("long", b.rig.library.impulseResponse(22).name);
    EXPECT_EQ("stereo48", rowTexts(list)[21]);
    EXPECT_EQ(1, list->itemText(21)->userData);

    // Into a full slot only after "ir.overQ".
    select({30});
    c->importCommand();
    chosen(KaIRViewController::kDlgImport, {path("mono441.wav")});
    ASSERT_EQ(1u, b.host.questions.size());
    EXPECT_EQ("ir.overQ", b.host.questions[0].text);
    b.answer(c.get(), McDialog::kResultYes);
    b.pump(c.get());
    EXPECT_EQ("mono441", b.rig.library.impulseResponse(30).name);

    // Export: a WAV that soxi reads with the unit's rate and length.
    select({22});
    c->exportCommand();
    // The host keeps every dialog it was asked for. The two imports above took entries 0 and 1, so
    // the export is entry 2.
    ASSERT_EQ(3u, b.host.dialogs.size());
    EXPECT_EQ("long", b.host.dialogs[2].request.fileName);
    EXPECT_EQ("wav", b.host.dialogs[2].request.defaultExtension);
    chosen(KaIRViewController::kDlgExport, {path("out.wav")});
    b.pump(c.get());
    ASSERT_TRUE(fs::exists(path("out.wav")));
    const auto rate = testsupport::runCommand("soxi -r " + testsupport::shellQuote(path("out.wav")));
    const auto length = testsupport::runCommand("soxi -s " + testsupport::shellQuote(path("out.wav")));
    EXPECT_EQ("48000\n", rate.output);
    const auto held = b.rig.library.impulseResponse(22);
    // `samples` is measured in bytes at four to a sample, with the channels interleaved or not.
    // Held data of 8192 bytes in mono would be 2048 frames, and soxi -s prints that count with a
    // line end.
    const size_t frames = held.samples.size() / 4 / held.channels;
    EXPECT_EQ(std::to_string(frames) + "\n", length.output);
}

TEST_F(IRList, DroppedFilesAndDraggedSlots) {
    if (!haveSox()) GTEST_SKIP() << "sox is missing: apt-get install sox";
    ASSERT_TRUE(sox("drop.wav", "-r 48000 -b 16 -c 1"));
    emptySlots({50});
    // Row 50 has to be scrolled into view before its rectangle is taken, as the drop point is
    // built from it: 3 units below the top of the row, well inside it.
    list->scrollToItem(50, 1, false);
    const XGRect r = list->getItemRect(50);
    XGDragData d;
    const std::string p = path("drop.wav");
    // The size includes the terminating zero, so the block can be read as a C string, just as the
    // dragged-out blocks are further down.
    d.add(XGFourCC("XGFI"), p.c_str(), uint32_t(p.size() + 1), 1, 0);
    KaLibrarianDropFeedback fb;
    int32_t target = 0, count = 0;
    c->validateDrop(nullptr, XGPoint{10, r.top + 3}, 0, &d, 2, &fb, &target, &count);
    EXPECT_EQ(kLibDropCopy, fb.kind);
    EXPECT_EQ(50, target);
    bool keep = false;
    EXPECT_TRUE(c->performDrop(nullptr, d.find(XGFourCC("XGFI")), kLibDropCopy, target, &keep));
    EXPECT_TRUE(b.host.questions.empty());
    b.pump(c.get());
    EXPECT_EQ("drop", rowTexts(list)[50]);

    // Preset files belong to the preset lists: refused, the pane goes to Factory.
    b.host.posted.clear();
    XGDragData kap;
    const std::string k = path("x.kap");
    kap.add(XGFourCC("XGFI"), k.c_str(), uint32_t(k.size() + 1), 1, 2);
    // x.kap does not exist on disk, so the refusal can rest on nothing but its path. The host's
    // posted events were cleared before, which makes the single event below the result of this
    // call.
    c->validateDrop(nullptr, XGPoint{10, r.top + 3}, 0, &kap, 2, &fb, &target, &count);
    EXPECT_EQ(0, fb.kind);
    ASSERT_EQ(1u, b.host.posted.size());
    EXPECT_EQ(KaUIEvent::LibraryList, b.host.posted[0].first);
    EXPECT_EQ(0, b.host.posted[0].second.toInt32());

    // Full slots dragged out become WAV files, written before the drag leaves.
    select({50, 51});
    XGDragData out;
    ASSERT_TRUE(c->beginDrag(&out));
    EXPECT_EQ(2u, out.blockCount(XGFourCC("lbir")));
    // beginDrag supplies the slot blocks at once, but the files are the worker's job and turn up
    // in the same drag data during this pump. `out` therefore has to stay alive until endDrag.
    b.pump(c.get());
    EXPECT_EQ(3, c->marks().dragState);
    std::vector<std::string> files;
    for (auto* blk = out.find(XGFourCC("XGFI")); blk; blk = blk->next) files.emplace_back(static_cast<char*>(blk->data));
    ASSERT_EQ(2u, files.size());
    for (auto& f : files) EXPECT_EQ(4, probeFileType(JxString(f.c_str()))) << f;
    c->endDrag(&out);
    // The files exist only for the drag: endDrag removes them, so their paths must not be used
    // after it.
    for (auto& f : files) EXPECT_FALSE(fs::exists(f));
}

TEST_F(IRList, MarkerFollowsTheIRBlockOfTheEditedPreset) {
    StubLibrarian stub;
    // "block1" is the only block holding the impulse-response model, so the controller has to pick
    // it out from beside the amp. Its index 4 counts from one and puts the marker on row 3.
    stub.models = {{"block0", "Amp"}, {"block1", "VQ2_ImpulseResponse1024Mono"}};
    stub.indexOf["block1"] = 4;
    // The host hands the stub out in the librarian's roles.
    struct StubHost : Host {
        IJxEditorLibrarian* lib = nullptr;
        IJxEditorEdits* edits() override { return lib; }
        IJxUnitState* unitState() override { return lib; }
        IJxLibraryItems* libraryItems() override { return lib; }
    };
    StubHost host;
    host.rig = &b.rig;
    host.root = b.port.rootWidget();
    host.lib = &stub;
    XGPanelWidget* p2 = makeListPanel("ilst", "^ipr", "iptx", "ipba", {});
    b.port.rootWidget()->addChild(p2, false);
    {
        // The inner scope destroys this second controller while its panel and the stub are still
        // alive; the panel is taken out and deleted only after the scope ends.
        KaIRViewController ir(nullptr, p2, &host);
        JxVariant did = dict();
        did["what"] = JxVariant("EditBuffer_PresetContentsDidChange");
        ir.handleAppEvent({12, did});
        EXPECT_EQ("block1", text(ir.irGroup()));
        EXPECT_EQ(3, ir.marks().marker);
        // "Index" changed on the unit to 4 moves the marker to row 3.
        JxVariant changed = dict();
        changed["what"] = JxVariant("EditBuffer_ParamChanged");
        changed["groupID"] = JxVariant("block1");
        changed["paramID"] = JxVariant("Index");
        // Index counts from one and rows from zero, so 8 puts the marker on row 7.
        changed["value"] = JxVariant(int32_t(8));
        ir.handleAppEvent({12, changed});
        EXPECT_EQ(7, ir.marks().marker);
        // Activating slot 9 selects it in the IR block.
        ir.loadIntoPreset(9);
        EXPECT_EQ(10, stub.indexOf["block1"]);
        EXPECT_EQ((std::vector<std::string>{"block1.Index=10 ui", "global.@cursor_group=block1"}), stub.calls);
        ASSERT_EQ(1u, host.posted.size());
        EXPECT_EQ(KaUIEvent::ShowParameterPane, host.posted[0].first);

        // A cabinet in its place becomes the IR model.
        stub.calls.clear();
        host.posted.clear();
        // The same dictionary is used again and still names "block1". Once that block reports
        // another model, the controller has no IR block, so the marker goes to -1 and the group
        // becomes empty.
        changed["paramID"] = JxVariant("@model");
        changed["value"] = JxVariant("Cab4x12");
        ir.handleAppEvent({12, changed});
        EXPECT_EQ(-1, ir.marks().marker);
        EXPECT_EQ("", text(ir.irGroup()));
        // The event tells only the controller. The stub's edit buffer has to change too, because
        // loadIntoPreset looks there for a cabinet to turn into the IR model.
        stub.models["block1"] = "Cab4x12";
        ir.loadIntoPreset(9);
        // The order counts: the model goes in before the index, since Index belongs to the new
        // model. The cursor follows last, and without the " ui" mark.
        EXPECT_EQ((std::vector<std::string>{"block1.@model=VQ2_ImpulseResponse1024Mono ui", "block1.Index=10 ui",
                                            "global.@cursor_group=block1"}),
                  stub.calls);
        EXPECT_EQ(KaUIEvent::ShowParameterPane, host.posted.back().first);

        // A preset whose DSP budget forbids the model changes nothing.
        stub.calls.clear();
        host.posted.clear();
        // The load before this one turned the block back into the IR model, so the cabinet is set
        // up again, both in the stub and through the event.
        stub.models["block1"] = "Cab4x12";
        changed["value"] = JxVariant("Cab4x12");
        ir.handleAppEvent({12, changed});
        stub.canSet = -8611;
        ir.loadIntoPreset(2);
        // The permission is asked before anything is written, so a refusal leaves no half-done
        // edit behind.
        EXPECT_TRUE(stub.calls.empty());
        ASSERT_EQ(1u, host.posted.size());
        EXPECT_EQ(KaUIEvent::OperationFailed, host.posted[0].first);
        EXPECT_EQ("The DSP usage of the current preset does not allow IRs to be loaded.",
                  text(host.posted[0].second["text"]).substr(16));
        EXPECT_TRUE(host.posted[0].second["error"].isNull());
        // Only -8611 gets the text about DSP usage, with a null error. Another code gives the
        // general text and passes the code on in "error".
        stub.canSet = -5;
        ir.loadIntoPreset(2);
        EXPECT_EQ("Cannot load IR model.", text(host.posted.back().second["text"]));
        EXPECT_EQ(-5, host.posted.back().second["error"].toInt32());
    }
    b.port.rootWidget()->removeChild(p2, false);
    delete p2;
}

TEST_F(IRList, RenameReachesTheUnitAndARefusalShowsTheNameItKept) {
    select({7});
    EXPECT_TRUE(c->renameEnabled());
    c->rename();
    ASSERT_EQ(7, list->editingIndex());
    // Typing is imitated by writing the new name into the row's own text and then sending the
    // notification that ends an edit. The controller takes the name from the row.
    std::strcpy(list->itemText(7)->text, "Room Mic");
    c->widgetEvent(kXGNotifyItemRenamed, list, list->itemText(7), nullptr);
    b.pump(c.get());
    EXPECT_EQ("Room Mic", b.rig.library.impulseResponse(7).name);
    EXPECT_EQ("Room Mic", rowTexts(list)[7]);

    // The unit now turns the rename down. The row already reads "Refused", so the list has to put
    // the kept name back by itself.
    b.rig.library.refuse(/*IR rename*/ 10, -30, 10);
    std::strcpy(list->itemText(7)->text, "Refused");
    c->widgetEvent(kXGNotifyItemRenamed, list, list->itemText(7), nullptr);
    b.pump(c.get());
    EXPECT_EQ("Room Mic", b.rig.library.impulseResponse(7).name);
    EXPECT_EQ("Room Mic", rowTexts(list)[7]);
}

// A change to a unit that answers late or never: the unit may hold it. The
// slot's row is read again once the unit answers again, not left as the
// program assumed it (the name asked for, or the slot before the clear).
TEST_F(IRList, RowsAChangeLeftUnreadAreReadOnceTheUnitAnswersAgain) {
    constexpr uint64_t kNever = simunit::ServiceEndpoint::kNeverAnswer;
    // Both connections are slowed, so neither the editor's nor the librarian's end can answer
    // early and hide the case.
    const auto answerAfter = [&](uint64_t ms) {
        b.rig.editorEnd.setAnswerDelayMs(ms);
        b.rig.librarianEnd.setAnswerDelayMs(ms);
    };
    // Running the rig and pumping the list take turns, so that an answer arriving in one round can
    // set off a new request in the next.
    const auto settle = [&] {
        for (int i = 0; i < 40; ++i) {
            b.rig.run(1000);
            b.pump(c.get());
        }
    };
    const struct Change {
        const char* name;
        uint64_t delayMs;
        int32_t slot;
        const char* held;   // what the list shows of the unit's slot once changed
        std::function<void()> act;
    } changes[] = {
        {"rename answered late", 6000, 7, "Slow Mic",
         [&] {
             select({7});
             c->rename();
             std::strcpy(list->itemText(7)->text, "Slow Mic");
             c->widgetEvent(kXGNotifyItemRenamed, list, list->itemText(7), nullptr);
         }},
        {"clear never answered", kNever, 9, "<EMPTY>",
         [&] {
             select({9});
             c->clear();
             b.answer(c.get(), McDialog::kResultYes);
         }},
    };
    for (const Change& ch : changes) {
        SCOPED_TRACE(ch.name);
        answerAfter(ch.delayMs);
        ch.act();
        settle();
        // Read straight from the unit, past the delayed answers: it carried the change out even
        // though the program heard of it late or not at all.
        const simunit::LibrarianUnit::ImpulseResponse held = b.rig.library.impulseResponse(uint32_t(ch.slot));
        ASSERT_EQ(ch.held, held.filled ? held.name : std::string("<EMPTY>")) << "the unit took the change";
        answerAfter(0);
        settle();
        // A report of the unit's own: it answers again.
        b.rig.library.clearPresetOnPanel(1, 100);
        settle();
        EXPECT_EQ(ch.held, rowTexts(list)[size_t(ch.slot)]);
    }
}

// A names read the unit fails leaves the list empty; the list asks again when
// it is next shown, not by itself while the unit keeps failing, and one that
// was read is not read again on showing.
TEST_F(IRList, AFailedNamesReadIsAskedAgainWhenTheListIsNextShown) {
    auto reads = std::make_shared<std::atomic<int>>(0);
    // Counts finished reads of the names, whether they succeeded or failed. The counter is shared
    // with the handler because the rig belongs to the fixture and can outlast this function's
    // locals, and it is atomic because events may be raised on another thread.
    b.rig.onEvent = [reads](KaUIEvent code, const JxVariant& v) {
        if (code == KaUIEvent::LibraryJobDone && v["operation"].toInt32() == KaLibrarianWorker::kOpImpulseNames)
            ++*reads;
    };
    const auto namesReads = [&] { return reads->load(); };
    b.host.ready = false;
    b.appEvent(c.get(), KaUIEvent::UnitNotReady);
    b.appEvent(c.get(), KaUIEvent::DeviceClosed, JxVariant(int32_t(0)));
    // Back fresh, the librarian knowing none of the unit's slots.
    b.rig.ui([&] {
        b.rig.lib.disconnectDevice();
        b.rig.settleEvents();
    });
    ASSERT_EQ(0, b.rig.connect());
    b.rig.client.take();
    b.rig.takeEvents();
    b.host.ready = true;
    // Exactly two refusals: the first is spent on the read that UnitReady starts, the second on
    // the first showing of the list. The third read gets through.
    b.rig.library.refuse(/*IR list*/ 13, -30, 2);
    b.appEvent(c.get(), KaUIEvent::UnitReady);
    b.pump(c.get());
    EXPECT_EQ(0, list->itemCount());
    EXPECT_EQ(1, namesReads());
    b.pump(c.get());
    EXPECT_EQ(1, namesReads()) << "asked again by itself";

    // Shown while the unit still fails, then once it answers.
    const struct Step {
        int reads;
        int rows;
    } steps[] = {{2, 0}, {3, 128}, {3, 128}};
    // The first showing reads again and fails (2 reads, no rows), the second succeeds (3 reads,
    // 128 rows), and the third finds the list filled and reads nothing more.
    for (const Step& s : steps) {
        SCOPED_TRACE(s.reads);
        c->viewWillAppear();
        b.pump(c.get());
        EXPECT_EQ(s.reads, namesReads());
        ASSERT_EQ(s.rows, list->itemCount());
    }
    EXPECT_EQ("IR 5", rowTexts(list)[5]);
    select({5});
    EXPECT_TRUE(c->copyEnabled() && c->renameEnabled() && c->exportEnabled());
}

}  // namespace ir_list_test
