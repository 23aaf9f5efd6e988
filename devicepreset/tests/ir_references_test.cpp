// Impulse-response blocks against the unit's list: the uuid wins over the
// number, and only a real answer that an impulse response is gone removes a
// reference.

#include "KasmoTestPreset.h"
#include "servicemaps/testing/FakeKasmoLibrarianService.h"

namespace {

using Op = FakeKasmoLibrarianService::Op;

class IrReferencesTest : public KasmoPresetTest {
protected:
    void SetUp() override {
        KasmoPresetTest::SetUp();
        unit.setImpulseResponse(1, "Room", "uuid-room");
        unit.setImpulseResponse(2, "Cab A", "uuid-a");
        unit.setImpulseResponse(4, "Cab B", "uuid-b");

        irBlock("block0", "VQ2_ImpulseResponse2048Mono", 0, 3, "uuid-a");     // stands
        irBlock("block1", "VQ2_ImpulseResponse2048Mono", 1, 3, "uuid-b");     // moved to 5
        irBlock("block2", "VQ2_ImpulseResponse1024Stereo", 2, 7, "uuid-gone"); // gone
        irBlock("block3", "VQ2_ImpulseResponse2048Mono", 3, 2, nullptr);      // learns its uuid
        irBlock("block4", "VQ2_ImpulseResponse2048Mono", 4, 0, nullptr);      // none
        irBlock("block5", "Cab", 5, 3, "uuid-gone");                          // not an IR block
        preset.setModified(false);
    }
    void irBlock(const char* block, const char* model, uint32_t position, int32_t index,
                 const char* uuid) {
        addBlock(block, model, position, 3);
        set(0, block, "Index", JxVariant(index));
        if (uuid) set(0, block, "@uuid", JxVariant(uuid));
        preset.setModified(false);
    }
    // The report element of a block, null when not listed there.
    static JxVariant element(const JxVariant& report, const char* list, const char* block) {
        const JxVariant& items = report[list];
        for (uint32_t i = 0; i < items.count(); ++i)
            if (items.at(i)["block"].toString() == block) return items.at(i);
        return JxVariant();
    }
    void expectUntouched() {
        EXPECT_FALSE(preset.isModified());
        EXPECT_EQ(str(valueAt(preset, 0, "block2", "@uuid").toString()), "uuid-gone");
        EXPECT_EQ(valueAt(preset, 0, "block1", "Index").toInt32(), 3);
        EXPECT_FALSE(has(preset, 0, "block3", "@uuid"));
    }

