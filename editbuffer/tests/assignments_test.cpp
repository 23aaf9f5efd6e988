/*
 * Drives footswitch, toe-switch and controller assignments through the context and checks the
 * outcome in the preset, the context's counters, the posts and the simulated unit. Each test
 * builds its own UnitRig and edits mostly through setFs() and setCtl(), whose result is 0 for an
 * accepted change and negative otherwise. Request counts by op number show what was sent, and
 * queued reply modes or a replaced port handler bring in faults. Emptying the posts with
 * owner.take() or counting requests before an edit lets a test see the effects of that edit alone.
 */
#include <random>

#include "UnitRig.h"
#include "testsupport/Joined.h"

namespace {

using Value = simunit::EditorUnit::Value;

// The call runs on a simulation thread through ui(), so a request can wait for its reply while the
// clock moves. Block 1 is named by its preset key, dsp0.block1.@fs_index.
int32_t setFs(UnitRig& rig, int block, const JxVariant& value, bool checkOnly = false) {
    return rig.ui([&] { return rig.context.setFootswitchValue(fsKey(block).c_str(), value, checkOnly); });
}
int32_t setCtl(UnitRig& rig, const std::string& key, const JxVariant& value, bool checkOnly = false) {
    return rig.ui([&] { return rig.context.setControllerValue(key.c_str(), value, checkOnly); });
}
// ctlKey(3, "P0", "@min") gives dsp0.block3.P0.@min; without the last argument the key names the
// controller itself.
std::string ctlKey(int block, const char* param, const char* attribute = "@controller") {
    return "dsp0.block" + std::to_string(block) + "." + param + "." + attribute;
}

// Each limit refuses in a dry run and for real alike, and sends nothing.
TEST(EditBufferAssignments, LimitsRefuseWithoutSending) {
    UnitRig rig;
    // Eight assignments on switch 2: seven bypasses and one parameter.
    for (int b : {1, 3, 4, 5, 6, 7, 8}) ASSERT_EQ(0, setFs(rig, b, uint32_t(2))) << b;
    // A footswitch used as a controller has its own number plus 2, so this takes the eighth place
    // on switch 2, and controller 3 below is switch 1.
    ASSERT_EQ(0, setCtl(rig, ctlKey(9, "P0"), uint32_t(4)));   // controller 4 = footswitch 2
    // The looper alone on switch 1: it becomes the exclusive switch.
    ASSERT_EQ(0, setFs(rig, 2, uint32_t(1)));
    EXPECT_EQ(1u, rig.context.resourceUsage().exclusiveSwitch);
    rig.expectCountsAgree("set up");

    struct Case {
        const char* what;
        std::function<int32_t(bool checkOnly)> change;
        int32_t expected;
    };
    // -2 is the answer where a limit is met, -4 for a key, number or attribute that does not fit,
    // and -3 for the global key. Index 270 is there because 270 - 256 = 14: narrowed to eight bits
    // first, it would look like a toe switch.
    const std::vector<Case> cases{
        {"ninth on switch 2", [&](bool c) { return setFs(rig, 0, uint32_t(2), c); }, -2},
        {"ninth as a parameter", [&](bool c) { return setCtl(rig, ctlKey(0, "Gain"), uint32_t(4), c); }, -2},
        {"onto the exclusive switch", [&](bool c) { return setFs(rig, 0, uint32_t(1), c); }, -2},
        {"parameter onto the exclusive switch", [&](bool c) { return setCtl(rig, ctlKey(0, "Gain"), uint32_t(3), c); },
         -2},
        {"type 4 on switch 9", [&](bool c) { return setFs(rig, 2, uint32_t(9), c); }, -2},
        {"type 4 onto a busy switch", [&](bool c) { return setFs(rig, 2, uint32_t(2), c); }, -2},
        {"type 4 on a toe switch", [&](bool c) { return setFs(rig, 2, uint32_t(14), c); }, -2},
        {"index 10", [&](bool c) { return setFs(rig, 0, uint32_t(10), c); }, -4},
        {"index 13", [&](bool c) { return setFs(rig, 0, uint32_t(13), c); }, -4},
        {"index 16", [&](bool c) { return setFs(rig, 0, uint32_t(16), c); }, -4},
        {"index 270 (would wrap to 14)", [&](bool c) { return setFs(rig, 0, uint32_t(270), c); }, -4},
        {"unknown block", [&](bool c) { return setFs(rig, 11, uint32_t(3), c); }, -4},
        {"global controller key", [&](bool c) { return setCtl(rig, "global.@tempo.@controller", uint32_t(1), c); },
         -3},
        {"unknown parameter", [&](bool c) { return setCtl(rig, ctlKey(0, "Nothing"), uint32_t(1), c); }, -4},
        {"momentary off a switch", [&](bool c) {
             return rig.ui([&] { return rig.context.setFootswitchValue("dsp0.block0.@fs_momentary", true, c); });
         }, -4},
        {"wait off a toe switch", [&](bool c) {
             // Block1 is on switch 2, and a wait belongs to toe switches only.
             return rig.ui([&] { return rig.context.setFootswitchValue("dsp0.block1.@wait", uint32_t(10), c); });
         }, -4},
        {"unknown attribute", [&](bool c) {
             return rig.ui([&] { return rig.context.setFootswitchValue("dsp0.block1.@fs_other", uint32_t(1), c); });
         }, -4},
    };
    // All cases share one rig, which works because a refused change leaves it as it was; a case
    // that got through would also upset those after it.
    for (const auto& c : cases) {
        for (bool checkOnly : {true, false}) {
            const size_t sent = rig.editorEnd.requests().size();
            rig.owner.take();
            EXPECT_EQ(c.expected, c.change(checkOnly)) << c.what << (checkOnly ? " (dry run)" : "");
            EXPECT_EQ(sent, rig.editorEnd.requests().size()) << c.what;
            EXPECT_TRUE(rig.params().empty()) << c.what;
        }
    }
    // A dry run that would pass sends nothing either.
    const size_t sent = rig.editorEnd.requests().size();
    // Switch 3 is free and block0 unassigned, so only the dry-run flag keeps this from being sent.
    EXPECT_EQ(0, setFs(rig, 0, uint32_t(3), true));
    EXPECT_EQ(sent, rig.editorEnd.requests().size());
    EXPECT_EQ(0u, rig.value(-1, "footswitch", fsKey(0)).toUInt32());
    rig.expectCountsAgree("after the refusals");
}

TEST(EditBufferAssignments, SixtyFourControllersAtMost) {
    UnitRig rig;
    int assigned = 0;
    // Blocks 3 to 7 give 5 x 12 = 60 assignments and P0 to P3 of block8 the last four, so block9
    // stays free for the refusals below.
    for (int b = 3; b <= 9 && assigned < 64; ++b) {
        for (int p = 0; p < 12 && assigned < 64; ++p, ++assigned) {
            ASSERT_EQ(0, setCtl(rig, ctlKey(b, testsupport::joined({"P", std::to_string(p)}).c_str()), uint32_t(1))) << b << " " << p;
        }
    }
    EXPECT_EQ(64u, rig.context.resourceUsage().controllerAssignments);
    EXPECT_EQ(64, rig.model.controllerCount());
    const size_t sent = rig.editorEnd.requests().size();
    for (bool checkOnly : {true, false}) {
        EXPECT_EQ(-2, setCtl(rig, ctlKey(9, "P4"), uint32_t(2), checkOnly));
        EXPECT_EQ(-2, setFs(rig, 1, uint32_t(15), checkOnly));   // a toe switch takes a place too
    }
    EXPECT_EQ(sent, rig.editorEnd.requests().size());
    // Moving an existing assignment to another controller needs no new place.
    EXPECT_EQ(0, setCtl(rig, ctlKey(3, "P0"), uint32_t(2)));
    // Freeing one makes room again.
    EXPECT_EQ(0, setCtl(rig, ctlKey(3, "P1"), uint32_t(0)));
    // The count fell to 63 with P1 freed, so the toe switch brings it back to 64.
    EXPECT_EQ(0, setFs(rig, 1, uint32_t(15)));
    rig.expectCountsAgree("full");
}

// The unit's own limits are the last word: a change it refuses is reported
// and the preset takes the unit's assignments back.
TEST(EditBufferAssignments, TheUnitsRefusalChangesNothing) {
    UnitRig rig;
    simunit::EditorUnit::Switch full;
    // formOf() leaves out items of kind 2, so the preset counts nothing on switch 6 while the unit
    // has eight there. The context's own check therefore passes and the unit is the one to refuse.
    for (uint32_t s = 1; s <= 8; ++s) {
        simunit::EditorUnit::Item i;
        i.kind = 2;
        i.slot = 11;   // the output's parameters: unknown to the preset
        i.param = s;
        full.items.push_back(i);
    }
    rig.model.setFootswitch(6, full);
    EXPECT_EQ(0, setFs(rig, 1, uint32_t(6)));
    rig.settle();
    // The edit returned 0 and was sent once; the refusal is seen in the post checked below.
    EXPECT_EQ(1u, rig.requests(56));
    const auto failed = rig.owner.named("EditBuffer_UnitEditFailed");
    ASSERT_EQ(1u, failed.size());
    EXPECT_EQ(fsKey(1), text(failed[0].payload["paramID"]));
    EXPECT_EQ(-2, failed[0].payload["result"].toInt32());
    EXPECT_TRUE(rig.value(-1, "footswitch", fsKey(1)).isNull());
    EXPECT_EQ(0u, rig.context.resourceUsage().switchAssignments[5]);
}

TEST(EditBufferAssignments, BypassFromSwitchThreeToToeSwitchesAndBack) {
    UnitRig rig;
    ASSERT_EQ(0, setFs(rig, 1, uint32_t(3)));
    EXPECT_EQ(1u, rig.context.resourceUsage().switchAssignments[2]);
    ASSERT_EQ(1u, rig.model.footswitch(3).items.size());
    EXPECT_STREQ("", rig.value(-1, "footswitch", "dsp0.block1.@fs_label").toString().cString());   // read back

    // Op 57 takes the bypass off the switch and op 37 writes a controller; the move to a toe
    // switch needs exactly one of each.
    const size_t unassigns = rig.requests(57), controllers = rig.requests(37);
    ASSERT_EQ(0, setFs(rig, 1, uint32_t(14)));
    EXPECT_EQ(unassigns + 1, rig.requests(57));
    EXPECT_EQ(controllers + 1, rig.requests(37));
    EXPECT_TRUE(rig.model.footswitch(3).items.empty());
    // Block1 sits in unit slot 2, and toe switch 14 is bypass controller 1. Position 5 and wait
    // 300 were not passed in: they come with a new toe assignment and must read the same in the
    // preset.
    EXPECT_EQ(1u, rig.model.block(2).bypassController);
    EXPECT_EQ(5u, rig.model.block(2).switchPosition);
    EXPECT_EQ(300u, rig.model.block(2).switchWait);
    KasmoResourceUsage usage = rig.context.resourceUsage();
    EXPECT_EQ(0u, usage.switchAssignments[2]);
    // A toe switch takes a controller place, not one of the nine switch counters.
    EXPECT_EQ(1u, usage.controllerAssignments);
    EXPECT_EQ(5u, rig.value(-1, "footswitch", "dsp0.block1.@position").toUInt32());
    EXPECT_EQ(300u, rig.value(-1, "footswitch", "dsp0.block1.@wait").toUInt32());

    ASSERT_EQ(0, setFs(rig, 1, uint32_t(15)));
    // Moving between toe switches keeps the one place: the count stays at 1 while the bypass
    // controller goes from 1 to 2.
    EXPECT_EQ(1u, rig.context.resourceUsage().controllerAssignments);
    EXPECT_EQ(2u, rig.model.block(2).bypassController);
    EXPECT_EQ(15u, rig.value(-1, "footswitch", fsKey(1)).toUInt32());
    rig.expectCountsAgree("on 15");

    // Position and wait apply on a toe switch only.
    EXPECT_EQ(0, rig.ui([&] { return rig.context.setFootswitchValue("dsp0.block1.@wait", uint32_t(120), false); }));
    EXPECT_EQ(120u, rig.model.block(2).switchWait);

    ASSERT_EQ(0, setFs(rig, 1, uint32_t(4)));
    // Bypass controller 0 means none: going back to a footswitch has to free the toe switch.
    EXPECT_EQ(0u, rig.model.block(2).bypassController);
    EXPECT_EQ(1u, rig.model.footswitch(4).items.size());
    rig.expectCountsAgree("back on 4");
    ASSERT_EQ(0, setFs(rig, 1, uint32_t(0)));
    EXPECT_TRUE(rig.model.footswitch(4).items.empty());
    // The whole entry is gone, not only its index, so no label or position lingers.
    EXPECT_TRUE(rig.value(-1, "footswitch", "dsp0.block1").isNull());
    rig.expectCountsAgree("removed");
    EXPECT_EQ(0, setFs(rig, 1, uint32_t(0)));   // already none: nothing to do
}

TEST(EditBufferAssignments, CustomLabelReachesEverySwitchAssignment) {
    UnitRig rig;
    // Three assignments share switch 2, two bypasses and a parameter, so a label set through one
    // key has two others to reach.
    ASSERT_EQ(0, setFs(rig, 1, uint32_t(2)));
    ASSERT_EQ(0, setFs(rig, 3, uint32_t(2)));
    ASSERT_EQ(0, setCtl(rig, ctlKey(4, "P2"), uint32_t(4)));   // footswitch 2 as a controller
    rig.owner.take();
    const JxString key = "dsp0.block1.@fs_customlabel";
    ASSERT_EQ(0, rig.ui([&] { return rig.context.setFootswitchValue(key, "Lead", false); }));
    // The unit keeps one label for a switch, while the preset stores it with each assignment, so
    // the other two entries must be written as well.
    EXPECT_EQ("Lead", rig.model.footswitch(2).label);
    EXPECT_EQ("Lead", text(rig.value(-1, "footswitch", "dsp0.block3.@fs_customlabel")));
    EXPECT_EQ("Lead", text(rig.value(-1, "controller", "dsp0.block4.P2.@fs_customlabel")));
    auto posts = rig.params();
    ASSERT_NE(nullptr, findPost(posts, "footswitch", "dsp0.block3.@fs_customlabel"));
    // A post marked implicit tells of an entry changed along with the one the caller named.
    EXPECT_TRUE(findPost(posts, "footswitch", "dsp0.block3.@fs_customlabel")->payload["implicit"].toBool());
    EXPECT_NE(nullptr, findPost(posts, "controller", "dsp0.block4.P2.@fs_customlabel"));

    rig.owner.take();
    // A null value clears the label, and the unit is told with op 60.
    const size_t clears = rig.requests(60);
    ASSERT_EQ(0, rig.ui([&] { return rig.context.setFootswitchValue(key, JxVariant(), false); }));
    EXPECT_EQ(clears + 1, rig.requests(60));
    EXPECT_FALSE(rig.model.footswitch(2).hasLabel);
    EXPECT_TRUE(rig.value(-1, "footswitch", "dsp0.block1.@fs_customlabel").isNull());
    EXPECT_TRUE(rig.value(-1, "footswitch", "dsp0.block3.@fs_customlabel").isNull());
    posts = rig.params();
    const auto* implicit = findPost(posts, "footswitch", "dsp0.block3.@fs_customlabel");
    ASSERT_NE(nullptr, implicit);
    EXPECT_TRUE(implicit->payload["implicit"].toBool());
    const auto* own = findPost(posts, "footswitch", "dsp0.block1.@fs_customlabel");
    ASSERT_NE(nullptr, own);
    EXPECT_TRUE(own->payload["implicit"].isNull());
    // Not on a footswitch: refused.
    EXPECT_EQ(-4, rig.ui([&] {
        return rig.context.setFootswitchValue("dsp0.block5.@fs_customlabel", JxVariant(), false);
    }));
}

// The unit counts every assignment edit it is sent as a change, one that
// leaves the value as it was included: the window's preset is modified with it.
TEST(EditBufferAssignments, AnEditSentAsItStandsMarksThePresetModifiedAsTheUnitDoes) {
    const auto fsAttribute = [](UnitRig& rig, const char* key, const JxVariant& value) {
        return rig.ui([&] { return rig.context.setFootswitchValue(key, value, false); });
    };
    // The edit runs twice on each rig: the first call brings the value in, the second sends the
    // same value again.
    const struct Case {
        const char* name;
        std::function<int32_t(UnitRig&)> setUp, edit;
    } cases[] = {
        {"momentary", [](UnitRig& rig) { return setFs(rig, 1, uint32_t(2)); },
         [&](UnitRig& rig) { return fsAttribute(rig, "dsp0.block1.@fs_momentary", true); }},
        {"custom label", [](UnitRig& rig) { return setFs(rig, 1, uint32_t(2)); },
         [&](UnitRig& rig) { return fsAttribute(rig, "dsp0.block1.@fs_customlabel", "Lead"); }},
        {"custom colour", [](UnitRig& rig) { return setFs(rig, 1, uint32_t(2)); },
         [&](UnitRig& rig) { return fsAttribute(rig, "dsp0.block1.@fs_customcolor", uint32_t(3)); }},
        {"toe position", [](UnitRig& rig) { return setFs(rig, 1, uint32_t(14)); },
         [&](UnitRig& rig) { return fsAttribute(rig, "dsp0.block1.@position", uint32_t(3)); }},
        {"toe wait", [](UnitRig& rig) { return setFs(rig, 1, uint32_t(14)); },
         [&](UnitRig& rig) { return fsAttribute(rig, "dsp0.block1.@wait", uint32_t(120)); }},
        {"controller", [](UnitRig& rig) { return setCtl(rig, ctlKey(3, "P0"), uint32_t(1)); },
         [](UnitRig& rig) { return setCtl(rig, ctlKey(3, "P0"), uint32_t(1)); }},
        {"controller minimum", [](UnitRig& rig) { return setCtl(rig, ctlKey(3, "P0"), uint32_t(1)); },
         [](UnitRig& rig) { return setCtl(rig, ctlKey(3, "P0", "@min"), 0.25f); }},
        {"controller maximum", [](UnitRig& rig) { return setCtl(rig, ctlKey(3, "P0"), uint32_t(1)); },
         [](UnitRig& rig) { return setCtl(rig, ctlKey(3, "P0", "@max"), 0.75f); }},
        {"snapshot colour", [](UnitRig&) { return 0; },
         [](UnitRig& rig) {
             return rig.ui([&] { return rig.context.setSnapshotValue("snapshot1", "@ledcolor", uint32_t(4)); });
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UnitRig rig;
        const auto windowModified = [&] {
            rig.context.lockModel();
            const bool modified = rig.context.preset().isModified();
            rig.context.unlockModel();
            return modified;
        };
        ASSERT_EQ(0, c.setUp(rig));
        ASSERT_EQ(0, c.edit(rig));
        // The first edit must be fully worked off before the flags are cleared, or a late effect
        // of it could set them again and hide a failure.
        rig.settle();
        rig.model.setModified(false);
        rig.context.lockModel();
        rig.context.preset().setModified(false);
        rig.context.unlockModel();

        ASSERT_EQ(0, c.edit(rig));
        rig.settle();
        EXPECT_TRUE(rig.model.modified());
        EXPECT_TRUE(windowModified());
    }
}

TEST(EditBufferAssignments, ControllerValuesAndClears) {
    UnitRig rig;
    ASSERT_EQ(0, setCtl(rig, ctlKey(3, "P0"), uint32_t(1)));
    EXPECT_EQ(1u, rig.model.controller(4, true, 0).controller);
    // No maximum was set: 1.0 comes with the new assignment.
    EXPECT_FLOAT_EQ(1.0f, variantToFloat(rig.value(-1, "controller", ctlKey(3, "P0", "@max")), -1));
    // The same controller again: sent again, nothing posted.
    rig.owner.take();
    const size_t sent = rig.requests(37);
    EXPECT_EQ(0, setCtl(rig, ctlKey(3, "P0"), uint32_t(1)));
    EXPECT_EQ(sent + 1, rig.requests(37));
    EXPECT_TRUE(rig.params().empty());
    // Range.
    ASSERT_EQ(0, setCtl(rig, ctlKey(3, "P0", "@min"), 0.25f));
    EXPECT_EQ(Value::real(0.25f), rig.model.controller(4, true, 0).min);
    // Clears: one block, then all.
    ASSERT_EQ(0, setCtl(rig, ctlKey(3, "P1"), uint32_t(5)));
    ASSERT_EQ(0, setCtl(rig, ctlKey(4, "P1"), uint32_t(2)));
    rig.owner.take();
    EXPECT_EQ(0, rig.ui([&] { return rig.context.setControllerValue("dsp0.block3", JxVariant(), false); }));
    auto posts = rig.params();
    // Each cleared assignment has its own post with value 0, one for P0 and one for P1; block4
    // must stay as it is.
    ASSERT_EQ(2u, posts.size());
    for (auto& p : posts) EXPECT_EQ(0, p.payload["value"].toInt32());
    EXPECT_NE(nullptr, findPost(posts, "controller", ctlKey(3, "P0")));
    EXPECT_NE(nullptr, findPost(posts, "controller", ctlKey(3, "P1")));
    EXPECT_EQ(2u, rig.value(-1, "controller", ctlKey(4, "P1")).toUInt32());
    EXPECT_EQ(0u, rig.model.controller(4, true, 1).controller);
    rig.expectCountsAgree("block3 cleared");
    EXPECT_EQ(0, rig.ui([&] { return rig.context.setControllerValue("", JxVariant(), false); }));
    // With no assignment left, the direct clear calls answer -1 instead of 0.
    EXPECT_EQ(-1, rig.ui([&] { return rig.context.clearControllerAssignments(""); }));
    EXPECT_EQ(-1, rig.ui([&] { return rig.context.clearFootswitchAssignments(); }));
    // One bypass goes on a footswitch and one on a toe switch, so the clear has to remove both
    // kinds.
    ASSERT_EQ(0, setFs(rig, 1, uint32_t(3)));
    ASSERT_EQ(0, setFs(rig, 3, uint32_t(14)));
    EXPECT_EQ(0, rig.ui([&] { return rig.context.setFootswitchValue("", JxVariant(), false); }));
    EXPECT_TRUE(rig.model.footswitch(3).items.empty());
    EXPECT_EQ(0u, rig.model.block(4).bypassController);
    rig.expectCountsAgree("all cleared");
}

// After any sequence of edits the counters are what a recount of the preset
// gives, and the unit holds the same assignments.
TEST(EditBufferAssignments, RandomEditsKeepTheCountersTrue) {
    UnitRig rig;
    // A fixed seed gives the same edits on every run, so a failing step can be repeated.
    std::mt19937 random(42);
    // 0 removes the assignment, and 9 is a switch the looper is refused. Numbers such as 10 and 13
    // are left out because they answer -4, which the loop does not accept.
    const uint32_t places[] = {0, 1, 2, 3, 5, 8, 9, 14, 15};
    // Controllers 3 and 4 are footswitches 1 and 2, so parameters and bypasses compete for the
    // same switches.
    const uint32_t controllers[] = {0, 1, 2, 3, 4, 6, 10};
    int refused = 0;
    for (int step = 0; step < 120; ++step) {
        const int block = int(random() % 10);
        int32_t r;
        if (random() % 2 == 0) {
            r = setFs(rig, block, places[random() % std::size(places)]);
        } else {
            // Each block needs a parameter its own model has, or the answer would be -4.
            const std::string param = block == 0 ? "Gain" : block == 1 ? "Time" : block == 2 ? "Level" : "P3";
            r = setCtl(rig, ctlKey(block, param.c_str()), controllers[random() % std::size(controllers)]);
        }
        EXPECT_TRUE(r == 0 || r == -2 || r == -1) << "step " << step << ": " << r;
        refused += r == -2;
        if (step % 20 == 19) rig.expectCountsAgree(("step " + std::to_string(step)).c_str());
    }
    // At least one refusal shows that the random edits did reach a limit.
    EXPECT_GT(refused, 0);
    rig.expectCountsAgree("end");
}

// The unit took the assignment but its read-back failed: the preset keeps
// what the unit now has and reads the assignments again.
TEST(EditBufferAssignments, FailedReadBackStillStoresAndRereads) {
    UnitRig rig;
    const size_t forms = rig.requests(22);
    // The queued modes are used one per request in order: the edit succeeds and the read-back that
    // follows it fails.
    rig.editorEnd.queueMode(simunit::ReplyMode::Normal);    // op 56
    rig.editorEnd.queueMode(simunit::ReplyMode::Failure);   // op 33
    EXPECT_EQ(0, setFs(rig, 1, uint32_t(3)));
    rig.settle();
    EXPECT_EQ(3u, rig.value(-1, "footswitch", fsKey(1)).toUInt32());
    EXPECT_EQ(forms + 1, rig.requests(22));
    rig.expectCountsAgree("footswitch");

    rig.editorEnd.queueMode(simunit::ReplyMode::Normal);    // op 37
    rig.editorEnd.queueMode(simunit::ReplyMode::Failure);   // op 36
    EXPECT_EQ(0, setCtl(rig, ctlKey(3, "P0"), uint32_t(5)));
    rig.settle();
    EXPECT_EQ(5u, rig.value(-1, "controller", ctlKey(3, "P0")).toUInt32());
    // Controller 5 is footswitch 3, so index 2 now counts the parameter and the bypass.
    EXPECT_EQ(2u, rig.context.resourceUsage().switchAssignments[2]);   // with block1's bypass
    EXPECT_EQ(forms + 2, rig.requests(22));
    rig.expectCountsAgree("controller");
}

// A disconnect or a silent unit at any request of a change: the counters
// still describe the preset and no change is half stored.
TEST(EditBufferAssignments, FaultAtEachRequestLeavesNothingHalfStored) {
    struct Change {
        const char* what;
        // The number of requests the change makes, so that the loop can place the fault on each of
        // them; a change that comes to need more must raise it.
        int requests;
        // This returns nothing because ASSERT_EQ can only be used in a function returning void. A
        // failure there leaves the lambda alone, not the test.
        std::function<void(UnitRig&)> before;
        std::function<int32_t(UnitRig&)> change;
    };
    // The request counts give 2 + 3 + 3 + 2 = 10 fault points, each tried as a time-out and as a
    // disconnect, which makes 20 runs.
    const std::vector<Change> changes{
        {"switch 3 to toe 14", 2, [](UnitRig& r) { ASSERT_EQ(0, setFs(r, 1, uint32_t(3))); },
         [](UnitRig& r) { return setFs(r, 1, uint32_t(14)); }},
        {"toe 14 to switch 5", 3, [](UnitRig& r) { ASSERT_EQ(0, setFs(r, 1, uint32_t(14))); },
         [](UnitRig& r) { return setFs(r, 1, uint32_t(5)); }},
        {"parameter on footswitch 1", 3, [](UnitRig&) {},
         [](UnitRig& r) { return setCtl(r, ctlKey(3, "P0"), uint32_t(3)); }},
        {"clear footswitches", 2, [](UnitRig& r) { ASSERT_EQ(0, setFs(r, 1, uint32_t(2))); },
         [](UnitRig& r) { return r.ui([&] { return r.context.clearFootswitchAssignments(); }); }},
    };
    for (const auto& c : changes) {
        for (int at = 0; at < c.requests; ++at) {
            for (bool disconnect : {false, true}) {
                SCOPED_TRACE(std::string(c.what) + " fault at request " + std::to_string(at) +
                             (disconnect ? " (disconnect)" : " (time-out)"));
                UnitRig rig;
                // The set-up runs before replies are queued, as its own requests would otherwise
                // use them up.
                c.before(rig);
                // With at = 1 the first request is answered as usual and the second meets the
                // fault.
                for (int i = 0; i < at; ++i) rig.editorEnd.queueMode(simunit::ReplyMode::Normal);
                if (disconnect) {
                    // The link goes as the request leaves.
                    const size_t sent = rig.editorEnd.requests().size() + size_t(at);
                    // The handler compares the requests already recorded with the number before
                    // the change plus at. With 10 recorded and at = 1 the limit is 11: the first
                    // request passes, the second ends the stream and never reaches the unit.
                    rig.editorPort.setUnit([&rig, sent](std::span<const uint8_t> b) {
                        if (rig.editorEnd.requests().size() >= sent) {
                            rig.editorPort.endStream();
                            return;
                        }
                        rig.editorEnd.feed(b);
                    });
                } else {
                    rig.editorEnd.queueMode(simunit::ReplyMode::None);
                }
                // The result is not checked, since it may differ with the point of the fault; what
                // counts is the state left behind.
                c.change(rig);
                rig.settle();
                const KasmoResourceUsage usage = rig.context.resourceUsage();
                // expectCountsAgree() would not do here: it also compares with the unit, which may
                // hold a change whose reply was lost.
                int32_t counts[9];
                int32_t exclusive;
                rig.context.lockModel();
                rig.context.preset().countFootswitchAssignments(counts, exclusive);
                const int32_t controllers = rig.context.preset().countControllerAssignments();
                rig.context.unlockModel();
                for (int i = 0; i < 9; ++i) EXPECT_EQ(uint32_t(counts[i]), usage.switchAssignments[i]);
                EXPECT_EQ(uint32_t(controllers), usage.controllerAssignments);
                // Whatever the footswitch entry holds is whole.
                const uint32_t fs = rig.value(-1, "footswitch", fsKey(1)).toUInt32();
                // A toe entry must have its position and any other entry must not, a missing one
                // included, which reads as 0.
                const bool toe = fs == 14 || fs == 15;
                EXPECT_EQ(toe, !rig.value(-1, "footswitch", "dsp0.block1.@position").isNull()) << fs;
            }
        }
    }
}

// The Notify reader never waits on the unit: a UI request whose reply comes
// back as a notification completes while the unit moves a footswitch.
TEST(EditBufferAssignments, ReplyThroughNotifyWhileTheUnitMovesASwitch) {
    UnitRig rig;
    ASSERT_EQ(0, setFs(rig, 4, uint32_t(2)));
    ASSERT_EQ(0, setFs(rig, 1, uint32_t(14)));
    platform::clock::advanceMs(1100);   // past the window for the echoes of those changes
    // Only the first request triggers the move; later ones go straight to the unit.
    bool armed = true;
    rig.editorPort.setUnit([&](std::span<const uint8_t> b) {
        if (armed) {
            armed = false;
            rig.acts.moveBypass(5, 2, 6);   // block4 from switch 2 to 6, before the reply
        }
        rig.editorEnd.feed(b);
    });
    rig.editorEnd.queueMode(simunit::ReplyMode::ViaNotify);
    // The clock is the simulated one, so the difference shows simulated time spent waiting, not
    // the speed of the machine.
    const uint64_t start = platform::clock::nowMs();
    EXPECT_EQ(0, rig.ui([&] { return rig.context.setFootswitchValue("dsp0.block1.@position", uint32_t(3), false); }));
    EXPECT_LT(platform::clock::nowMs() - start, 1000u);   // no time-out on the way
    EXPECT_EQ(3u, rig.model.block(2).switchPosition);
    platform::clock::advanceMs(KasmoEditBufferContext::kDeferralMs);
    rig.settle();
    EXPECT_EQ(3u, rig.value(-1, "footswitch", "dsp0.block1.@position").toUInt32());
    EXPECT_EQ(6u, rig.value(-1, "footswitch", fsKey(4)).toUInt32());
    rig.expectCountsAgree("after the move");
}

}  // namespace

namespace {

// A block whose bypass is on a toe switch loses that assignment on the unit
// before the unit is asked to remove the block.
TEST(EditBufferAssignments, ToeSwitchClearedBeforeRemoval) {
    UnitRig rig;
    ASSERT_EQ(0, setFs(rig, 1, uint32_t(14)));
    ASSERT_EQ(1u, rig.model.block(2).bypassController);
    ASSERT_EQ(1, rig.model.controllerCount());
    // The set-up above has sent op 37 as well, so the search starts after its requests.
    const size_t from = rig.editorEnd.requests().size();
    ASSERT_EQ(0, rig.ui([&] { return rig.context.setBlockModel("block1", "", false); }));
    const auto requests = rig.editorEnd.requests();
    int clear = -1, remove = -1;
    for (size_t i = from; i < requests.size(); ++i) {
        if (requests[i].op == 37 && clear < 0) clear = int(i);
        if (requests[i].op == 28) remove = int(i);
    }
    // Both must be found first: a missing clear would stay at -1 and pass as earlier than the
    // removal.
    ASSERT_GE(clear, 0);
    ASSERT_GE(remove, 0);
    EXPECT_LT(clear, remove);
    EXPECT_FALSE(rig.model.block(2).present);
    EXPECT_EQ(0, rig.model.controllerCount());
    EXPECT_TRUE(rig.value(-1, "footswitch", fsKey(1)).isNull());
    rig.expectCountsAgree("after removal");
}

}  // namespace
