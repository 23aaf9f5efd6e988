// Every model of the catalogue picked in the model browser as a person picks
// it, by the pointer alone: into an empty slot and as the new model of a
// block that holds another one. Each time the unit holds the model and the
// inspector shows the unit's value of every parameter it shows. One runner
// session walks the whole catalogue, each step once the program has answered.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ProgramChild.h"
#include "ProgramDisplay.h"
#include "ModelBrowser.h"
#include "RunnerOnDisplay.h"
#include "testsupport/Command.h"

// Named, not anonymous: the test files of a batch are compiled as one.
namespace modelwalk {

using programtest::Control;

TEST(KasmoEditModels, EveryModelGoesIntoAnEmptySlotAndReplacesAnother) {
    if (testsupport::runCommand("command -v xdotool").status != 0) GTEST_SKIP() << "xdotool is not installed";
    const std::vector<Offered> models = offeredModels();
    ASSERT_GT(models.size(), 20u);
    for (const Offered& m : models) ASSERT_GE(m.number, 0) << m.id << " has no number of the unit";

    programtest::RunnerOnDisplay on("kasmo-models");
    ASSERT_TRUE(on.start());
    Control& control = on.control;
    ASSERT_EQ("ok 0", control.ask("plug wired"));
    Picker person(on.display, control);
    ASSERT_TRUE(person.ok()) << "no unit window";
    // The unit's preset: slots 3 and 4 empty, the amplifier in slot 6 and the
    // cabinet in slot 7.
    for (int slot : {3, 4}) ASSERT_EQ("ok none", control.ask("model 0 " + std::to_string(slot)));
    for (int slot : {6, 7}) ASSERT_NE("ok none", control.ask("model 0 " + std::to_string(slot)));
    // A picture of the first step that failed for a model.
    const auto once = [&](const Offered& m, bool failedBefore) {
        if (!failedBefore && ::testing::Test::HasFailure()) {
            EXPECT_TRUE(programtest::keepDisplayShot(on.display, "models_" + m.id));
        }
    };

    // Each effect into the empty slot 3, whose browser then empties it again
    // by its None tab (one pitch block at a time is the unit's limit).
    for (const Offered& m : models) {
        if (m.category > 9) continue;
        SCOPED_TRACE(m.id);
        const bool failedBefore = ::testing::Test::HasFailure();
        person.click(slotX(3), kChainY);
        person.pick(m, 3);
        person.showBrowser(3);
        person.click(kEffectTabX[0], kEffectTabY);
        EXPECT_EQ("ok none", control.ask("model 0 3")) << m.id << " was not removed";
        once(m, failedBefore);
    }

    // Each model replacing another: the effects in slot 4, which takes the
    // last effect first (not slots 1 and 2: their blocks share a footswitch,
    // which the pitch block may not); the amplifiers and cabinets in their
    // own blocks, the only ones that offer them.
    const auto lastEffect = std::find_if(models.rbegin(), models.rend(), [](const Offered& m) { return m.category <= 9; });
    ASSERT_NE(models.rend(), lastEffect);
    person.click(slotX(4), kChainY);
    person.pick(*lastEffect, 4);
    for (const Offered& m : models) {
        SCOPED_TRACE(m.id);
        const bool failedBefore = ::testing::Test::HasFailure();
        const int slot = m.category == 11 ? 6 : m.category == 12 ? 7 : 4;
        person.click(slotX(slot), kChainY);
        person.showBrowser(slot);
        person.pick(m, slot);
        once(m, failedBefore);
    }

    EXPECT_EQ("ok", control.ask("quit"));
    EXPECT_EQ(0, on.runner->waitExit());
}

}  // namespace modelwalk
