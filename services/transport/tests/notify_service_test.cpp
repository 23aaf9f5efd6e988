#include <gtest/gtest.h>

#include "ServiceTestKit.h"
#include "services/KasmoNotifyService.h"
#include "services/testing/StandInLibrarian.h"

namespace {

struct Call {
    std::string slot;
    uint32_t code;
    int32_t key;   // one value of the argument, where the case needs it
};

// Records each delegate call with the first key it can read.
class RecordingDelegate : public KasmoNotifySvcDelegate {
public:
    std::vector<Call> calls;
    std::mutex mutex;
    void add(const char* s, uint32_t code, const JxVariant& v, uint16_t k) {
        std::lock_guard<std::mutex> hold(mutex);
        calls.push_back({s, code, v[JxVariant(uint32_t(k))].toInt32()});
    }
    void onPresetLoadEvent(uint32_t code, const JxVariant& d) override { add("presetLoad", code, d, 23); }
    void onFlowChanged(uint32_t code, const JxVariant& d) override { add("flow", code, d, 1); }
    // Settings and EQ settings share code 22 and are told apart by slot alone. Key 118 holds the
    // setting's number, such as 15 or 195.
    void onSettingChanged(const JxVariant& d) override { add("setting", 22, d, 118); }
    void onEqSettingChanged(const JxVariant& d) override { add("eq", 22, d, 118); }
    void onCursorChanged(const JxVariant& d) override { add("cursor", 39, d, 1); }
    void onControllerChanged(const JxVariant& d) override { add("controller", 34, d, 1); }
    void onFootswitchAssigned(const JxVariant& d) override { add("fsAssigned", 31, d, 1); }
    void onFootswitchUnassigned(const JxVariant& d) override { add("fsUnassigned", 33, d, 1); }
    void onRefreshRequested(const JxVariant& d) override { add("refresh", 32, d, 1); }
    void onMidiClockChanged(const JxVariant& d) override { add("midiClock", 50, d, 59); }
    void onDeviceEvent42(const JxVariant& d) override { add("event42", 42, d, 1); }
    // Both events are recorded under code 46; only the slot name shows which one came.
    void onDeviceEvent46(bool flag, const JxVariant& d) override { add(flag ? "event46" : "event47", 46, d, 1); }
    // The label follows the code, not the method name: 4 reports the preset being played, 5 a
    // stored one.
    void onPresetSaved(const JxVariant& d) override { add("playing", 4, d, 108); }
    void onPresetChanged(const JxVariant& d) override { add("stored", 5, d, 108); }
    void onFlowEvent2011(const JxVariant& d) override { add("flow2011", 2011, d, 1); }
    std::vector<Call> take() {
        std::lock_guard<std::mutex> hold(mutex);
        // Empties the list as it returns it, so each check sees only the calls made since the last
        // take().
        return std::exchange(calls, {});
    }
};

// A Notify service fed straight from the unit's notification source, on
// the test's thread.
struct NotifyRig {
    // Declaration order matters: the clock and the delegate exist before the service that uses
    // them and are destroyed after it.
    platform::clock::ScopedManual clock{1000000000ull};
    RecordingDelegate delegate;
    KasmoNotifyService notify{nullptr, nullptr, 0x210007, 0x301, 0, &delegate};
    simunit::NotifySource unit;
    NotifyRig() {
        unit.setSender([this](std::vector<uint8_t> frame) {
            // Skips the 8-byte frame header, as handleNotification() takes the body alone.
            notify.handleNotification(frame.data() + 8, uint32_t(frame.size() - 8));
        });
    }
    bool hasIgnore(uint32_t code, bool once, uint64_t timeout) {
        for (auto& e : notify.ignoreEntries()) {
            if (e.code == code) return e.once == once && e.timeout == timeout;
        }
        return false;
    }
};

}  // namespace

TEST(KasmoNotifyService, FlowEventCodes) {
    // In group 0, types 0 and 1 give 2000 + type, the rows for 2, 10 and 36 give 2002 + type (10
    // becomes 2012), and 39 maps to 2015. Group 1 gives 3000 + type up to 9. A result of 0 means
    // there is no code, as for type 37 in group 0 or anything tried in group 2.
    const struct { uint32_t group, type, code; } table[] = {
        {0, 0, 2000}, {0, 1, 2001}, {0, 2, 2004}, {0, 10, 2012}, {0, 36, 2038}, {0, 37, 0}, {0, 39, 2015},
        {1, 0, 3000}, {1, 9, 3009}, {1, 10, 0}, {2, 0, 0}};
    for (auto& t : table) {
        EXPECT_EQ(t.code, flowEventCode(t.group, t.type)) << t.group << "/" << t.type;
    }
}

