// The save-to-library dialog on the bench, with the application's own
// librarian worker and the real librarian over the simulated unit.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "DialogOnBench.h"
#include "app/dialogs/McMessageBox.h"
#include "editor/dialogs/KaSaveToLibraryDialogController.h"
#include "editor/widgets/KaLibrarianListBox.h"
#include "editor/widgets/KaSelector.h"
#include "librarian/KasmoEditorLibrarian.h"
#include "xg/testing/RecordingDrawContext.h"
#include "xg/widgets/XGRadioWidget.h"
#include "xg/widgets/XGTextWidget.h"
#include "xg/window/XGWindowPort.h"

namespace {

using dlgbench::Opened;
using kabench::KaBench;

struct Asked {
    int32_t id;
    int32_t buttons;
    std::string text;
    void* context;
};

constexpr int32_t kYesButton = 6, kNoButton = 7;

class RecordingSave : public KaSaveToLibraryDialogController {
public:
    using KaSaveToLibraryDialogController::KaSaveToLibraryDialogController;
    ~RecordingSave() override {
        for (Asked& a : asked) delete static_cast<JxVariant*>(a.context);
    }
    // The question's button of that control id clicked, or (0) Return
    // pressed on it: the answer its message box gives.
    void press(int32_t control) {
        ASSERT_FALSE(asked.empty());
        Asked a = asked.back();
        const std::vector<int32_t>& offered = McDialog::buttonIds(a.buttons);
        if (control == 0) control = McDialog::enterControl(a.buttons);
        ASSERT_NE(offered.end(), std::find(offered.begin(), offered.end(), control))
            << "the question offers no button " << control;
        asked.pop_back();
        msgBoxCompleted(a.id, McDialog::resultForControl(control, a.buttons), false, a.context);
    }
    std::vector<Asked> asked;
    std::vector<int32_t> ends;

protected:
    void ask(int32_t id, int32_t buttons, const char* text, void* context) override {
        asked.push_back({id, buttons, text ? text : "", context});
    }
    void finish(int32_t result) override { ends.push_back(result); }
};

using Fixture = dlgbench::ReadyUnit;

// Activates a row as a double click or Return on it does.
void activate(Opened<RecordingSave>& dlg, int row) {
    auto* list = dynamic_cast<KaLibrarianListBox*>(dlg.find("plst"));
    ASSERT_NE(nullptr, list);
    list->setItemSelected(true, row, false, false);
    list->onKeyDown(kXGKeyReturn, 0, false);
}

std::string slotName(simunit::BusUnit& unit, int setlist, int slot) {
    return unit.library().setlists().at(setlist).presets.at(slot).name;
}

// The slot's name as the librarian reads it from the unit now.
std::string nameOnUnit(KaBench& bench, int setlist, int slot) {
    kabench::BenchApp& app = bench.app();
    const size_t from = app.events.size();
    app.worker()->getPresetNames(uint32_t(setlist), uint32_t(slot), uint32_t(slot));
    EXPECT_TRUE(bench.settle());
    for (size_t i = from; i < app.events.size(); ++i) {
        const JxUIEvent& e = app.events[i];
        if (kindOf(e) == KaUIEvent::LibraryJobDone && e.value["operation"].toInt32() == 2 && e.value["info"].count() == 1) {
            const JxString* name = e.value["info"].at(0)["name"].asString();
            return name && name->cString() ? name->cString() : "";
        }
    }
    return "<no answer>";
}

// The name the unit stored in a slot by a save of its edit buffer.
std::string storedOnUnit(simunit::BusUnit& unit, int setlist, int slot) {
    const auto stored = unit.editor().storedNames();
    auto it = stored.find({setlist, slot});
    return it == stored.end() ? "<none>" : it->second;
}

// A notification of the librarian as it reaches the application.
void unitNotifies(kabench::BenchApp& app, const char* what, bool onDevice) {
    JxVariant payload;
    payload.makeDictionary();
    payload["onDevice"] = JxVariant(onDevice);
    payload["setlist"] = JxVariant(int32_t(1));
    payload["preset"] = JxVariant(int32_t(7));
    app.notify(JxString(what), payload, 0);
}

TEST(SaveToLibraryDialog, ListsTheOriginSetlistAndSavesThereWithoutAQuestion) {
    Fixture f;
    Opened<RecordingSave> dlg(f.bench.app(), "dlg_savetolibrary.xml");
    ASSERT_TRUE(dlg.loaded);
    ASSERT_TRUE(f.bench.settle());
    auto* list = dynamic_cast<KaLibrarianListBox*>(dlg.find("plst"));
    auto* sets = dynamic_cast<KaSelector*>(dlg.find("sets"));
    auto* name = dynamic_cast<XGTextEditWidget*>(dlg.find("pnam"));
    ASSERT_TRUE(list && sets && name);
    const int32_t setlist = dlg.dialog->currentSetlist(), preset = dlg.dialog->currentPreset();
    ASSERT_GE(setlist, 0);
    ASSERT_GE(preset, 0);
    EXPECT_EQ(setlist, sets->getValue());
    ASSERT_EQ(128, list->itemCount());
    EXPECT_EQ(slotName(f.unit, setlist, 1), list->itemAt(1)->text);
    EXPECT_EQ(preset, list->singleSelectedIndex());
    EXPECT_EQ(preset, list->currentItemIndex());
    f.bench.screenshot("save_to_library");

    // Sixteen characters at most.
    name->setText("A Name Far Too Long For The Unit", false);
    EXPECT_EQ(std::string("A Name Far Too L"), name->getText());
    name->setText("Saved Here", false);
    activate(dlg, preset);
    EXPECT_TRUE(dlg.dialog->asked.empty());
    EXPECT_EQ(std::vector<int32_t>{2}, dlg.dialog->ends);
    ASSERT_TRUE(f.bench.settle());
    EXPECT_EQ("Saved Here", storedOnUnit(f.unit, setlist, preset));
}

// Each setlist's tab shows its name beside its picture, as the librarian's
// tabs do, clear of the picture; the selected tab's notch stays under the tabs.
TEST(SaveToLibraryDialog, SetlistTabsShowTheirNamesBesideTheirPictures) {
    Fixture f;
    Opened<RecordingSave> dlg(f.bench.app(), "dlg_savetolibrary.xml");
    ASSERT_TRUE(dlg.loaded);
    auto* sets = dynamic_cast<KaSelector*>(dlg.find("sets"));
    ASSERT_TRUE(sets && sets->group());
    ASSERT_EQ(2, sets->group()->buttonCount());
    const char* names[] = {"Factory", "User"};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(names[i]);
        XGRadioButtonWidget* tab = sets->group()->buttonAt(i);
        ASSERT_NE(nullptr, tab->getIcon());
        xgtesting::RecordingDrawContext rec;
        tab->draw(&rec);
        std::vector<xgtesting::RecordingDrawContext::Call> texts = rec.callsOf("drawText");
        for (const auto& c : rec.callsOf("drawTextInWidth")) texts.push_back(c);
        ASSERT_EQ(1u, texts.size()) << "the tab's name is not drawn";
        EXPECT_EQ(names[i], texts[0].text);
        // The picture's right edge, drawn at a point or into a box.
        int pictureRight = -1;
        for (const auto& c : rec.callsOf("drawImageAt")) pictureRight = c.rect.left + int(tab->getIcon()->frameWidth());
        for (const auto& c : rec.callsOf("drawImage")) pictureRight = c.rect.right;
        ASSERT_GE(pictureRight, 0) << "no picture drawn";
        EXPECT_GE(texts[0].rect.left, pictureRight) << "the name runs over the picture";
    }
    struct NotchRecorder : xgtesting::RecordingDrawContext {
        int top = 1 << 20;
        void fillPolygon(const XGPoint* p, int n, const XGColor& c) override {
            for (int i = 0; i < n; ++i) top = std::min(top, getOrigin().y + p[i].y);
            RecordingDrawContext::fillPolygon(p, n, c);
        }
    } notch;
    sets->setValue(0, 0, false);
    sets->draw(&notch);
    ASSERT_LT(notch.top, 1 << 20) << "no notch under the selected tab";
    EXPECT_GE(notch.top, sets->group()->getBoundsRelativeTo(sets).bottom) << "the notch rises over the tabs";
}

