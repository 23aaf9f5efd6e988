// The assignment model on the real librarian connected to the simulated
// unit: a preset with assignments loaded into the unit and read back, the
// model's writes reaching the unit and coming back as notifications, a
// footswitch moved on the unit's panel, and the switch menu's suffixes.

#include "../../../librarian/tests/EditorLibrarianRig.h"

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "editor/models/KaAssignData.h"
#include "testsupport/TempFolder.h"
#include "xg/widgets/XGPopupMenuWidget.h"

using namespace edlibrig;

namespace {

// A null C string becomes an empty one here, because building a std::string from a null pointer is
// undefined.
std::string textOf(const JxString& s) { return s.cString() ? s.cString() : ""; }

// Feedback is shown as "Repeats", so a test can tell a parameter's id from its display name.
// Bright has a null name and is shown by its id.
const char* const kUnitCatalogue = R"json({"categories": [
  {"id": 2, "name": "Amps", "color": "FF8000", "models": [
    {"id": "Amp", "name": "Brit Amp", "params": [{"Gain": "Gain"}, {"Drive": "Drive"}, {"Bright": null}]}]},
  {"id": 5, "name": "Delay", "color": "00A0FF", "models": [
    {"id": "Delay", "name": "Tape Echo", "params": [{"Time": "Time"}, {"Feedback": "Repeats"}, {"Mix": "Mix"}]}]},
  {"id": 16, "name": "Input", "models": [{"id": "K52_AppDSPFlowInput", "name": "Input"}]},
  {"id": 17, "name": "Output", "models": [{"id": "K52_AppDSPFlowOutput", "name": "Output"}]}
]})json";

// Adds the assignment model to the rig. Every test builds its own bench, so writes made to the
// unit by one test are not seen by the next.
struct UnitBench : LibrarianRig {
    UnitBench() {
        // The unit plays a preset whose amp bypass is on FS2, whose amp gain
        // rides FS2 too (controller 4), the delay time FS3 and its feedback
        // the first pedal; a delay bypass and a mix on index 0 are no assignments.
        JxKasmoPreset p(int32_t(kModel), kFirmware, &defs);
        p.setGroupModel(0, "input", "K52_AppDSPFlowInput");
        p.setGroupModel(0, "output", "K52_AppDSPFlowOutput");
        p.setGroupModel(0, "block0", "Amp");
        p.setParamValue(0, "block0", "@type", JxVariant(uint32_t(1)), true);
        p.setParamValue(0, "block0", "@position", JxVariant(uint32_t(0)), true);
        p.setGroupModel(0, "block1", "Delay");
        p.setParamValue(0, "block1", "@type", JxVariant(uint32_t(5)), true);
        p.setParamValue(0, "block1", "@position", JxVariant(uint32_t(1)), true);
        // Assignments are written with group index -1 and a path as the key: the dsp, the block,
        // then the attribute. Controller keys carry the parameter's name before the attribute, as
        // in "dsp0.block0.Gain.@min".
        p.setParamValue(-1, "footswitch", "dsp0.block0.@fs_index", JxVariant(uint32_t(2)), true);
        p.setParamValue(-1, "footswitch", "dsp0.block0.@fs_ledcolor", JxVariant(uint32_t(0xFF2D00)), true);
        p.setParamValue(-1, "footswitch", "dsp0.block0.@fs_momentary", JxVariant(true), true);
        // Controller numbers run two above the footswitch they stand for: 4 is FS2 and the delay
        // time's 5 is FS3. Controller 1 is the first pedal and has no footswitch number.
        p.setParamValue(-1, "controller", "dsp0.block0.Gain.@controller", JxVariant(uint32_t(4)), true);
        p.setParamValue(-1, "controller", "dsp0.block0.Gain.@min", JxVariant(0.25f), true);
        p.setParamValue(-1, "controller", "dsp0.block0.Gain.@max", JxVariant(0.75f), true);
        p.setParamValue(-1, "controller", "dsp0.block1.Time.@controller", JxVariant(uint32_t(5)), true);
        p.setParamValue(-1, "controller", "dsp0.block1.Feedback.@controller", JxVariant(uint32_t(1)), true);
        // Index 0 means unassigned. These two entries are in the preset all the same, so the model
        // has to leave them out when it reads it.
        p.setParamValue(-1, "footswitch", "dsp0.block1.@fs_index", JxVariant(uint32_t(0)), true);
        p.setParamValue(-1, "controller", "dsp0.block1.Mix.@controller", JxVariant(uint32_t(0)), true);
        p.setProperty(JxVariant(uint32_t(2)), "name", "Assigned");
        // The preset goes into the simulated unit before connect(), so the librarian meets it as
        // the unit's current sound.
        model.setEditBuffer(form(p));
        EXPECT_EQ(0, connect());
        // Drops what connecting has posted, so that applyChanges() later counts a test's own
        // changes.
        client.take();

        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before the catalogue reads it.
        std::ofstream(folder.path() + "/KaModelCatalog.json") << kUnitCatalogue;
        catalog.reset(KaModelCatalog::create(JxString(folder.path().c_str())));
        ui([&] { catalog->validateModels(&lib); });
        // Built last, since it takes both the connected librarian and the validated catalogue.
        ui([&] { data = std::make_unique<KaAssignData>(&lib, &lib, catalog.get()); });
    }
    ~UnitBench() {
        // Releases the model through ui(), as it was made, while the catalogue and the librarian
        // it was given still exist. Left to the members' own destruction, it would go outside
        // ui().
        ui([&] { data.reset(); });
    }

