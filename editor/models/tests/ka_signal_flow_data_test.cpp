// The signal-flow model over presets loaded into the real editor librarian
// from the simulated unit, and its move arithmetic.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "../../../librarian/tests/EditorLibrarianRig.h"
#include "editor/models/KaSignalFlowData.h"

using namespace edlibrig;
using SFObj = KaSignalFlowData::SFObj;

namespace {

// The catalogue over the form catalogue's models: an ordinary amp, a delay
// of display category 5, a looper, a cab (category 9) and the empty block.
const char* const kCatalog = R"({"categories": [
 {"id": 1, "name": "Amp", "color": "C86400", "models": [{"id": "Amp"}, {"id": "Model119"}]},
 {"id": 14, "name": "Delay", "models": [{"id": "Delay"}]},
 {"id": 3, "name": "Looper", "models": [{"id": "Looper"}]},
 {"id": 9, "name": "Cab", "models": [{"id": "Cab"}]},
 {"id": 0, "name": "None", "models": [{"id": "None"}]}]})";

class TestAssignments : public IKaSignalFlowAssignments {
public:
    uint8_t switchForParam(const JxString& group, const char* param) override {
        return std::string(param) == "@enabled" && group == "block1" ? 3 : 0;
    }
};

struct FlowRig : LibrarianRig {
    // Ten blocks of the given models (an empty name leaves the block out) at
    // the given positions (negative: "@position" left unset).
    JxKasmoPreset preset(const std::vector<const char*>& models, const std::vector<int>& positions) {
        JxKasmoPreset p(int32_t(kModel), kFirmware, &defs);
        p.setGroupModel(0, "input", "K52_AppDSPFlowInput");
        p.setGroupModel(0, "output", "K52_AppDSPFlowOutput");
        for (size_t i = 0; i < models.size(); ++i) {
            if (!models[i] || !*models[i]) continue;
            const std::string key = "block" + std::to_string(i);
            p.setGroupModel(0, key.c_str(), models[i]);
            if (std::string(models[i]) == "Looper") p.setParamValue(0, key.c_str(), "@type", JxVariant(4), true);
            if (positions[i] >= 0)
                p.setParamValue(0, key.c_str(), "@position", JxVariant(uint32_t(positions[i])), true);
        }
        p.setProperty(JxVariant(uint32_t(2)), "name", "Flow");
        return p;
    }
    void useCatalog() {
        std::ofstream(resources / "KaModelCatalog.json") << kCatalog;
        ASSERT_EQ(0, catalog.load(JxString(resources.path().c_str())));
        catalog.validateModels(&lib);
        data.setSources(&lib, &lib, &catalog, &assignments);
    }
    // The unit plays the blocks in key order (its form numbers the positions).
    void loadOnUnit(const std::vector<const char*>& models) {
        std::vector<int> positions;
        for (size_t i = 0; i < models.size(); ++i) positions.push_back(int(i));
        JxKasmoPreset p = preset(models, positions);
        model.setEditBuffer(form(p));
        EXPECT_EQ(0, connect());
        useCatalog();
        ui([&] { data.reload(); });
    }
    // A preset file opened offline keeps its positions as written.
    void loadFile(const std::vector<const char*>& models, const std::vector<int>& positions) {
        JxKasmoPreset p = preset(models, positions);
        JxBuffer out;
        ASSERT_EQ(0, p.writeToBuffer(out));
        const std::string path = resources / "flow.kap";
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(out.data()), out.length());
        ASSERT_EQ(0, ui([&] { return lib.loadPreset(JxString(("file://" + path).c_str()), 0); }));
        useCatalog();
        ui([&] { data.reload(); });
    }
    std::vector<std::string> slots() const {
        std::vector<std::string> out;
        for (int i = 0; i < 10; ++i) out.push_back(text(data.slot(i)->key));
        return out;
    }
    KaModelCatalog catalog;
    TestAssignments assignments;
    KaSignalFlowData data{nullptr};
};

