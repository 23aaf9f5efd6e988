// The preset class: devices, copies and the assignment slot table.

#include <memory>

#include "KasmoTestPreset.h"
#include "edlib/presets/JxEdLibPresetStatus.h"

namespace {

using KasmoPresetClassTest = KasmoPresetTest;

TEST_F(KasmoPresetClassTest, NewPresetHasItsDeviceAndAnEmptySlotTable) {
    EXPECT_EQ(preset.deviceId(), JxKasmoPreset::kDeviceKasmo);
    EXPECT_EQ(preset.modelDefs(), &defs);
    EXPECT_FALSE(preset.isModified());
    const JxKasmoPreset::AssignSlotTable& slots = preset.assignSlotTable();
    EXPECT_EQ(slots.assignSlotCount, 0u);
    EXPECT_EQ(slots.controllerSlotCount, 0u);
    for (uint32_t i = 0; i < JxKasmoPreset::kAssignSlotCount; ++i) {
        EXPECT_TRUE(slots.assignSlotKeys[i].isEmpty()) << i;
        EXPECT_EQ(slots.controllerSlots[i], -1) << i;
    }
}

TEST_F(KasmoPresetClassTest, OnlyTheTwoUnitsAreSupported) {
    struct Case { int32_t device; bool supported; };
    const Case cases[] = {{0x210007, true}, {0x210008, true}, {0x210006, false},
                          {0x210009, false}, {0x210100, false}, {-1, false}};
    for (const Case& c : cases) EXPECT_EQ(preset.isSupportedDevice(c.device), c.supported) << c.device;
    EXPECT_TRUE(preset.isSupportedDeviceVersion(0));
    EXPECT_TRUE(preset.isSupportedDeviceVersion(0xFFFFFFFFu));

    // The generic reader asks the same question.
    JxVariant payload;
    payload.makeDictionary();
    payload["device"] = JxVariant(uint32_t(0x210100));
    payload["device_version"] = JxVariant(uint32_t(0));
    payload["tone"].makeDictionary();
    EXPECT_EQ(preset.fromVariant(payload, true, false), kPresetUnsupportedDevice);
    payload["device"] = JxVariant(uint32_t(0x210008));
    EXPECT_EQ(preset.fromVariant(payload, true, false), 0);
}

TEST_F(KasmoPresetClassTest, CopiesCarryTheSlotTableAndDefinitions) {
    addBlock("block1", "Amp", 0);
    JxKasmoPreset::AssignSlotTable& slots = preset.assignSlotTable();
    slots.assignSlotCount = 2;
    slots.assignSlotKeys[0] = "dsp0.block1.Gain";
    slots.assignSlotKeys[1] = "dsp0.block1";
    slots.controllerSlotCount = 1;
    slots.controllerSlots[0] = 0;
    preset.setModified(true);

    std::unique_ptr<JxEdLibPresetV5> base(preset.clone());
    auto* copy = dynamic_cast<JxKasmoPreset*>(base.get());
    ASSERT_NE(copy, nullptr);
    JxKasmoPreset assigned(JxKasmoPreset::kDeviceKasmoWireless, 5, nullptr);
    assigned.assign(preset);

    for (const JxKasmoPreset* p : {copy, &assigned}) {
        EXPECT_EQ(p->modelDefs(), &defs);
        EXPECT_FALSE(p->isModified());
        EXPECT_EQ(p->deviceId(), JxKasmoPreset::kDeviceKasmo);
        EXPECT_EQ(p->assignSlotTable().assignSlotCount, 2u);
        EXPECT_EQ(str(p->assignSlotTable().assignSlotKeys[1]), "dsp0.block1");
        EXPECT_EQ(p->assignSlotTable().controllerSlotCount, 1u);
        EXPECT_EQ(p->assignSlotTable().controllerSlots[0], 0);
        EXPECT_EQ(p->assignSlotTable().controllerSlots[1], -1);
        EXPECT_EQ(str(valueAt(*p, 0, "block1", "@model").toString()), "Amp");
        EXPECT_FLOAT_EQ(p->getTotalDspLoad(), 22.5f);
    }

    // Independent of the original.
    slots.assignSlotKeys[1] = "changed";
    preset.setParamValue(0, "block1", "@model", JxVariant("Delay"), false);
    EXPECT_EQ(str(copy->assignSlotTable().assignSlotKeys[1]), "dsp0.block1");
    EXPECT_EQ(str(valueAt(*copy, 0, "block1", "@model").toString()), "Amp");
}

}  // namespace

namespace {

// Every DSP level counts against the unit: ten blocks in the first (input
// and output aside), none in a second, which the unit does not have.
TEST_F(KasmoPresetClassTest, AFileOfMoreBlocksThanTheUnitHoldsIsRefused) {
    const struct {
        uint32_t firstDsp, secondDsp;
        bool fits;
    } rows[] = {{10, 0, true}, {11, 0, false}, {5000, 0, false}, {0, 1, false}, {10, 1, false}, {0, 5000, false}};
    for (const auto& row : rows) {
        JxKasmoPreset source(JxKasmoPreset::kDeviceKasmo, 0, &defs);
        source.setGroupModel(0, "input", "K52_AppDSPFlowInput");
        source.setGroupModel(0, "output", "K52_AppDSPFlowOutput");
        for (uint32_t b = 0; b < row.firstDsp; ++b)
            source.setParamValue(0, JxString::formatted("block%u", b), "@position", JxVariant(b % 10), true);
        for (uint32_t b = 0; b < row.secondDsp; ++b)
            source.setParamValue(1, JxString::formatted("block%u", b), "@position", JxVariant(b % 10), true);
        JxBuffer file;
        ASSERT_EQ(source.writeToBuffer(file), 0);

        JxKasmoPreset read(JxKasmoPreset::kDeviceKasmo, 0, &defs);
        read.setProperty(int32_t(JxEdLibPresetV5::kPropertyMeta), "name", JxVariant("Before"));
        const int32_t status = read.readFromBuffer(file.data(), file.length(), true, false);
        const std::string what = std::to_string(row.firstDsp) + "+" + std::to_string(row.secondDsp);
        if (row.fits) {
            // Blocks without a model: read, and reported as unknown models.
            EXPECT_EQ(status, kPresetUnknownModel) << what;
            continue;
        }
        EXPECT_EQ(status, kPresetTooLarge) << what;
        EXPECT_EQ(read.getProperty(int32_t(JxEdLibPresetV5::kPropertyMeta), "name").toString(), "Before")
            << what << ": nothing changed";
        EXPECT_EQ(read.groupsAt(1).count(), 0u) << what;
        // Its name is still listed: a header read takes no blocks.
        EXPECT_EQ(read.readFromBuffer(file.data(), file.length(), false, true), 0) << what;
    }
}

}  // namespace