    // What the application does with the librarian's notifications: the
    // assignment groups' changes go through the model, in order.
    int applyChanges() {
        int applied = 0;
        for (auto& post : client.take()) {
            if (post.name != "EditBuffer_ParamChanged") continue;
            const std::string group = text(post.payload["groupID"]);
            const JxString key = post.payload["paramID"].toString();
            KaAssignData::AssignObj* record = nullptr;
            JxString attribute;
            bool handled = false;
            // The lambda writes to locals by reference and the result is read straight after, so
            // this relies on ui() having run it before returning.
            ui([&] {
                if (group == "footswitch")
                    handled = data->applyFootswitchSetting(key, post.payload["value"], &record, &attribute);
                else if (group == "controller")
                    handled = data->applyControllerSetting(key, post.payload["value"], &record, &attribute);
            });
            // Adds 1 for a change the model accepted and 0 otherwise, so the result is not the
            // number of posts seen.
            applied += handled;
        }
        return applied;
    }
    // Whether the unit's footswitch (1-based) holds the bypass of a flow slot.
    bool unitSwitchHoldsBypass(uint32_t number, uint32_t slot) {
        // Slots count one above the block's number in this preset: block0 is slot 1 and block1 is
        // slot 2.
        for (const auto& item : model.footswitch(number).items)
            if (item.kind == 1 && item.slot == slot) return true;
        return false;
    }
    // Writes each record as kind:block.param@index, for example "1:block0.Gain@4". Kind 0 is a
    // bypass on a footswitch and kind 1 a parameter on a controller. The order is the model's own.
    std::vector<std::string> listed() {
        std::vector<std::string> out;
        for (uint32_t i = 0; i < data->list().count(); ++i) {
            const auto* r = data->list().at(i);
            out.push_back(std::to_string(r->kind) + ":" + textOf(r->block) + "." + textOf(r->param) + "@" +
                          std::to_string(r->index));
        }
        return out;
    }

    // Members are destroyed in reverse order, so the folder, declared first, outlasts the
    // catalogue and the model.
    testsupport::TempFolder folder;
    std::unique_ptr<KaModelCatalog> catalog;
    std::unique_ptr<KaAssignData> data;
};