TEST(SaveToLibraryDialog, AnotherRowIsAskedAboutNoKeepsItYesSavesThere) {
    Fixture f;
    Opened<RecordingSave> dlg(f.bench.app(), "dlg_savetolibrary.xml");
    ASSERT_TRUE(dlg.loaded);
    ASSERT_TRUE(f.bench.settle());
    auto* list = dynamic_cast<KaLibrarianListBox*>(dlg.find("plst"));
    auto* name = dynamic_cast<XGTextEditWidget*>(dlg.find("pnam"));
    const int32_t setlist = dlg.dialog->currentSetlist();
    const int row = dlg.dialog->currentPreset() + 5;
    const std::string before = slotName(f.unit, setlist, row);

    activate(dlg, row);
    ASSERT_EQ(1u, dlg.dialog->asked.size());
    EXPECT_EQ(KaSaveToLibraryDialogController::kQuestionOverwrite, dlg.dialog->asked[0].id);
    EXPECT_EQ(dlgbench::text(f.bench.app().localizedString("savetolib.overQ", "")), dlg.dialog->asked[0].text);
    dlg.dialog->press(kNoButton);
    EXPECT_TRUE(dlg.dialog->ends.empty());
    EXPECT_EQ(row, list->singleSelectedIndex());
    ASSERT_TRUE(f.bench.settle());
    EXPECT_EQ(before, nameOnUnit(f.bench, setlist, row));
    EXPECT_EQ("<none>", storedOnUnit(f.unit, setlist, row));

    // OK asks the same question for the selected row.
    list->setItemSelected(true, row, false, false);
    EXPECT_FALSE(dlg.dialog->canEndWithOK());
    ASSERT_EQ(1u, dlg.dialog->asked.size());
    name->setText("Over There", false);
    dlg.dialog->press(kYesButton);
    EXPECT_EQ(std::vector<int32_t>{2}, dlg.dialog->ends);
    ASSERT_TRUE(f.bench.settle());
    EXPECT_EQ("Over There", storedOnUnit(f.unit, setlist, row));

    // Return on the question answers as its Yes does. (The unit, playing
    // the slot saved into, has ended the dialog meanwhile too.)
    dlg.dialog->ends.clear();
    activate(dlg, row + 1);
    name->setText("By Return", false);
    dlg.dialog->press(0);
    EXPECT_EQ(std::vector<int32_t>{2}, dlg.dialog->ends);
    ASSERT_TRUE(f.bench.settle());
    EXPECT_EQ("By Return", storedOnUnit(f.unit, setlist, row + 1));
}