TEST(KasmoNotifyService, CodeRewritesReachTheirSlots) {
    NotifyRig rig;
    rig.unit.presetLoad(2);
    auto calls = rig.delegate.take();
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ("presetLoad", calls[0].slot);
    EXPECT_EQ(1003u, calls[0].code);
    EXPECT_TRUE(rig.hasIgnore(1005, true, 1000));

    rig.unit.presetLoad(4);   // no rewrite for this sub-code
    calls = rig.delegate.take();
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ(23u, calls[0].code);

    // Registering first makes the arrival stick, so the wait below succeeds even with a time limit
    // of 0.
    rig.notify.registerWaiter(2012);
    rig.unit.flowChange(26, 0, 10);
    EXPECT_EQ(0, rig.notify.waitFor(2012, 0));
    calls = rig.delegate.take();
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ("flow", calls[0].slot);
    EXPECT_EQ(2012u, calls[0].code);
    EXPECT_EQ(10, calls[0].key);   // data[106]
    EXPECT_TRUE(rig.hasIgnore(2019, true, 500));

    rig.notify.registerWaiter(3004);
    rig.unit.flowChange(49, 1, 4);   // waiters only
    EXPECT_EQ(0, rig.notify.waitFor(3004, 0));
    EXPECT_TRUE(rig.delegate.take().empty());

    rig.unit.setting(195, 1);
    rig.unit.setting(15, 1);
    // 21 and 22 come out as 2023 and 2024, while 3 is reported as 2022.
    rig.unit.knobBurst(1, 21);
    rig.unit.knobBurst(1, 22);
    rig.unit.knobBurst(1, 3);
    calls = rig.delegate.take();
    ASSERT_EQ(5u, calls.size());
    EXPECT_EQ("eq", calls[0].slot);
    EXPECT_EQ(195, calls[0].key);
    EXPECT_EQ("setting", calls[1].slot);
    EXPECT_EQ(15, calls[1].key);
    EXPECT_EQ(2023u, calls[2].code);
    EXPECT_EQ(2024u, calls[3].code);
    EXPECT_EQ(2022u, calls[4].code);
}

TEST(KasmoNotifyService, OnceAndPlainIgnoreEntries) {
    NotifyRig rig;
    // A once entry is used up by the first match; a plain one drops every match until its time has
    // passed.
    rig.notify.addIgnore(39, true, 500);
    rig.notify.addIgnore(34, false, 500);
    rig.unit.cursor(1);
    rig.unit.cursor(2);
    rig.unit.controller(1);
    rig.unit.controller(2);
    auto calls = rig.delegate.take();
    ASSERT_EQ(1u, calls.size());   // the second cursor; both controllers were dropped
    EXPECT_EQ("cursor", calls[0].slot);
    EXPECT_EQ(2, calls[0].key);
    // Nothing has moved the clock since addIgnore(), so this lands exactly on the 500 ms limit.
    platform::clock::advanceMs(500);
    rig.unit.controller(3);        // at the limit: still suppressed
    EXPECT_TRUE(rig.delegate.take().empty());
    platform::clock::advanceMs(1);
    rig.unit.controller(4);        // expired: passes and removes the entry
    calls = rig.delegate.take();
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ(4, calls[0].key);
    EXPECT_FALSE(rig.hasIgnore(34, false, 500));
    // Adding a code replaces its entry.
    rig.notify.addIgnore(31, true, 100);
    rig.notify.addIgnore(31, false, 200);
    const auto entries = rig.notify.ignoreEntries();
    EXPECT_EQ(1, std::count_if(entries.begin(), entries.end(), [](auto& e) { return e.code == 31; }));
    EXPECT_TRUE(rig.hasIgnore(31, false, 200));
}