std::vector<const char*> tenOf(const char* model) { return std::vector<const char*>(10, model); }

// Every block object sits in exactly one slot and its position is that slot.
void expectOwnedOnce(KaSignalFlowData& d) {
    std::map<const SFObj*, int> seen;
    for (int i = 0; i < 10; ++i) {
        ASSERT_NE(nullptr, d.slot(i));
        EXPECT_EQ(uint32_t(i), d.slot(i)->position) << "slot " << i;
        ++seen[d.slot(i)];
    }
    EXPECT_EQ(10u, seen.size());
}

}  // namespace

TEST(SignalFlowData, ANewModelHoldsTheBlocksInOrderWithoutAChain) {
    KaSignalFlowData d(nullptr);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ("block" + std::to_string(i), text(d.slot(i)->key));
        EXPECT_EQ(uint32_t(i), d.slot(i)->position);
        EXPECT_EQ(2, d.slot(i)->kind);
    }
    EXPECT_EQ(0, d.input()->kind);
    EXPECT_EQ(0xFFFFFFFFu, d.output()->position);
    EXPECT_EQ(nullptr, d.nextInChain(d.slot(3)));
    EXPECT_EQ(nullptr, d.previousInChain(d.input()));
    // No librarian: a reload reads nothing and keeps the layout.
    d.reload();
    expectOwnedOnce(d);
    EXPECT_EQ(d.slot(0), d.nextInChain(d.input()));
}

TEST(SignalFlowData, AReloadSortsTheSlotsByTheUnitsPositions) {
    FlowRig rig;
    rig.loadFile(tenOf("Amp"), {4, 0, 1, 2, 3, 5, 6, 7, 8, 9});
    EXPECT_EQ((std::vector<std::string>{"block1", "block2", "block3", "block4", "block0", "block5", "block6",
                                        "block7", "block8", "block9"}),
              rig.slots());
    expectOwnedOnce(rig.data);
    // The chain follows the slots and wraps at both ends.
    KaSignalFlowData& d = rig.data;
    EXPECT_EQ(d.slot(0), d.nextInChain(d.input()));
    EXPECT_EQ(d.slot(9), d.previousInChain(d.output()));
    EXPECT_EQ(d.input(), d.nextInChain(d.output()));
    EXPECT_EQ(d.output(), d.previousInChain(d.input()));
    EXPECT_EQ(d.find("block0"), d.nextInChain(d.find("block4")));
    EXPECT_EQ(nullptr, d.nextInChain(nullptr));
}

TEST(SignalFlowData, ObjectsReadTheirFactsFromTheLibrarian) {
    FlowRig rig;
    rig.loadOnUnit({"Amp", "Delay", "Looper", "Cab", "Model119", "", "", "", "", ""});
    KaSignalFlowData& d = rig.data;
    SFObj* amp = d.find("block0");
    ASSERT_NE(nullptr, amp->model);
    EXPECT_EQ("Amp", text(amp->model->id));
    EXPECT_TRUE(amp->canBypass);
    EXPECT_TRUE(amp->bypassAssignable);
    EXPECT_FALSE(amp->bypassed);
    // The librarian refuses to clear the amp and accepts the other block.
    EXPECT_FALSE(amp->canClear);
    EXPECT_TRUE(d.find("block4")->canClear);
    EXPECT_TRUE(amp->snapshotBypass);
    EXPECT_EQ(6, amp->categoryIndex());
    EXPECT_EQ(5, d.find("block1")->categoryIndex());
    EXPECT_EQ(3, d.find("block1")->bypassSwitch);
    EXPECT_EQ(-1, d.input()->categoryIndex());

    // A bypass set through the librarian reads back as bypassed.
    ASSERT_EQ(0, rig.ui([&] { return rig.lib.setParamValue(0, "block0", "@enabled", false, 0x80000000u); }));
    rig.ui([&] { d.readObject(amp, false); });
    EXPECT_TRUE(amp->bypassed);

    // The looper (type 4) has no bypass, yet takes a switch.
    SFObj* looper = d.find("block2");
    EXPECT_FALSE(looper->canBypass);
    EXPECT_TRUE(looper->bypassAssignable);

    // A model the unit does not know reads bypassed, whatever "@enabled" says.
    rig.catalog.findModel("Looper")->status = 2;
    rig.ui([&] { d.readObject(looper, true); });
    ASSERT_NE(nullptr, looper->model);
    EXPECT_TRUE(looper->bypassed);
    EXPECT_FALSE(looper->canBypass);
    EXPECT_FALSE(looper->bypassAssignable);

    // The input and output carry their routes, never a bypass or a clear.
    EXPECT_EQ(1, d.input()->route);
    EXPECT_EQ(1, d.output()->route);
    EXPECT_FALSE(d.input()->canClear);
    EXPECT_FALSE(d.output()->bypassed);
    expectOwnedOnce(d);
}