TEST(KaAssignDataOnTheUnit, ReadsTheUnitsPreset) {
    UnitBench bench;
    // The order counts here: Feedback is expected before Time although the preset was given Time
    // first. The two entries on index 0 are missing, which leaves four.
    const std::vector<std::string> want = {"0:block0.@enabled@2", "1:block0.Gain@4", "1:block1.Feedback@1",
                                           "1:block1.Time@5"};
    EXPECT_EQ(bench.listed(), want);
    // For kind 0 the parameter's name plays no part, as a block has one bypass. Other tests pass
    // an empty string for the same lookup.
    const KaAssignData::AssignObj* bypass = bench.data->find(0, "block0", "anything");
    const KaAssignData::AssignObj* gain = bench.data->find(1, "block0", "Gain");
    const KaAssignData::AssignObj* feedback = bench.data->find(1, "block1", "Feedback");
    ASSERT_TRUE(bypass && gain && feedback);
    EXPECT_EQ(bypass->ledColor, 0xFF2D00u);
    EXPECT_TRUE(bypass->momentary);
    // The kind decides how an index is read: the gain's controller 4 and the bypass's index 2 both
    // give footswitch 2.
    EXPECT_EQ(gain->switchNumber(), 2);
    EXPECT_EQ(bypass->switchNumber(), 2);
    EXPECT_EQ(feedback->switchNumber(), 0);
    EXPECT_FLOAT_EQ(variantToFloat(gain->min, -1), 0.25f);
    EXPECT_FLOAT_EQ(variantToFloat(gain->max, -1), 0.75f);
    EXPECT_EQ(textOf(gain->modelName()), "Brit Amp");
    EXPECT_EQ(textOf(feedback->paramName()), "Repeats");
    EXPECT_EQ(textOf(feedback->switchName(true)), "EXP1");
    EXPECT_EQ(textOf(gain->switchName(false)), "Footswitch 2");

    JxArray<const KaAssignData::AssignObj*> onFs2(8);
    // The search appends to the array, so the two calls add up: one bypass on index 2 and one
    // parameter on controller 4, both of them FS2.
    bench.data->findBySwitch(0, 2, onFs2);
    bench.data->findBySwitch(1, 4, onFs2);
    EXPECT_EQ(onFs2.count(), 2u);
    JxArray<const KaAssignData::AssignObj*> ofDelay(8);
    // An empty parameter matches whatever is assigned in the block, here Feedback and Time. Mix,
    // on index 0, is not counted.
    bench.data->findByParam("block1", "", ofDelay);
    EXPECT_EQ(ofDelay.count(), 2u);
    // Needed because the next search would otherwise add Time to the two records already there.
    ofDelay.removeAll();
    bench.data->findByParam("block1", "Time", ofDelay);
    ASSERT_EQ(ofDelay.count(), 1u);
    EXPECT_EQ(textOf(ofDelay.at(0)->param), "Time");

    // Input and output never; the amp's bypass and parameters can be assigned.
    bench.ui([&] {
        EXPECT_FALSE(bench.data->isAssignable("input", "@input"));
        EXPECT_FALSE(bench.data->isAssignable("output", "@output"));
        EXPECT_TRUE(bench.data->isAssignable("block0", "@enabled"));
        JxArray<KaParamAssignInfo> params;
        bench.data->assignableParams(bench.catalog->findModel("Amp"), "block0", params);
        // The bypass comes first, then the three parameters of the catalogue's Amp: 1 + 3 = 4. A
        // failed ASSERT here leaves only the lambda, which still keeps at() from reading past the
        // end.
        ASSERT_EQ(params.count(), 4u);
        EXPECT_EQ(textOf(params.at(0).paramId), "@enabled");
        EXPECT_EQ(textOf(params.at(3).displayName), "Bright");
    });
}

TEST(KaAssignDataOnTheUnit, RefusalsAskNobody) {
    UnitBench bench;
    // Connecting has already sent requests, so the test compares with this count and not with
    // zero.
    const size_t before = bench.editorEnd.requests().size();
    bench.ui([&] {
        // Index 0 is refused with -4 for both kinds, while a null record gives -5.
        EXPECT_EQ(bench.data->assign(0, 0, "block1", "", false), -4);
        EXPECT_EQ(bench.data->assign(1, 0, "block1", "Mix", true), -4);
        EXPECT_EQ(bench.data->reassign(nullptr, 3, false), -5);
        EXPECT_EQ(bench.data->unassign(nullptr, false), -5);
    });
    EXPECT_EQ(bench.editorEnd.requests().size(), before);
    EXPECT_TRUE(bench.client.take().empty());
}