TEST(SaveToLibraryDialog, OtherSetlistReloadsItsNamesAndKeepsTheRow) {
    Fixture f;
    Opened<RecordingSave> dlg(f.bench.app(), "dlg_savetolibrary.xml");
    ASSERT_TRUE(dlg.loaded);
    ASSERT_TRUE(f.bench.settle());
    auto* list = dynamic_cast<KaLibrarianListBox*>(dlg.find("plst"));
    auto* sets = dynamic_cast<KaSelector*>(dlg.find("sets"));
    const int32_t other = 1 - dlg.dialog->currentSetlist();
    f.unit.library().setPreset(other, 3, "Only There", {});
    sets->setValueNotify(other, true, true);
    ASSERT_TRUE(f.bench.settle());
    ASSERT_EQ(128, list->itemCount());
    EXPECT_STREQ("Only There", list->itemAt(3)->text);
    EXPECT_EQ(-1, list->currentItemIndex());
    EXPECT_EQ(dlg.dialog->currentPreset(), list->singleSelectedIndex());
}

TEST(SaveToLibraryDialog, PresetChangedOnTheUnitClosesTheDialog) {
    Fixture f;
    Opened<RecordingSave> dlg(f.bench.app(), "dlg_savetolibrary.xml");
    ASSERT_TRUE(dlg.loaded);
    ASSERT_TRUE(f.bench.settle());
    EXPECT_TRUE(dlg.dialog->ends.empty());
    // The dialog's own save and a select made by the program keep it open.
    unitNotifies(f.bench.app(), "EditBuffer_DevicePresetChanged", false);
    unitNotifies(f.bench.app(), "EditBuffer_PropChanged", true);
    ASSERT_TRUE(f.bench.settle());
    EXPECT_TRUE(dlg.dialog->ends.empty());
    unitNotifies(f.bench.app(), "EditBuffer_DevicePresetChanged", true);
    ASSERT_TRUE(f.bench.settle());
    EXPECT_EQ(std::vector<int32_t>{2}, dlg.dialog->ends);
    unitNotifies(f.bench.app(), "EditBuffer_PresetSavedToDevice", true);
    ASSERT_TRUE(f.bench.settle());
    EXPECT_EQ((std::vector<int32_t>{2, 2}), dlg.dialog->ends);
}