TEST(SignalFlowData, RepeatedOrUnreadablePositionsPlaceEachObjectOnce) {
    struct Case {
        const char* name;
        std::vector<int> positions;
        std::vector<std::string> slots;
    };
    const Case cases[] = {
        {"two at one place", {2, 2, 0, 1, 3, 4, 5, 6, 7, 8},
         {"block2", "block3", "block0", "block4", "block5", "block6", "block7", "block8", "block9", "block1"}},
        {"one unreadable", {-1, 0, 1, 2, 3, 4, 5, 6, 7, 8},
         {"block1", "block2", "block3", "block4", "block5", "block6", "block7", "block8", "block9", "block0"}},
        {"all at zero", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         {"block0", "block1", "block2", "block3", "block4", "block5", "block6", "block7", "block8", "block9"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FlowRig rig;
        rig.loadFile(tenOf("Amp"), c.positions);
        EXPECT_EQ(c.slots, rig.slots());
        expectOwnedOnce(rig.data);
        // Moves keep the model consistent afterwards as well.
        EXPECT_TRUE(rig.data.moveBlock(rig.data.slot(0), 9, false));
        expectOwnedOnce(rig.data);
    }
}

TEST(SignalFlowData, MoveToPositionTable) {
    struct Case {
        int from, target;
        bool before;
        int to;
    };
    const Case cases[] = {
        {2, 5, true, 4}, {2, 5, false, 5}, {5, 2, true, 2}, {5, 2, false, 3},
        {9, 9, false, 9}, {8, 9, false, 9}, {0, 9, true, 8}, {3, 4, true, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + "->" + std::to_string(c.target) + (c.before ? " before" : " after"));
        KaSignalFlowData d(nullptr);
        SFObj* obj = d.slot(c.from);
        ASSERT_TRUE(d.moveToPosition(obj, c.target, c.before));
        EXPECT_EQ(obj, d.slot(c.to));
        expectOwnedOnce(d);
        // The others keep their order.
        std::vector<std::string> rest, expected;
        for (int i = 0; i < 10; ++i) {
            if (i != c.to) rest.push_back(text(d.slot(i)->key));
            if (i != c.from) expected.push_back("block" + std::to_string(i));
        }
        EXPECT_EQ(expected, rest);
    }
}

TEST(SignalFlowData, MovesThatCannotBeMadeChangeNothing) {
    KaSignalFlowData d(nullptr);
    d.rebuildChain();
    EXPECT_FALSE(d.moveBlock(d.input(), 3, true));
    EXPECT_FALSE(d.moveBlock(d.output(), 3, true));
    EXPECT_FALSE(d.moveToPosition(nullptr, 3, true));
    EXPECT_FALSE(d.moveToPosition(d.slot(5), 10, false));  // past the last slot
    EXPECT_FALSE(d.moveToPosition(d.slot(5), -1, true));
    // An object of another model is refused, not written into this one.
    KaSignalFlowData other(nullptr);
    EXPECT_FALSE(d.moveToPosition(other.slot(2), 7, false));
    expectOwnedOnce(d);
    for (int i = 0; i < 10; ++i) EXPECT_EQ("block" + std::to_string(i), text(d.slot(i)->key));
}

TEST(SignalFlowData, ComputeMovesDerivesTheOneLibrarianMove) {
    FlowRig rig;
    rig.loadOnUnit(tenOf("Amp"));
    KaSignalFlowData& real = rig.data;
    JxArray<KaSignalFlowData::MoveOperation> ops;

    // An unchanged preview: one move of the dragged block to its own slot.
    std::unique_ptr<KaSignalFlowData> preview(real.clone());
    preview->rebuildChain();
    ASSERT_TRUE(preview->computeMoves(&real, preview->find("block4"), ops));
    ASSERT_EQ(1u, ops.count());
    EXPECT_EQ("block4", text(ops.at(0).key));
    EXPECT_EQ(4, ops.at(0).slot);
    EXPECT_FALSE(ops.at(0).after);

    // Slot 4 before slot 1: the block lands at 1, before the old occupant.
    ASSERT_TRUE(preview->moveBlock(preview->find("block4"), 1, true));
    ASSERT_TRUE(preview->computeMoves(&real, preview->find("block4"), ops));
    ASSERT_EQ(1u, ops.count());
    EXPECT_EQ(1, ops.at(0).slot);
    EXPECT_FALSE(ops.at(0).after);
    // Slot 1 after slot 6: the displaced block ends up left of it.
    std::unique_ptr<KaSignalFlowData> right(real.clone());
    ASSERT_TRUE(right->moveBlock(right->find("block1"), 6, false));
    ASSERT_TRUE(right->computeMoves(&real, right->find("block1"), ops));
    ASSERT_EQ(1u, ops.count());
    EXPECT_EQ(6, ops.at(0).slot);
    EXPECT_TRUE(ops.at(0).after);
    // The real layout is untouched.
    for (int i = 0; i < 10; ++i) EXPECT_EQ("block" + std::to_string(i), text(real.slot(i)->key));

    // The move replayed through the librarian gives the preview's layout.
    ASSERT_GE(rig.ui([&] {
        return rig.lib.moveBlock(0, ops.at(0).key, JxVariant(uint32_t(ops.at(0).slot)), ops.at(0).after ? 1u : 0u);
    }), 0);
    rig.ui([&] { real.reload(); });
    for (int i = 0; i < 10; ++i) EXPECT_EQ(text(right->slot(i)->key), text(real.slot(i)->key)) << i;

    EXPECT_TRUE(preview->computeMoves(&real, nullptr, ops));
    EXPECT_EQ(0u, ops.count());
    SFObj stray;
    stray.kind = 2;
    stray.position = 12;
    EXPECT_FALSE(preview->computeMoves(&real, &stray, ops));
    EXPECT_EQ(0u, ops.count());
}

TEST(SignalFlowData, CategoriesMapToDisplayIndexes) {
    const std::pair<int32_t, int32_t> table[] = {{10, 2}, {11, 0}, {12, 1}, {13, 3}, {14, 5}, {15, 4},
                                                 {16, -1}, {17, -1}, {0, 6}, {1, 6}, {9, 6}};
    for (auto [id, index] : table) {
        KaModelCatalog::CategoryObj category;
        category.id = id;
        KaModelCatalog::SubcategoryObj sub;
        sub.parent = &category;
        KaModelCatalog::ModelObj m;
        m.owner = &sub;
        SFObj o;
        o.kind = 2;
        o.model = &m;
        EXPECT_EQ(index, o.categoryIndex()) << id;
        EXPECT_EQ(id == 0, o.isEmpty()) << id;
    }
    // Without a model, or a model without an owner: id 0.
    SFObj none;
    none.kind = 2;
    EXPECT_EQ(6, none.categoryIndex());
    EXPECT_TRUE(none.isEmpty());
    KaModelCatalog::ModelObj orphan;
    none.model = &orphan;
    EXPECT_TRUE(none.isEmpty());
    EXPECT_EQ(-1, SFObj{}.categoryIndex());
}
