/*
 * Runs setlist transfers against in-memory fakes and checks the locking rule while they run. The
 * fake librarian keeps its mutex as a plain flag, and the checked service reads that flag on each
 * request before passing the request to the base fake. The fixture ties the parts together in
 * SetUp: librarian to service and definitions, context to the device info, and the progress log to
 * the notification centre. Further helpers build presets, turn them into the unit's form and read
 * a gain back out of such a form, so a test can compare what was sent with what the unit holds.
 */
#pragma once

// Scripted stand-ins for what a setlist transfer reaches: the librarian
// (edit-buffer mutex, notification centre, model definitions, abort), the
// edit buffer's context and the unit's Librarian service. The service
// records every call made while the edit-buffer mutex is held.

#include <functional>
#include <string>
#include <vector>

#include "FormFixture.h"
#include "devicepreset/IKasmoSetlistLibrarian.h"
#include "devicepreset/JxKasmoSetlist.h"
#include "devicepreset/KasmoDefaultPresetForm.h"
#include "devicepreset/IKasmoEditBufferContext.h"
#include "edlib/notifications/JxEdLibNotificationCenter.h"
#include "edlib/notifications/JxEdLibNotifications.h"
#include "servicemaps/testing/FakeKasmoLibrarianService.h"

namespace setlisttest {

using Op = FakeKasmoLibrarianService::Op;

// Returns its public fields as they are, so a test sets them directly, even between two calls.
class TestContext : public IKasmoEditBufferContext {
public:
    const KasmoDeviceInfo& deviceInfo() const override { return info; }
    int32_t currentSetlistIndex() const override { return setlist; }
    int32_t currentPresetIndex() const override { return preset; }

    KasmoDeviceInfo info;
    int32_t setlist = -1;
    int32_t preset = -1;
};

class FakeLibrarian : public IKasmoSetlistLibrarian {
public:
    // The flag is set even when there is no edit buffer, so a caller that gets null must still
    // unlock; otherwise the next lock reports a second taking. Nothing blocks here: misuse shows
    // up as a test failure, not a deadlock.
    IKasmoEditBufferContext* lockEditBuffer() override {
        EXPECT_FALSE(locked) << "edit-buffer mutex taken twice";
        locked = true;
        ++locks;
        return hasEditBuffer ? &context : nullptr;
    }
    void unlockEditBuffer() override {
        EXPECT_TRUE(locked) << "edit-buffer mutex released without being held";
        locked = false;
    }
    JxString applicationName() const override { return "Kasmo Edit"; }
    uint32_t applicationVersion() const override { return 0x01020300; }
    JxEdLibNotificationCenter& notificationCenter() override { return center; }
    JxEdLibModelDefs* modelDefs() const override { return defs; }
    // Goes through the service pointer, which is null until SetlistTest::SetUp sets it.
    void abortTransfers() override { service->setAbortRequested(true); }
    void resetAbortTransfers() override { service->setAbortRequested(false); }

    // Both pointers are borrowed; the fixture owns the objects behind them.
    JxEdLibModelDefs* defs = nullptr;
    IKasmoLibrarianService* service = nullptr;
    TestContext context;
    bool hasEditBuffer = true;
    bool locked = false;
    // Counts takings and is not lowered on unlock, so a test can tell whether the lock was used at
    // all.
    int locks = 0;
    JxEdLibNotificationCenter center;
};

// The fake unit, checking that no request is made under the edit-buffer
// mutex; onCall runs before each request (to abort in the middle of a slot).
class CheckedService : public FakeKasmoLibrarianService {
public:
    // Keeps a reference, so the librarian must be built before the service and outlive it.
    explicit CheckedService(FakeLibrarian& librarian) : lib_(librarian) {}

    // Counts without failing by itself; a test has to compare it with 0.
    int callsUnderLock = 0;
    // The second argument is the preset slot, or -1 for requests that address no single slot.
    std::function<void(Op, int32_t)> onCall;

