/*
 * Exercises the fake librarian service, so that tests built on it can rely on its answers. Each
 * test creates its own unit, seeds it through setters or public fields, makes calls, and then
 * checks the outputs together with the fake's own state and call record. Failures come in two
 * ways: failNext scripts the status of one coming call of a given operation, while unreachable
 * stays in force until it is changed.
 */
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "servicemaps/testing/FakeKasmoLibrarianService.h"

namespace {

using Op = FakeKasmoLibrarianService::Op;

// The length comes from strlen, so the terminating zero is not part of the buffer and text() gives
// back the same characters.
JxBuffer bytes(const char* text) {
    return JxBuffer(text, static_cast<uint32_t>(std::strlen(text)));
}

// An empty buffer is answered before data() is used, so the pointer does not matter when there are
// no bytes.
std::string text(const JxBuffer& b) {
    return b.length() ? std::string(reinterpret_cast<const char*>(b.data()), b.length()) : "";
}

// The distinction the preset model relies on: an answer that an impulse
// response is not there (status 0) versus no answer at all (negative).
TEST(FakeLibrarianService, ImpulseResponseAnswersAndFailures) {
    FakeKasmoLibrarianService unit;
    unit.setImpulseResponse(2, "Cab A", "uuid-2");
    unit.setImpulseResponse(4, "No uuid", "");

    JxString uuid("stale");
    int32_t index = 7;
    EXPECT_EQ(unit.getImpulseResponseUuid(2, uuid), 0);
    EXPECT_EQ(uuid, "uuid-2");
    EXPECT_EQ(unit.getImpulseResponseUuid(3, uuid), 0);     // empty slot
    EXPECT_EQ(uuid, "");
    EXPECT_EQ(unit.getImpulseResponseUuid(128, uuid), 0);   // outside the list
    EXPECT_EQ(uuid, "");
    EXPECT_EQ(unit.findImpulseResponseByUuid("uuid-2", index), 0);
    EXPECT_EQ(index, 2);
    EXPECT_EQ(unit.findImpulseResponseByUuid("gone", index), 0);
    EXPECT_EQ(index, -1);
    // Slot 4 was stored without a uuid, so a plain comparison would find it here. The search must
    // report -1 instead.
    EXPECT_EQ(unit.findImpulseResponseByUuid("", index), 0);   // names nothing
    EXPECT_EQ(index, -1);

    JxString name("stale");
    EXPECT_EQ(unit.getImpulseResponseName(2, name), 0);
    EXPECT_EQ(name, "Cab A");
    // The same empty slot 3 gave status 0 in the uuid lookup above. Only the name lookup treats it
    // as a failure.
    EXPECT_EQ(unit.getImpulseResponseName(3, name), IKasmoLibrarianService::kEmptySlot);
    EXPECT_EQ(name, "");
    EXPECT_EQ(unit.getImpulseResponseName(-1, name), IKasmoLibrarianService::kBadArgument);

    // A time-out scripted once, then the unit answers again.
    unit.failNext(Op::FindImpulseResponseByUuid, IKasmoLibrarianService::kTimedOut);
    EXPECT_EQ(unit.findImpulseResponseByUuid("uuid-2", index), IKasmoLibrarianService::kTimedOut);
    EXPECT_EQ(index, -1);
    EXPECT_EQ(unit.findImpulseResponseByUuid("uuid-2", index), 0);
    EXPECT_EQ(index, 2);

    unit.unreachable = IKasmoLibrarianService::kNotHandshaken;
    // The text is made stale and index still holds 2 from the last search, so the checks below
    // show that a failed call clears its outputs.
    uuid = "stale";
    EXPECT_EQ(unit.getImpulseResponseUuid(2, uuid), IKasmoLibrarianService::kNotHandshaken);
    EXPECT_EQ(uuid, "");
    EXPECT_EQ(unit.findImpulseResponseByUuid("uuid-2", index), IKasmoLibrarianService::kNotHandshaken);
    EXPECT_EQ(index, -1);
    EXPECT_EQ(unit.getImpulseResponseName(2, name), IKasmoLibrarianService::kNotHandshaken);

    // Failed calls are recorded too: two searches that found the uuid, two that found nothing, one
    // time-out and one while unreachable make six.
    EXPECT_EQ(unit.callCount(Op::FindImpulseResponseByUuid), 6u);
    EXPECT_EQ(unit.calls.back().op, Op::GetImpulseResponseName);
    EXPECT_EQ(unit.calls.back().result, IKasmoLibrarianService::kNotHandshaken);
}

TEST(FakeLibrarianService, SetlistSlots) {
    FakeKasmoLibrarianService unit;
    unit.defaultForm = bytes("default-form");
    unit.addSetlist("Gig", 4);
    // Only slot 1 gets a form of its own. The others have none, so reading slot 0 below yields
    // defaultForm and sets the default flag.
    unit.setlists[0].presets[1] = {"Lead", bytes("lead-form")};

    uint32_t count = 9;
    EXPECT_EQ(unit.getPresetCount(0, count), 0);
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(unit.getPresetCount(1, count), IKasmoLibrarianService::kBadArgument);
    EXPECT_EQ(count, 0u);

    JxBuffer out = bytes("stale");
    bool isDefault = true;
    JxVariant entry;
    entry.makeDictionary();
    EXPECT_EQ(unit.readPreset(0, 1, out, isDefault, entry), 0);
    EXPECT_EQ(text(out), "lead-form");
    EXPECT_FALSE(isDefault);
    EXPECT_EQ(entry["name"].toString(), "Lead");
    EXPECT_EQ(unit.readPreset(0, 0, out, isDefault, entry), 0);
    EXPECT_EQ(text(out), "default-form");
    EXPECT_TRUE(isDefault);
    EXPECT_EQ(unit.readPreset(0, 4, out, isDefault, entry), IKasmoLibrarianService::kBadArgument);
    EXPECT_EQ(out.length(), 0u);

    // A named write renames the slot (cut and cleaned); an unnamed one keeps the name.
    const JxString longName("A name that is longer than the unit takes;");
    // The name is cut after 26 characters, right behind "than", so the semicolon at its end is
    // already gone before any cleaning.
    EXPECT_EQ(unit.writePreset(0, 2, bytes("form-2"), &longName, entry, true), 0);
    EXPECT_EQ(unit.setlists[0].presets[2].name, "A name that is longer than");
    EXPECT_EQ(unit.writePreset(0, 1, bytes("form-1"), nullptr, entry, false), 0);
    EXPECT_EQ(unit.setlists[0].presets[1].name, "Lead");
    EXPECT_EQ(text(unit.setlists[0].presets[1].form), "form-1");
    // The record keeps the wait argument and whether a name was passed, which lets a test check
    // how a write was requested and not just its effect.
    EXPECT_TRUE(unit.calls.back().wait == false && unit.calls.back().hasText == false);

    EXPECT_EQ(unit.clearPreset(0, 1), 0);
    EXPECT_EQ(unit.setlists[0].presets[1].name, "New Preset");
    EXPECT_EQ(unit.setlists[0].presets[1].form.length(), 0u);

    // Names by slot: a tab keeps the slot's name, slots past the list keep theirs.
    JxVariant names;
    names.makeArray();
    for (const char* n : {"One", "\t", "Three"}) names.append(JxVariant(n));
    EXPECT_EQ(unit.reorderPresets(0, names), 0);
    // Slot 1 was cleared just above, so the name it keeps is "New Preset". Slot 2 loses its
    // 26-character name to "Three", and slot 3 lies past the three given names.
    const char* expected[] = {"One", "New Preset", "Three", "New Preset"};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(unit.setlists[0].presets[i].name, expected[i]) << i;

    unit.failNext(Op::ClearPreset, IKasmoLibrarianService::kTimedOut);
    EXPECT_EQ(unit.clearPreset(0, 0), IKasmoLibrarianService::kTimedOut);
    EXPECT_EQ(unit.setlists[0].presets[0].name, "One");   // a failed call changes nothing

    // A plain number can be scripted as well as a named status. It is used up by the first call,
    // so the second one succeeds.
    unit.failNext(Op::BeginSetlistUpdate, -3);
    EXPECT_EQ(unit.beginSetlistUpdate(0), -3);
    EXPECT_EQ(unit.beginSetlistUpdate(0), 0);
}

TEST(FakeLibrarianService, DeviceUILock) {
    FakeKasmoLibrarianService unit;
    unit.unreachable = IKasmoLibrarianService::kNotHandshaken;
    EXPECT_EQ(unit.suspendDeviceUILock(), 0);   // not held: nothing to release, so no failure

    unit.unreachable = 0;
    unit.uiLockDepth = 2;
    // The depth is returned for a later resume, but the fake's own field stays at 2.
    EXPECT_EQ(unit.suspendDeviceUILock(), 2);
    EXPECT_EQ(unit.uiLockDepth, 2);
    unit.failNext(Op::SuspendDeviceUILock, IKasmoLibrarianService::kTimedOut);
    // A failed suspend gives -1, which cannot be taken for a depth or for the 0 that means the
    // lock was not held.
    EXPECT_EQ(unit.suspendDeviceUILock(), -1);

    unit.resumeDeviceUILock(3);
    EXPECT_EQ(unit.uiLockDepth, 3);
    unit.failNext(Op::ResumeDeviceUILock, IKasmoLibrarianService::kTimedOut);
    unit.resumeDeviceUILock(5);
    // The test reads no status from a resume, so the depth still being 3 is what shows that the
    // call failed.
    EXPECT_EQ(unit.uiLockDepth, 3);
    // Resuming with 0, the answer of a suspend that found no lock, must not overwrite the depth.
    unit.resumeDeviceUILock(0);
    EXPECT_EQ(unit.uiLockDepth, 3);
}

}  // namespace
