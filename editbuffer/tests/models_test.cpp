#include "EditBufferRig.h"
#include "servicemaps/KasmoBlockMaps.h"

#include <fstream>
#include <iterator>

namespace {

const char* const kLoadModels = R"([
 {"symbolicID": "Unused9", "category": 15, "load": 5.0, "params": [
   {"symbolicID": "@enabled", "valueType": 2, "default": true}]},
 {"symbolicID": "Unused10", "category": 5, "load": 45.0, "params": [
   {"symbolicID": "@enabled", "valueType": 2, "default": true}]},
 {"symbolicID": "Unused11", "category": 5, "load": 30.0, "params": [
   {"symbolicID": "@enabled", "valueType": 2, "default": true}]},
 {"symbolicID": "Unused12", "category": 5, "load": 30.01, "params": [
   {"symbolicID": "@enabled", "valueType": 2, "default": true}]}
])";

// block0 amp, block1 delay, block2 a load of 45, block3 a flex, block4 a
// looper (type 4, load 5), block8 empty: DSP load 60.
struct ModelsRig : EditBufferRig {
    ModelsRig() : EditBufferRig(false) {
        EXPECT_TRUE(owner.defs.load(JxBuffer(kLoadModels, uint32_t(strlen(kLoadModels))), false));
        JxKasmoPreset p(0x210007, 0x301, &owner.defs);
        buildPreset(p, {{"block0", "Amp", 0, 1}, {"block1", "Delay", 1, 5}, {"block2", "Unused10", 2, 5},
                        {"block3", "Model472", 3, 1}, {"block4", "Unused9", 4, 4}},
                    "Models");
        unitPreset(form(p));
        // The unit's own load and block type for each model, as the definitions give them.
        for (const char* m : {"Amp", "Delay", "Model472", "Model41", "Unused9", "Unused10", "Unused11", "Unused12"}) {
            const int32_t index = owner.symbols.findModelIndex(m);
            const auto* def = owner.defs.findModel(m);
            if (index < 0 || def == nullptr) continue;
            model.setModelLoad(uint32_t(index), uint32_t(p.getModelDspLoad(m) * 100.0f + 0.5f));
            const int32_t type = presetBlockTypeForCategory(def->getProperty("category").toInt32(),
                                                            def->findParam("@trails") != nullptr);
            model.setModelType(uint32_t(index), uint32_t(blockTypeForCategory(type, m)));
        }
        attachNow();
        owner.take();
    }
    // The unit's DSP load (op 23) against the preset's own total.
    void expectLoadAgrees(const char* where) {
        const float unit = runSimulated([&] { return context.getDspLoad(); });
        context.lockModel();
        const float total = context.preset().getTotalDspLoad();
        context.unlockModel();
        EXPECT_NEAR(total, unit, 0.011f) << where;
    }
    int32_t set(const char* block, const char* model, bool checkOnly) {
        return runSimulated([&] { return context.setBlockModel(block, model, checkOnly); });
    }
    // The unit's model in the block's slot matches the preset's.
    // The unit's preset (op 22) holds the block the context's does, in its slot.
    void expectUnitMatches(const char* block, int slot) {
        const std::string m = text(value(0, block, "@model"));
        EXPECT_EQ(m, text(unitValue(block, "@model"))) << block;
        EXPECT_EQ(!m.empty(), model.block(slot).present) << block;
        if (!m.empty()) {
            const JxVariant type = unitValue(block, "@type");
            EXPECT_TRUE(type.isInteger()) << block;
            EXPECT_EQ(value(0, block, "@type").toInt32(), type.toInt32()) << block;
        }
    }
};