    // As in the overrides below, check comes first, so an abort requested from onCall is already
    // set when the base fake handles the request.
    int32_t getPresetCount(int32_t s, uint32_t& c) override {
        check(Op::GetPresetCount, -1);
        return FakeKasmoLibrarianService::getPresetCount(s, c);
    }
    int32_t getSetlistName(int32_t s, JxString& n) override {
        check(Op::GetSetlistName, -1);
        return FakeKasmoLibrarianService::getSetlistName(s, n);
    }
    int32_t getPresetName(int32_t s, int32_t i, JxString& n) override {
        check(Op::GetPresetName, i);
        return FakeKasmoLibrarianService::getPresetName(s, i, n);
    }
    int32_t readPreset(int32_t s, int32_t i, JxBuffer& out, bool& d, JxVariant& e) override {
        check(Op::ReadPreset, i);
        return FakeKasmoLibrarianService::readPreset(s, i, out, d, e);
    }
    int32_t writePreset(int32_t s, int32_t i, const JxBuffer& f, const JxString* n, const JxVariant& e,
                        bool w) override {
        check(Op::WritePreset, i);
        return FakeKasmoLibrarianService::writePreset(s, i, f, n, e, w);
    }
    int32_t clearPreset(int32_t s, int32_t i) override {
        check(Op::ClearPreset, i);
        return FakeKasmoLibrarianService::clearPreset(s, i);
    }
    int32_t reorderPresets(int32_t s, const JxVariant& n) override {
        check(Op::ReorderPresets, -1);
        return FakeKasmoLibrarianService::reorderPresets(s, n);
    }
    int32_t beginSetlistUpdate(int32_t s) override {
        check(Op::BeginSetlistUpdate, -1);
        return FakeKasmoLibrarianService::beginSetlistUpdate(s);
    }
    int32_t endSetlistUpdate() override {
        check(Op::EndSetlistUpdate, -1);
        return FakeKasmoLibrarianService::endSetlistUpdate();
    }
    int32_t suspendDeviceUILock() override {
        check(Op::SuspendDeviceUILock, -1);
        return FakeKasmoLibrarianService::suspendDeviceUILock();
    }
    void resumeDeviceUILock(int32_t d) override {
        check(Op::ResumeDeviceUILock, -1);
        FakeKasmoLibrarianService::resumeDeviceUILock(d);
    }

private:
    // The lock is looked at before onCall runs, so whatever the callback does cannot change the
    // count for this request.
    void check(Op op, int32_t slot) {
        if (lib_.locked) ++callsUnderLock;
        if (onCall) onCall(op, slot);
    }
    FakeLibrarian& lib_;
};

// Every "EdLib_TaskProgress" post: progress and total as they were then.
class ProgressLog : public JxEdLibNotificationHandler {
public:
    void handleNotification(const JxString& name, const JxVariant& payload, void* sender) override {
        EXPECT_EQ(std::string(name.cString()), kNotifyTaskProgress);
        EXPECT_EQ(sender, nullptr);
        EXPECT_EQ(payload["status"].toInt32(), 1);
        // Stored as plain integers, so later changes to the payload do not alter the log.
        posts.push_back({payload["progress"].toInt32(), payload["progress_total"].toInt32()});
    }
    std::vector<std::pair<int32_t, int32_t>> posts;
};

// Builds on FormTest for symbols, definitions and device info, and adds the fake librarian, the
// service and a log of progress posts.
class SetlistTest : public formtest::FormTest {
public:
    void SetUp() override {
        // Has to run first: it fills info and defs, which the lines below copy or point to.
        formtest::FormTest::SetUp();
        librarian.defs = &defs;
        librarian.service = &service;
        // This is a copy, so a test that changes info later must change librarian.context.info as
        // well.
        librarian.context.info = info;
        librarian.center.addObserver(&log, kNotifyTaskProgress, nullptr);
        service.defaultForm = defaultPresetForm();
        progress.makeDictionary();
        progress["task"] = "setlist";
        // Starts at 0, while ProgressLog expects 1 in the posts it receives.
        progress["status"] = int32_t(0);
    }
    // Uses the same three arguments as the registration. The log is destroyed before the librarian
    // that holds the centre, so it must be taken off the list first.
    void TearDown() override { librarian.center.removeObserver(&log, kNotifyTaskProgress, nullptr); }