TEST(KasmoNotifyService, SuppressWindowAndWhitelist) {
    NotifyRig rig;
    rig.notify.beginSuppress(1000);
    // Inside a window, removing a code's ignore exempts that code: the cursor (39) passes while
    // refresh and MIDI clock are dropped.
    rig.notify.removeIgnore(39);
    rig.unit.refresh();
    rig.unit.cursor(7);
    rig.unit.midiClock(true);
    auto calls = rig.delegate.take();
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ("cursor", calls[0].slot);
    // A window is already over at exactly its length, unlike an ignore entry, which still drops at
    // its limit.
    platform::clock::advanceMs(1000);
    rig.unit.refresh();   // the window has run out: this one ends it and passes
    EXPECT_FALSE(rig.notify.suppressing());
    calls = rig.delegate.take();
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ("refresh", calls[0].slot);
}

TEST(KasmoNotifyService, RepliesPassAnUnboundedWindow) {
    platform::clock::ScopedManual clock;
    StandInLibrarian librarian;
    FakeDevicePort editorPort, notifyPort;
    simunit::ServiceEndpoint unit(6);
    simunit::NotifySource source;
    // Replies sent by way of the notify route leave through source as code 20. They then travel
    // from the Notify service to the librarian's onEditorReply() and on to the editor's engine.
    unit.setNotifyRoute(&source, 20);
    editorPort.setUnit([&](std::span<const uint8_t> b) { unit.feed(b); });
    unit.setSender([&](std::vector<uint8_t> b) { editorPort.push(b); });
    source.setSender([&](std::vector<uint8_t> b) { notifyPort.push(b); });
    ReplyService editor(&librarian.center(), &editorPort);
    KasmoNotifyService notify(&librarian.center(), &notifyPort, 0x210007, 0x301, 0, &librarian);
    // With no librarian service the chain ends after the editor's handshake, so the Notify service
    // is opened by hand below.
    librarian.setServices(&editor, nullptr, &notify);
    notify.beginSuppress(KasmoNotifyService::kUntilCleared);
    ASSERT_EQ(0, editor.open());
    ASSERT_EQ(0, notify.open());
    EXPECT_EQ(&notify, librarian.chainedNotify());

    unit.setOperation(8, [](const simunit::UnitRequest&) {
        simunit::UnitPacker p;
        p.u32(88);
        return p.take();
    });
    unit.queueMode(simunit::ReplyMode::ViaNotify);
    JxVariant reply;
    // No exemption was made for code 20, so this succeeds only if replies get past the window by
    // themselves.
    EXPECT_EQ(0, editor.request(8, JxVariant(), reply));
    EXPECT_EQ(88u, reply.toUInt32());

    // Code 4 confirms a select of the slot being played, code 5 a store.
    librarian.expectSelect(0, 12);
    // Both expectations are armed before the unit sends anything, since a location that matches
    // nothing is dropped and not remembered.
    librarian.expectStore(0, 3);
    // Code 4 also ends the window, which is why code 5 needs no exemption of its own.
    notify.removeIgnore(4);   // let it through the window
    source.presetPlaying(0, 12);
    EXPECT_TRUE(librarian.waitSelect(-1));
    source.presetStored(0, 3);
    EXPECT_TRUE(librarian.waitStore(-1));
}

TEST(KasmoNotifyService, Waiters) {
    NotifyRig rig;
    // Registered before the code arrived: returns at once.
    rig.notify.registerWaiter(32);
    rig.unit.refresh();
    // The clock stands still, so only the remembered arrival can end this wait.
    EXPECT_EQ(0, rig.notify.waitFor(32, 1000));
    EXPECT_EQ(0u, rig.notify.waiterCount());
    // Never arrives: -101 once the time has passed, and the entry is gone.
    auto f = platform::clock::testing::startCounted([&] { return rig.notify.waitFor(40, 300); });
    // The waiter sits on another thread and times out only because the clock is stepped here, 50
    // ms at a time, until 300 ms have passed.
    EXPECT_EQ(KasmoNotifyService::kWaitTimedOut, advanceUntilReady(f, 50));
    EXPECT_EQ(0u, rig.notify.waiterCount());
    // Two waiters on one code both return 0; the last one removes the entry.
    auto a = std::async(std::launch::async, [&] { return rig.notify.waitFor(50, 60000); });
    auto b = std::async(std::launch::async, [&] { return rig.notify.waitFor(50, 60000); });
    // Both threads must be waiting before the event is sent; one that came later would miss it and
    // wait on a clock that no longer moves.
    ASSERT_TRUE(eventually([&] { return rig.notify.waitingOn(50) == 2; }));
    rig.unit.midiClock(false);
    EXPECT_EQ(0, a.get());
    EXPECT_EQ(0, b.get());
    EXPECT_EQ(0u, rig.notify.waiterCount());
}