TEST(EditBufferModels, ChecksInBothModes) {
    struct Case {
        const char* block;
        const char* model;
        int32_t expected;
    };
    const Case cases[] = {
        {"input", "Amp", -4},         {"output", "Amp", -4},      {"block0", "Amp", 0},
        {"block3", "Unused9", -2},    {"block3", "NoSuch", -4},   {"block3", "SymbolOnly", -4},
        {"block8", "", -3},           {"block12", "Delay", -4},
    };
    ModelsRig rig;
    const size_t before = rig.editorEnd.requests().size();
    for (const auto& c : cases)
        for (bool checkOnly : {true, false})
            EXPECT_EQ(c.expected, rig.set(c.block, c.model, checkOnly)) << c.block << " " << c.model << " " << checkOnly;
    EXPECT_EQ(before, rig.editorEnd.requests().size());
    EXPECT_TRUE(rig.owner.named("EditBuffer_ParamChanged").empty());
}

TEST(EditBufferModels, DspBudgetInCheckOnlyMode) {
    ModelsRig rig;
    EXPECT_EQ(0, rig.set("block3", "Unused11", true));        // exactly 90.0
    EXPECT_EQ(-8611, rig.set("block3", "Unused12", true));    // 90.01
    EXPECT_EQ(-8611, rig.context.lastResult());
    EXPECT_EQ(0u, rig.requests(40));
    // The change itself is not checked again.
    ASSERT_EQ(0, rig.set("block3", "Unused12", false));
    EXPECT_EQ(1u, rig.requests(40));
    EXPECT_EQ("Unused12", text(rig.value(0, "block3", "@model")));
    rig.expectUnitMatches("block3", 4);
    rig.context.lockModel();
    EXPECT_NEAR(90.01f, rig.context.preset().getTotalDspLoad(), 0.001f);
    rig.context.unlockModel();
    const auto posts = rig.owner.named("EditBuffer_ParamChanged");
    ASSERT_FALSE(posts.empty());
    EXPECT_EQ("Unused12", text(posts.back().payload["value"]));
}

TEST(EditBufferModels, InsertChangeAndRemoveReachTheUnit) {
    ModelsRig rig;
    // The looper replaced by another model frees the type-4 place.
    rig.expectLoadAgrees("at the start");
    ASSERT_EQ(0, rig.set("block4", "Delay", false));
    rig.expectUnitMatches("block4", 5);
    rig.expectLoadAgrees("after a change");
    EXPECT_EQ(0u, rig.context.resourceUsage().type4Blocks);
    ASSERT_EQ(0, rig.set("block3", "Unused9", false));
    rig.expectUnitMatches("block3", 4);
    EXPECT_EQ(1u, rig.context.resourceUsage().type4Blocks);

    EXPECT_EQ(0, rig.set("block1", "", true));
    EXPECT_EQ(0u, rig.requests(28));
    ASSERT_EQ(0, rig.set("block1", "", false));
    EXPECT_EQ(1u, rig.requests(28));
    EXPECT_EQ("", text(rig.value(0, "block1", "@model")));
    rig.expectUnitMatches("block1", 2);
    rig.expectLoadAgrees("after a removal");
    // The emptied slot takes a model whose category is not the block's own
    // numbering: the unit is sent the block type the preset holds.
    ASSERT_EQ(0, rig.set("block1", "Looper", false));
    rig.expectUnitMatches("block1", 2);

    // A refused change is reported and the preset read back from the unit.
    rig.model.failNext();
    EXPECT_EQ(0, rig.set("block0", "Model41", false));
    settle();
    const auto failed = rig.owner.named("EditBuffer_UnitEditFailed");
    ASSERT_EQ(1u, failed.size());
    EXPECT_EQ("block0", text(failed[0].payload["groupID"]));
    EXPECT_EQ("@model", text(failed[0].payload["paramID"]));
    EXPECT_LT(failed[0].payload["result"].toInt32(), 0);
    EXPECT_EQ("Amp", text(rig.value(0, "block0", "@model")));
    rig.expectUnitMatches("block0", 1);
}

