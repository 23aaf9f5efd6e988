/*
 * Runs the editor view on a bench with a simulated unit and checks how its area is enabled, tinted
 * and dropped onto, together with the menu commands that depend on the unit. A test first starts
 * the window and plugs the unit in, then posts events, gives menu commands or drags files. Results
 * are read back from the widgets, from the app's recorded events and from counts of the requests
 * the unit received. Work for the worker or the unit is not finished when its call returns, so the
 * bench is settled before its outcome is checked.
 */
#include "ViewsBench.h"

#include <cstring>
#include <filesystem>
#include <fstream>

#include "librarian/KasmoEditorLibrarian.h"
#include "testsupport/TempFolder.h"
#include "xg/widgets/XGRootWidget.h"

namespace {

using viewsbench::ViewsOnBench;

// Gives null both when there is no editor and when its root widget is not an XGPanelWidget, so a
// test that uses the result unchecked relies on the editor being up.
XGPanelWidget* editorPanel(KaEditorViewController* editor) {
    return editor ? dynamic_cast<XGPanelWidget*>(editor->rootWidget()) : nullptr;
}

bool sameTint(const XGColor& a, const XGColor& b) { return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a; }

void addFile(XGDragData& data, const std::string& path) {
    // The size counts the terminating NUL, so "/a.kap" goes in as 7 bytes. One call adds one item,
    // and calling twice on the same data makes a drag of two files.
    data.add(XGFourCC("XGFI"), path.c_str(), uint32_t(path.size() + 1), 0, 0);
}

TEST_F(ViewsOnBench, EditorAreaTintFollowsTheJobsLengthAndTheUnit) {
    start();
    // Fetched before the unit is plugged in and used to the end, so the test also relies on the
    // editor keeping this panel when a unit arrives.
    XGPanelWidget* panel = editorPanel(editor());
    ASSERT_NE(nullptr, panel);
    // No unit: dimmed and disabled.
    EXPECT_TRUE(sameTint(XGColor{0, 0, 0, 160}, panel->getDisabledColor()));
    EXPECT_FALSE(panel->isEnabled(false));
    plugReady();
    EXPECT_TRUE(panel->isEnabled(false));

    // The same operation 4 gives two tints: with "last" at 1 the disabled area stays clear (alpha
    // 0), with "last" at 9 it is dimmed to alpha 56. Operation 28 carries no range and is dimmed
    // as well.
    struct Case {
        int32_t operation;
        JxVariant extra;
        XGColor tint;
    } cases[] = {
        {4, dict({{"first", JxVariant(int32_t(0))}, {"last", JxVariant(int32_t(1))}}), XGColor{0, 0, 0, 0}},
        {4, dict({{"first", JxVariant(int32_t(0))}, {"last", JxVariant(int32_t(9))}}), XGColor{0, 0, 0, 56}},
        {28, JxVariant(), XGColor{0, 0, 0, 56}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation);
        // A case without extra values holds a null variant, so it starts from an empty dictionary
        // that can take the "operation" key.
        JxVariant queued = c.extra.type() == JxVariant::kDictionary ? c.extra : dict({});
        queued["operation"] = JxVariant(c.operation);
        post(KaUIEvent::LibraryJobQueued, queued);
        // Holds for the clear tint too: a short job blocks input even though nothing looks dimmed.
        EXPECT_FALSE(panel->isEnabled(false));
        EXPECT_TRUE(sameTint(c.tint, panel->getDisabledColor()));
        // The children keep their look under the tint.
        for (int i = 0; i < panel->childCount(); ++i)
            EXPECT_TRUE(panel->childAt(i)->getFlags() & kXGWidgetDrawsEnabled);
        // Ends the job before the next case queues its own, so that case starts from an enabled
        // panel.
        post(KaUIEvent::LibraryJobDone, dict({{"operation", JxVariant(c.operation)}, {"result", JxVariant(int32_t(0))}}));
        EXPECT_TRUE(panel->isEnabled(false));
        for (int i = 0; i < panel->childCount(); ++i)
            EXPECT_FALSE(panel->childAt(i)->getFlags() & kXGWidgetDrawsEnabled);
    }
}

TEST_F(ViewsOnBench, UnitsPresetLoadClosesAnOpenPopupOurOwnDoesNot) {
    start();
    simunit::BusUnit& unit = plugReady();
    XGRootWidget* root = bench->root();
    ASSERT_NE(nullptr, root->openPopupLayer());
    // With "onDevice" false the replacement counts as the program's own. The popup layer must
    // survive it, though the area is still disabled until the matching DidChange arrives.
    post(KaUIEvent::LibrarianNotification, dict({{"what", JxVariant("EditBuffer_PresetContentsWillChange")}, {"onDevice", JxVariant(false)}}));
    EXPECT_NE(nullptr, root->getModalLayer());
    EXPECT_TRUE(editor()->presetChanging());
    EXPECT_FALSE(editorPanel(editor())->isEnabled(false));
    post(KaUIEvent::LibrarianNotification, dict({{"what", JxVariant("EditBuffer_PresetContentsDidChange")}, {"onDevice", JxVariant(false)}}));
    EXPECT_FALSE(editor()->presetChanging());

    // The unit loads a preset from its panel: the popup opened before goes.
    bench->presetChange(unit, 0, 5, "From Panel");
    // The layer may close while the load is still under way, so the bench settles before the flag
    // and the panel are read.
    ASSERT_TRUE(bench->stepUntil([&] { return root->getModalLayer() == nullptr; }, 5000));
    ASSERT_TRUE(bench->settle());
    EXPECT_FALSE(editor()->presetChanging());
    EXPECT_TRUE(editorPanel(editor())->isEnabled(false));
}

// A replacement announced and never finished leaves the area usable once
// the unit is gone or the job failed.
TEST_F(ViewsOnBench, UnfinishedReplacementIsForgottenOnUnitLossAndFailedLoad) {
    start();
    simunit::BusUnit& unit = plugReady();
    const JxVariant willChange =
        dict({{"what", JxVariant("EditBuffer_PresetContentsWillChange")}, {"onDevice", JxVariant(true)}});
    post(KaUIEvent::LibrarianNotification, willChange);
    ASSERT_FALSE(editorPanel(editor())->isEnabled(false));
    // No DidChange follows the announcement; the failed job, with its negative result, is the only
    // thing here that can clear the flag.
    post(KaUIEvent::LibraryJobDone, dict({{"operation", JxVariant(int32_t(26))}, {"result", JxVariant(int32_t(-5))}}));
    EXPECT_FALSE(editor()->presetChanging());
    EXPECT_TRUE(editorPanel(editor())->isEnabled(false));

    // A snapshot announcement raises the same flag as a preset one, and this time losing the unit
    // has to clear it.
    post(KaUIEvent::LibrarianNotification, dict({{"what", JxVariant("EditBuffer_KasmoSnapshotWillChange")}, {"onDevice", JxVariant(true)}}));
    ASSERT_TRUE(editor()->presetChanging());
    bench->unplug(unit);
    ASSERT_TRUE(bench->settle());
    EXPECT_FALSE(editor()->presetChanging());
    // Plugging the same unit in again shows that nothing of the unfinished replacement is carried
    // over.
    bench->plug(unit);
    ASSERT_TRUE(bench->settle());
    ASSERT_TRUE(bench->app().unitReady());
    EXPECT_TRUE(editorPanel(editor())->isEnabled(false));
}

// The Snapshots menu of a unit that has gone names no snapshot of it: the
// items read their numbers alone, greyed and unchecked.
TEST_F(ViewsOnBench, SnapshotItemsOfAGoneUnitShowTheirNumbersAlone) {
    start();
    simunit::BusUnit& unit = plugReady();
    const KaMenuCommand items[] = {KaMenuCommand::Snapshot1, KaMenuCommand::Snapshot2, KaMenuCommand::Snapshot3,
                                   KaMenuCommand::Snapshot4};
    int checked = 0;
    for (int n = 0; n < 4; ++n) {
        SCOPED_TRACE(n);
        const JxMenuItemState s = bench->menuState(items[n]);
        const std::string number = "&" + std::to_string(n + 1) + ": ";
        EXPECT_TRUE(s.enabled);
        // Named while the unit is there.
        EXPECT_EQ(0u, std::string(s.text.cString()).rfind(number, 0));
        // The text begins with the number, as in "&1: ", so being longer than that prefix means a
        // name follows it.
        EXPECT_GT(std::strlen(s.text.cString()), number.size());
        checked += s.checked ? 1 : 0;
    }
    EXPECT_EQ(1, checked);

    bench->unplug(unit);
    ASSERT_TRUE(bench->settle());
    ASSERT_FALSE(bench->app().unitReady());
    for (int n = 0; n < 4; ++n) {
        SCOPED_TRACE(n);
        const JxMenuItemState s = bench->menuState(items[n]);
        // A std::string must not be built from a null pointer. The empty fallback turns a missing
        // text into a failed comparison instead of a crash.
        EXPECT_EQ("&" + std::to_string(n + 1) + ": ", std::string(s.text.cString() ? s.text.cString() : ""));
        EXPECT_FALSE(s.enabled);
        EXPECT_FALSE(s.checked);
    }
}

TEST_F(ViewsOnBench, SavePresetIsDisabledWithoutChangesAndWritesTheUnitsSlot) {
    start();
    simunit::BusUnit& unit = plugReady();
    KasmoEditorLibrarian* librarian = bench->app().librarian();
    ASSERT_FALSE(librarian->getEditBufferURL().isEmpty());
    EXPECT_FALSE(bench->menuState(KaMenuCommand::SavePreset).enabled);
    EXPECT_TRUE(bench->menuState(KaMenuCommand::SavePresetAs).enabled);

    // Sets the flag directly, without an edit, so the command's state is seen to depend on the
    // flag alone.
    librarian->setPresetModified(true);
    ASSERT_TRUE(bench->menuState(KaMenuCommand::SavePreset).enabled);
    // Both services are counted together, so the check holds whichever of them carries the save.
    const size_t before = bench->librarianRequests(unit).size() + bench->editorRequests(unit).size();
    bench->app().handled.clear();
    ASSERT_TRUE(bench->menuCommand(KaMenuCommand::SavePreset));
    ASSERT_TRUE(bench->settle());
    bool saved = false;
    for (const JxUIEvent& e : bench->app().events)
        if (kindOf(e) == KaUIEvent::LibraryJobDone && e.value["operation"].toInt32() == KaLibrarianWorker::kOpSavePreset) {
            saved = true;
            EXPECT_EQ(0, e.value["result"].toInt32());
        }
    EXPECT_TRUE(saved);
    EXPECT_GT(bench->librarianRequests(unit).size() + bench->editorRequests(unit).size(), before);
    EXPECT_FALSE(librarian->isPresetModified());

    // Save Preset As opens the save-to-library dialog.
    bench->app().handled.clear();
    ASSERT_TRUE(bench->menuCommand(KaMenuCommand::SavePresetAs));
    bench->serve();
    bench->serve();
    // The handled list was emptied just before the command, so a SaveToLibrary found here comes
    // from it.
    EXPECT_NE(bench->app().handled.end(), std::find(bench->app().handled.begin(), bench->app().handled.end(), KaUIEvent::SaveToLibrary));
}

TEST_F(ViewsOnBench, DroppedPresetFileAsksAndYesImportsItOntoTheUnit) {
    start();
    simunit::BusUnit& unit = plugReady();
    testsupport::TempFolder folder{"kasmo-drop"};
    const std::string dir = folder.path();
    // A preset file as the program writes it: the unit's first preset exported.
    const std::string preset = dir + "/dropped.kap";
    bench->app().worker()->exportPresets(0, {0}, {JxString(preset.c_str())}, true);
    ASSERT_TRUE(bench->settle());
    ASSERT_TRUE(std::filesystem::exists(preset));
    const std::string ir = dir + "/room.kir";
    // The temporary stream is destroyed at the end of this statement, which closes the file and
    // puts its text on disk before the drag uses it.
    std::ofstream(ir) << R"({"schema": "JxImpulseResponse", "data": {}})";

    // Over the editor area, through the window's root.
    XGWidget* area = bench->find("edvw");
    auto* view = dynamic_cast<KaEditorView*>(area);
    ASSERT_NE(nullptr, view);
    const XGPoint over = kabench::KaBench::centreOf(area);
    // Only a single preset file with effects allowed is accepted, with effect 2. Two files, a file
    // of another kind, or an allowed mask of 0 each give effect 0, no format and no highlight.
    struct Case {
        std::vector<std::string> files;
        uint32_t allowed;
        uint8_t effect;
    } cases[] = {
        {{preset}, 7, 2}, {{preset, preset}, 7, 0}, {{ir}, 7, 0}, {{preset}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.files.size());
        XGDragData data;
        for (const std::string& f : c.files) addFile(data, f);
        const XGDropResult out = bench->dragOver(over, data, c.allowed);
        EXPECT_EQ(c.effect, out.effect);
        EXPECT_EQ(c.effect ? XGFourCC("XGFI") : 0u, out.format);
        EXPECT_EQ(c.effect != 0, view->isHighlighted());
        // Leaving clears the highlight, so the next case cannot pass or fail on what this one left
        // behind.
        bench->dragLeave(data);
        EXPECT_FALSE(view->isHighlighted());
    }
    // An impulse-response file dropped anyway: nothing asked.
    {
        XGDragData data;
        addFile(data, ir);
        // Goes straight to the drop with no drag over before it, so the drop itself has to refuse
        // the file.
        EXPECT_FALSE(bench->drop(over, data, XGFourCC("XGFI"), 2));
        EXPECT_TRUE(bench->questions().empty());
    }

    XGDragData data;
    addFile(data, preset);
    ASSERT_TRUE(bench->drop(over, data, XGFourCC("XGFI"), 2));
    ASSERT_EQ(1u, bench->questions().size());
    EXPECT_EQ(bench->app().localizedString("editor.overQ", "").cString(), bench->questions()[0].text);
    EXPECT_EQ(2, bench->questions()[0].buttonSet);

    // No: nothing is imported.
    const size_t requests = bench->librarianRequests(unit).size();
    ASSERT_TRUE(bench->answer(3));
    ASSERT_TRUE(bench->settle());
    EXPECT_EQ(requests, bench->librarianRequests(unit).size());

    // The first question was used up by the No, so the file is dropped again to raise a new one.
    ASSERT_TRUE(bench->drop(over, data, XGFourCC("XGFI"), 2));
    // Cleared after the drop and before the Yes, so an import job found below was started by this
    // answer.
    bench->app().events.clear();
    ASSERT_TRUE(bench->answer(2));
    ASSERT_TRUE(bench->settle());
    bool imported = false;
    for (const JxUIEvent& e : bench->app().events)
        if (kindOf(e) == KaUIEvent::LibraryJobDone && e.value["operation"].toInt32() == KaLibrarianWorker::kOpImportPresets) {
            imported = true;
            EXPECT_EQ(0, e.value["result"].toInt32());
        }
    EXPECT_TRUE(imported);
    // The count taken before the No still serves as the baseline, because that answer was shown to
    // send no request.
    EXPECT_GT(bench->librarianRequests(unit).size(), requests);
}

}  // namespace