    FakeKasmoLibrarianService unit;
};

TEST_F(IrReferencesTest, UuidWinsOverNumber) {
    JxVariant report;
    ASSERT_EQ(preset.resolveIrReferences(unit, report), 0);
    ASSERT_EQ(report["resolved"].count(), 4u);
    ASSERT_EQ(report["unresolved"].count(), 1u);
    EXPECT_TRUE(element(report, "resolved", "block5").isNull());
    EXPECT_TRUE(element(report, "unresolved", "block5").isNull());

    // Standing reference: unchanged, named by the unit.
    JxVariant e = element(report, "resolved", "block0");
    EXPECT_EQ(str(e["uuid"].toString()), "uuid-a");
    EXPECT_EQ(e["index"].toInt32(), 3);
    EXPECT_EQ(str(e["name"].toString()), "Cab A");
    EXPECT_EQ(e["position"].toUInt32(), 0u);
    EXPECT_EQ(e["path"].type(), JxVariant::kInt32);
    EXPECT_EQ(e["dsp"].type(), JxVariant::kInt32);
    EXPECT_EQ(e["dsp"].toInt32(), 0);

    // Moved on the unit: the number follows the uuid.
    e = element(report, "resolved", "block1");
    EXPECT_EQ(e["index"].type(), JxVariant::kInt32);
    EXPECT_EQ(e["index"].toInt32(), 5);
    EXPECT_EQ(valueAt(preset, 0, "block1", "Index").toInt32(), 5);
    EXPECT_EQ(str(valueAt(preset, 0, "block1", "@uuid").toString()), "uuid-b");

    // Gone from the unit: the reference goes, reported with its old uuid.
    e = element(report, "unresolved", "block2");
    EXPECT_EQ(str(e["uuid"].toString()), "uuid-gone");
    EXPECT_EQ(e["index"].toInt32(), 7);
    EXPECT_TRUE(e["name"].isNull());   // slot 7 is empty on the unit
    EXPECT_FALSE(has(preset, 0, "block2", "@uuid"));
    EXPECT_EQ(valueAt(preset, 0, "block2", "Index").toInt32(), 7);

    // Only a number: learns the uuid stored there; number 0 learns nothing.
    e = element(report, "resolved", "block3");
    EXPECT_TRUE(e["uuid"].isNull());
    EXPECT_EQ(str(valueAt(preset, 0, "block3", "@uuid").toString()), "uuid-room");
    e = element(report, "resolved", "block4");
    EXPECT_FALSE(e.isNull());
    EXPECT_EQ(e["index"].toInt32(), 0);
    EXPECT_FALSE(has(preset, 0, "block4", "@uuid"));

    // The cabinet is left alone.
    EXPECT_EQ(str(valueAt(preset, 0, "block5", "@uuid").toString()), "uuid-gone");
    EXPECT_TRUE(preset.isModified());

    // A second run finds everything in order; block2 now stands on its number alone.
    preset.setModified(false);
    ASSERT_EQ(preset.resolveIrReferences(unit, report), 0);
    EXPECT_EQ(report["resolved"].count(), 5u);
    EXPECT_EQ(report["unresolved"].count(), 0u);
    EXPECT_FALSE(preset.isModified());
}

// A unit that cannot answer says nothing about its impulse responses: the
// preset keeps every reference and stays unmodified, whichever question failed.
TEST_F(IrReferencesTest, UnitThatCannotAnswerChangesNothing) {
    // Each failure comes after answers that would already change block1 and block2.
    struct Case { const char* what; Op op; uint32_t answered; int32_t status; };
    const Case cases[] = {
        {"connection lost", Op::GetImpulseResponseUuid, 3, IKasmoLibrarianService::kNotHandshaken},
        {"uuid look-up timed out", Op::GetImpulseResponseUuid, 3, IKasmoLibrarianService::kTimedOut},
        {"search timed out", Op::FindImpulseResponseByUuid, 1, IKasmoLibrarianService::kTimedOut},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeKasmoLibrarianService failing;
        failing.impulseResponses = unit.impulseResponses;
        failing.failNext(c.op, 0, c.answered);
        failing.failNext(c.op, c.status);
        JxVariant report;
        EXPECT_EQ(preset.resolveIrReferences(failing, report), c.status);
        EXPECT_EQ(report["resolved"].count(), 0u);
        EXPECT_EQ(report["unresolved"].count(), 0u);
        expectUntouched();
    }

    unit.unreachable = IKasmoLibrarianService::kNotHandshaken;
    JxVariant report;
    EXPECT_EQ(preset.resolveIrReferences(unit, report), IKasmoLibrarianService::kNotHandshaken);
    expectUntouched();
}

TEST_F(IrReferencesTest, FailedNameQueryOnlyLeavesTheNameOut) {
    unit.failNext(Op::GetImpulseResponseName, IKasmoLibrarianService::kTimedOut);
    JxVariant report;
    ASSERT_EQ(preset.resolveIrReferences(unit, report), 0);
    EXPECT_TRUE(element(report, "resolved", "block0")["name"].isNull());
    EXPECT_EQ(str(element(report, "resolved", "block1")["name"].toString()), "Cab A");
    EXPECT_EQ(valueAt(preset, 0, "block1", "Index").toInt32(), 5);
}

}  // namespace