// The unit leaves, or only its connection ends: the edited preset, its slot
// and the listed names went with it, so the dialog ends rather than offer
// them for the next unit, and a replace question left open saves nothing.
TEST(SaveToLibraryDialog, UnitGoingClosesTheDialog) {
    for (bool unplugged : {true, false}) {
        SCOPED_TRACE(unplugged ? "unplugged" : "connection ended");
        Fixture f;
        Opened<RecordingSave> dlg(f.bench.app(), "dlg_savetolibrary.xml");
        ASSERT_TRUE(dlg.loaded);
        ASSERT_TRUE(f.bench.settle());
        ASSERT_TRUE(dlg.dialog->ends.empty());
        // The replace question is still open as the unit goes.
        const int32_t setlist = dlg.dialog->currentSetlist();
        const int row = dlg.dialog->currentPreset() + 5;
        activate(dlg, row);
        ASSERT_EQ(1u, dlg.dialog->asked.size());
        if (unplugged) {
            dlgbench::unplugAndSettle(f.bench, f.unit);
            f.bench.plug(f.unit);
        } else {
            f.bench.app().notify(JxString("EdLib_Disconnect"), JxVariant(), 0);
        }
        ASSERT_TRUE(f.bench.settle());
        ASSERT_FALSE(dlg.dialog->ends.empty());
        EXPECT_EQ(2, dlg.dialog->ends.front());
        // Its Yes, given once a unit is back, saves nothing to it.
        ASSERT_EQ("<none>", storedOnUnit(f.unit, setlist, row));
        dlg.dialog->press(kYesButton);
        ASSERT_TRUE(f.bench.settle());
        EXPECT_EQ("<none>", storedOnUnit(f.unit, setlist, row));
    }
}

TEST(SaveToLibraryDialog, WithoutAKnownPresetNoSetlistIsAskedForAndNothingSaves) {
    dlgbench::EditorFactories factories;
    KaBench bench;
    ASSERT_TRUE(bench.settle());
    kabench::BenchApp& app = bench.app();
    const size_t before = app.events.size();
    Opened<RecordingSave> dlg(app, "dlg_savetolibrary.xml");
    ASSERT_TRUE(dlg.loaded);
    ASSERT_TRUE(bench.settle());
    EXPECT_EQ(-1, dlg.dialog->currentSetlist());
    EXPECT_EQ(-1, dlg.dialog->currentPreset());
    for (size_t i = before; i < app.events.size(); ++i) {
        const JxUIEvent& e = app.events[i];
        if (kindOf(e) == KaUIEvent::LibraryJobQueued || kindOf(e) == KaUIEvent::LibraryJobDone) { EXPECT_NE(2, e.value["operation"].toInt32()) << "preset names requested"; }
    }
    auto* list = dynamic_cast<KaLibrarianListBox*>(dlg.find("plst"));
    EXPECT_EQ(0, list->itemCount());
    // No row chosen: OK does nothing; a chosen row is asked about, never saved at once.
    EXPECT_FALSE(dlg.dialog->canEndWithOK());
    EXPECT_TRUE(dlg.dialog->asked.empty());
    EXPECT_FALSE(dlg.dialog->saveToSlot(0));
    EXPECT_EQ(1u, dlg.dialog->asked.size());
    EXPECT_TRUE(dlg.dialog->ends.empty());
}

}  // namespace