// Without a unit every accepted change is made to the preset alone, and
// announced as the change made with a unit is.
TEST(EditBufferModels, OfflineChangesAreAppliedLocally) {
    ModelsRig rig;
    KasmoEditBufferContext offline(&rig.owner, "OFFLINE", 0x210007, "/nonexistent/default.cvx");
    offline.lockModel();
    buildPreset(offline.preset(), {{"block0", "Amp", 0, 1}, {"block1", "Delay", 1, 5}, {"block2", "Unused10", 2, 5}},
                "Offline");
    offline.unlockModel();
    offline.recountResourceUsage();
    auto raw = [&](const char* block, const char* key) {
        offline.lockModel();
        JxVariant v;
        offline.preset().getParamValue(0, block, key, v);
        offline.unlockModel();
        return v;
    };
    auto value = [&](const char* block, const char* key) { return text(raw(block, key)); };
    const size_t sent = rig.editorEnd.requests().size();
    rig.owner.take();
    EXPECT_EQ(-4, offline.setBlockModel("block7", "Delay", false));        // no such block
    EXPECT_EQ(-8611, offline.setBlockModel("block0", "Unused10", true));   // 10 + 45 + 45 > 90
    EXPECT_EQ("Amp", value("block0", "@model"));

    EXPECT_EQ(0, offline.setBlockModel("block1", "Model472", false));
    EXPECT_EQ("Model472", value("block1", "@model"));
    auto posts = rig.owner.named("EditBuffer_ParamChanged");
    ASSERT_EQ(1u, posts.size());
    EXPECT_EQ("@model", text(posts[0].payload["paramID"]));
    EXPECT_EQ("Model472", text(posts[0].payload["value"]));
    EXPECT_EQ(0, offline.setBlockModel("block2", "", false));
    EXPECT_EQ("", value("block2", "@model"));
    EXPECT_EQ(2u, rig.owner.named("EditBuffer_ParamChanged").size());
    EXPECT_EQ(sent, rig.editorEnd.requests().size());

    // The same change made with the unit gives the same block type.
    ASSERT_EQ(0, rig.set("block1", "Model472", false));
    ASSERT_TRUE(raw("block1", "@type").isInteger());
    EXPECT_EQ(rig.value(0, "block1", "@type").toInt32(), raw("block1", "@type").toInt32());
}

// Every model the browser offers is placed in a block of the unit, one the
// unit's form gives back as the same block, one the clipboard can carry; the
// fixed input and output are never placed in a block slot.
TEST(EditBufferModels, TheShippedCatalogueIsPlacedAsTheUnitReadsItBack) {
    std::ifstream file(std::string(KASMO_SOURCE_DIR) + "/res/KasmoModelDefs.bin", std::ios::binary);
    const std::string bytes(std::istreambuf_iterator<char>(file), {});
    JxEdLibModelDefs defs;
    ASSERT_TRUE(defs.load(JxBuffer(bytes.data(), uint32_t(bytes.size())), true));
    int offered = 0;
    for (uint32_t i = 0; i < defs.modelCount(); ++i) {
        auto* def = defs.modelAt(i);
        const JxString id = def->getProperty("symbolicID").toString();
        const int32_t browser = def->getProperty("browserCategory").toInt32();
        if (def->getProperty("browserCategory").isNull()) continue;
        const int32_t type = presetBlockTypeForCategory(def->getProperty("category").toInt32(),
                                                        def->findParam("@trails") != nullptr);
        if (def->getProperty("browserHidden").toBool()) {
            EXPECT_EQ(-1, type) << id.cString();
            continue;
        }
        ++offered;
        ASSERT_GE(type, 0) << id.cString() << " in browser category " << browser;
        EXPECT_EQ(type, blockCategoryForType(uint32_t(blockTypeForCategory(type, id)))) << id.cString();
        EXPECT_NE(0u, KasmoEditBufferContext::clipboardKindForCategory(def->getProperty("category").toInt32()))
            << id.cString();
        // Impulse responses play from the unit's slots; the typed block is the pitch block.
        const bool impulse = browser == 12 && def->getProperty("browserSubcategory").toInt32() == 4;
        if (impulse || browser == 6) {
            EXPECT_EQ(impulse ? 3 : 4, type) << id.cString();
        }
    }
    EXPECT_GT(offered, 0);
}

}  // namespace