TEST(KasmoNotifyService, SideEffectsPerCode) {
    NotifyRig rig;
    // 4: ends the window, ignores the preset-load echoes and settings.
    rig.notify.beginSuppress(5000);
    // Without the exemption the window would drop code 4 before it could have any effect.
    rig.notify.removeIgnore(4);
    rig.unit.presetPlaying(1, 2);
    EXPECT_FALSE(rig.notify.suppressing());
    for (uint32_t c : {23u, 1000u, 1003u, 1005u}) EXPECT_TRUE(rig.hasIgnore(c, false, 500)) << c;
    EXPECT_TRUE(rig.hasIgnore(22, false, 500));
    rig.notify.endSuppress();
    // 5: ignores 22, 39 once and 34.
    rig.unit.presetStored(1, 2);
    EXPECT_TRUE(rig.hasIgnore(22, false, 500));
    EXPECT_TRUE(rig.hasIgnore(39, true, 500));
    EXPECT_TRUE(rig.hasIgnore(34, false, 500));
    // The plain entry on 34 added just above would still be live, as no time passes, and would
    // swallow the controller event that follows.
    rig.notify.endSuppress();
    // 34 on the supported unit: one 33 is dropped within 200 ms.
    rig.unit.controller(1);
    EXPECT_TRUE(rig.hasIgnore(33, true, 200));
    rig.notify.endSuppress();
    // Discards the calls gathered by the steps above, so the counts below start from zero.
    rig.delegate.take();
    // 42 opens an unbounded window that lets 46 or 47 through, which close it.
    rig.unit.snapshotBurst(true);
    auto calls = rig.delegate.take();
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ("event42", calls[0].slot);
    EXPECT_EQ("event46", calls[1].slot);
    EXPECT_FALSE(rig.notify.suppressing());
    rig.unit.snapshotBurst(false);
    calls = rig.delegate.take();
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ("event47", calls[1].slot);
    // 8 opens a 1000 ms window in which 4 and 9 pass; 9 closes it.
    rig.unit.send(8, {});
    EXPECT_TRUE(rig.notify.suppressing());
    // Code 32 is not among the codes this window lets through.
    rig.unit.refresh();
    EXPECT_TRUE(rig.delegate.take().empty());
    rig.unit.send(9, {});
    EXPECT_FALSE(rig.notify.suppressing());
    // 2011 ignores the next cursor within 250 ms; 33 then 31 both reach the delegate.
    rig.unit.flowChange(26, 0, 9);
    // Flow type 9 in group 0 gave 2002 + 9 = 2011. This cursor is swallowed, so three calls
    // remain: the flow event and the two halves of the footswitch move.
    rig.unit.cursor(1);
    rig.unit.footswitchMove(2);
    calls = rig.delegate.take();
    ASSERT_EQ(3u, calls.size());
    EXPECT_EQ("flow2011", calls[0].slot);
    EXPECT_EQ("fsUnassigned", calls[1].slot);
    EXPECT_EQ("fsAssigned", calls[2].slot);
}

TEST(KasmoNotifyService, ReaderDeliversNotificationsAndDropsGarbage) {
    platform::clock::ScopedManual clock;
    RecordingDelegate delegate;
    FakeDevicePort port;
    simunit::NotifySource source;
    source.setSender([&](std::vector<uint8_t> b) { port.push(b); });
    KasmoNotifyService notify(nullptr, &port, 0x210007, 0x301, 0, &delegate);
    // Has to come before the pushes, because opening the port empties its queue.
    ASSERT_EQ(0, notify.open());
    const uint8_t junk[] = {0xc1, 0xff, 0x00};
    // Neither of these two frames may produce a call or stop the reader; the good frames behind
    // them show that it stays in step.
    port.push(simunit::unitFrame(1, 4, junk));
    port.push(simunit::unitFrame(1, 4, {}));
    source.knobBurst(30);
    source.setting(15, 2);
    // Delivery runs on the reader's thread, so the case polls under the delegate's mutex for 30
    // knob events plus one setting.
    ASSERT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> hold(delegate.mutex);
        return delegate.calls.size() == 31;
    }));
    EXPECT_TRUE(notify.readerRunning());
    // The setting was sent last, so finding it at the back shows that order is kept.
    EXPECT_EQ("setting", delegate.take().back().slot);
    EXPECT_EQ(0, notify.close());
}