    // A preset named name with an Amp at position 0 whose Gain is gain.
    JxKasmoPreset* makePreset(const char* name, float gain = 5.0f) {
        // The caller owns the returned preset. Version 7 matches the device version FormTest puts
        // in info. With a null name the name property is left unset.
        auto* p = new JxKasmoPreset(JxKasmoPreset::kDeviceKasmo, 7, &defs);
        p->setGroupModel(0, "input", "K52_AppDSPFlowInput");
        p->setGroupModel(0, "output", "K52_AppDSPFlowOutput");
        p->setGroupModel(0, "block0", "Amp");
        p->setParamValue(0, "block0", "@type", JxVariant(uint32_t(1)), true);
        p->setParamValue(0, "block0", "@position", JxVariant(uint32_t(0)), true);
        p->setParamValue(0, "block0", "Gain", JxVariant(gain), true);
        if (name) p->setProperty(int32_t(JxEdLibPresetV5::kPropertyMeta), "name", JxVariant(name));
        return p;
    }
    // The unit's form of such a preset.
    JxBuffer unitForm(float gain) {
        // The preset is needed just for the conversion and is freed on return; the metadata
        // produced beside the form is dropped.
        std::unique_ptr<JxKasmoPreset> p(makePreset("x", gain));
        JxBuffer out;
        JxVariant meta;
        EXPECT_EQ(KasmoPresetForm(*p).toDeviceForm(&info, out, meta), 0);
        return out;
    }
    // The Gain of block0 of a form as the unit holds it.
    float gainOf(const JxBuffer& form) {
        // Reads the form into a fresh preset, so the result depends on the bytes alone. The -1.0f
        // is the fallback handed to variantToFloat.
        JxKasmoPreset p(JxKasmoPreset::kDeviceKasmo, 7, &defs);
        EXPECT_EQ(KasmoPresetForm(p).fromDeviceForm(&info, form.data(), form.length(), true), 0);
        JxVariant v;
        p.getParamValue(0, "block0", "Gain", v);
        return variantToFloat(v, -1.0f);
    }
    // A unit setlist of n slots named Old0.. holding forms with Gain 1.0.
    void unitSetlist(const char* name, uint32_t n) {
        FakeKasmoLibrarianService::Setlist& list = service.addSetlist(name, n);
        for (uint32_t i = 0; i < n; ++i) {
            list.presets[i].name = JxString::formatted("Old%u", i);
            list.presets[i].form = unitForm(1.0f);
        }
    }
    // Presets and skip flags are parallel lists, so both grow together. If the first append fails,
    // the ASSERT returns before the flag is added and the indices still match.
    void addSlot(JxKasmoSetlist& setlist, JxEdLibPresetV5* preset, bool skip = false) {
        ASSERT_TRUE(setlist.presets().append(preset));
        ASSERT_TRUE(setlist.skipFlags().append(skip));
    }
    // Both indices must name an existing setlist and slot.
    std::string unitName(uint32_t setlist, uint32_t slot) {
        return service.setlists[setlist].presets[slot].name.cString();
    }

    // Declared before service, whose initializer takes a reference to it; the pointer back to the
    // service is therefore set in SetUp.
    FakeLibrarian librarian;
    CheckedService service{librarian};
    ProgressLog log;
    JxVariant progress;
    JxVariant results;
};

}  // namespace setlisttest