TEST(KaAssignDataOnTheUnit, WritesReachTheUnitAndComeBackThroughTheModel) {
    UnitBench bench;
    // Assign the delay's bypass to FS5: the list changes only with the notification.
    int32_t status = -1;
    // The status starts at -1, so the check below would also fail if the lambda never ran.
    bench.ui([&] { status = bench.data->assign(0, 5, "block1", "", false); });
    ASSERT_GE(status, 0);
    // The unit already holds the assignment at this point, but the model's list waits for
    // applyChanges().
    EXPECT_EQ(bench.data->find(0, "block1", ""), nullptr);
    EXPECT_TRUE(bench.unitSwitchHoldsBypass(5, 2));
    EXPECT_GE(bench.applyChanges(), 1);
    const KaAssignData::AssignObj* delay = bench.data->find(0, "block1", "");
    ASSERT_NE(delay, nullptr);
    EXPECT_EQ(delay->index, 5);

    // Move the amp's bypass from FS2 to FS6, then take the gain off its controller.
    KaAssignData::AssignObj* amp = bench.data->find(0, "block0", "");
    bench.ui([&] { status = bench.data->reassign(amp, 6, false); });
    ASSERT_GE(status, 0);
    bench.applyChanges();
    EXPECT_EQ(amp->index, 6);
    EXPECT_TRUE(bench.unitSwitchHoldsBypass(6, 1));
    // A move must also free the old switch, or the bypass would sit on both FS2 and FS6.
    EXPECT_FALSE(bench.unitSwitchHoldsBypass(2, 1));

    KaAssignData::AssignObj* gain = bench.data->find(1, "block0", "Gain");
    bench.ui([&] { status = bench.data->unassign(gain, false); });
    ASSERT_GE(status, 0);
    bench.applyChanges();
    EXPECT_EQ(bench.data->find(1, "block0", "Gain"), nullptr);
    // The list has dropped the record, but the model keeps it alive, so a caller still holding the
    // pointer can read what was removed.
    EXPECT_EQ(bench.data->lastRemoved(1), gain);   // still readable
    EXPECT_EQ(textOf(gain->param), "Gain");
    EXPECT_EQ(bench.model.controller(1, true, 0).controller, 0u);

    // Clearing the first pedal removes the feedback's assignment on the unit.
    bench.ui([&] { status = bench.data->unassignSwitches(14, 1); });
    EXPECT_EQ(status, 0);
    bench.applyChanges();
    EXPECT_EQ(bench.data->find(1, "block1", "Feedback"), nullptr);
    // The model and a fresh read of the preset agree (the order aside).
    auto kept = bench.listed();
    bench.ui([&] { bench.data->reload(); });
    auto fresh = bench.listed();
    std::sort(kept.begin(), kept.end());
    std::sort(fresh.begin(), fresh.end());
    EXPECT_EQ(fresh, kept);
}

TEST(KaAssignDataOnTheUnit, APanelMoveOnTheUnitReachesTheModel) {
    UnitBench bench;
    bench.run(100);
    // Empties the queue, so the change counted below comes from the panel move.
    bench.client.take();
    // The delay (flow slot 2) put on FS7 on the unit's panel.
    bench.ui([&] {
        bench.acts.moveBypass(2, 0, 7);
        bench.settleEvents();
    });
    EXPECT_GE(bench.applyChanges(), 1);
    const KaAssignData::AssignObj* delay = bench.data->find(0, "block1", "");
    ASSERT_NE(delay, nullptr);
    // The delay's bypass had no record before, so a notification alone is enough to create one.
    EXPECT_EQ(delay->index, 7);
}

TEST(KaAssignDataOnTheUnit, SwitchMenuSuffixes) {
    UnitBench bench;
    XGFont font("", 0, 0);
    XGColor text{255, 255, 255, 255}, back{0, 0, 0, 255};
    XGPopupMenuWidget menu(XGPopupMenuWidget::MENUPARAMS{1, 100, 400, 20, 3, font, 12, text, back, text, back});
    bench.ui([&] { KaAssignData::buildSwitchMenu(bench.data.get(), &menu, "block1", "@enabled"); });
    std::vector<std::string> items;
    for (int i = 0; i < menu.itemCount(); ++i) items.push_back(menu.itemAt(i)->text);
    // Compares whole strings, so finding "Footswitch 4" also shows that an unassigned switch gets
    // no suffix.
    auto has = [&](const std::string& s) { return std::find(items.begin(), items.end(), s) != items.end(); };
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(items[0], "None");
    // "None" carries the check mark because the delay's bypass, the target of this menu, is on
    // index 0.
    EXPECT_TRUE(menu.itemAt(0)->flags & XGPopupMenuWidget::kItemChecked);
    // Two assignments share FS2, the amp's bypass and its gain, so the suffix gives a count. A
    // switch with a single assignment shows the model and parameter by their display names.
    EXPECT_TRUE(has("Footswitch 2 [Multiple (2)]"));
    EXPECT_TRUE(has("Footswitch 3 [Tape Echo:Time]"));
    EXPECT_TRUE(has("EXP Pedal 1 [Tape Echo:Repeats]"));
    EXPECT_TRUE(has("Footswitch 4"));
    KaAssignData::clearSwitchMenu(&menu);
}

}  // namespace
