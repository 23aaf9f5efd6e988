#include "LibrarianRig.h"

TEST(LibrarianUiLock, DepthTable) {
    LibrarianRig rig;
    KasmoLibrarianService& s = rig.service;
    // Two locks send one op 255; the matching unlocks send one op 254, on the second.
    EXPECT_EQ(0, s.lockDeviceUI());
    EXPECT_EQ(0, s.lockDeviceUI());
    EXPECT_EQ(2, s.uiLockDepth());
    EXPECT_EQ(1u, rig.unit.lockRequests());
    EXPECT_EQ(0, s.unlockDeviceUI(false));
    EXPECT_EQ(0u, rig.unit.unlockRequests());
    EXPECT_TRUE(rig.unit.locked());
    EXPECT_EQ(0, s.unlockDeviceUI(false));
    EXPECT_EQ(1u, rig.unit.unlockRequests());
    EXPECT_FALSE(rig.unit.locked());
    EXPECT_EQ(0, s.uiLockDepth());

    // An unlock at depth 0 sends nothing and stays at 0.
    EXPECT_EQ(0, s.unlockDeviceUI(false));
    EXPECT_EQ(1u, rig.unit.unlockRequests());
    EXPECT_EQ(0, s.uiLockDepth());

    // A forced unlock from depth 3 sends op 254 and leaves 0.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(0, s.lockDeviceUI());
    EXPECT_EQ(3, s.uiLockDepth());
    EXPECT_EQ(0, s.unlockDeviceUI(true));
    EXPECT_EQ(2u, rig.unit.unlockRequests());
    EXPECT_EQ(0, s.uiLockDepth());
}

TEST(LibrarianUiLock, FourRefusalsGiveUpAndKeepTheDepth) {
    LibrarianRig rig;
    rig.unit.refuse(255, -5, 4);
    const uint64_t start = platform::clock::nowMs();
    EXPECT_EQ(-8216, runSimulated([&] { return rig.service.lockDeviceUI(); }));
    EXPECT_EQ(4u, rig.unit.lockRequests());
    EXPECT_GE(platform::clock::nowMs() - start, 750u);   // three waits of 250 ms between four tries
    EXPECT_EQ(0, rig.service.uiLockDepth());

    // Three refusals: the fourth try takes the lock.
    rig.unit.refuse(255, -5, 3);
    EXPECT_EQ(0, runSimulated([&] { return rig.service.lockDeviceUI(); }));
    EXPECT_EQ(8u, rig.unit.lockRequests());
    EXPECT_EQ(1, rig.service.uiLockDepth());
}

TEST(LibrarianUiLock, SuspendAndResume) {
    LibrarianRig rig;
    KasmoLibrarianService& s = rig.service;
    // Nothing held: nothing sent.
    EXPECT_EQ(0, s.suspendDeviceUILock());
    s.resumeDeviceUILock(0);
    EXPECT_EQ(0u, rig.unit.lockRequests() + rig.unit.unlockRequests());

    s.lockDeviceUI();
    s.lockDeviceUI();
    EXPECT_EQ(2, s.suspendDeviceUILock());
    EXPECT_EQ(1u, rig.unit.unlockRequests());
    EXPECT_FALSE(rig.unit.locked());
    EXPECT_EQ(2, s.uiLockDepth());
    s.resumeDeviceUILock(2);
    EXPECT_EQ(2u, rig.unit.lockRequests());
    EXPECT_TRUE(rig.unit.locked());
    EXPECT_EQ(2, s.uiLockDepth());

    // A refused release is -1; a refused resume (no retries) keeps the depth.
    rig.unit.refuse(254, -5);
    EXPECT_EQ(-1, s.suspendDeviceUILock());
    rig.unit.refuse(255, -5);
    s.resumeDeviceUILock(5);
    EXPECT_EQ(3u, rig.unit.lockRequests());
    EXPECT_EQ(2, s.uiLockDepth());
}

TEST(LibrarianUiLock, ClosedServiceRefusesAndKeepsTheDepth) {
    LibrarianRig rig(0x210007, false);
    KasmoLibrarianService& s = rig.service;
    EXPECT_EQ(-8207, s.lockDeviceUI());
    EXPECT_EQ(0, s.uiLockDepth());
    ASSERT_EQ(0, s.open());
    s.lockDeviceUI();
    s.close();
    // The depth survives close; the lock functions report the lost unit.
    EXPECT_EQ(1, s.uiLockDepth());
    EXPECT_EQ(-1, s.suspendDeviceUILock());
    EXPECT_EQ(-8207, s.unlockDeviceUI(false));
    EXPECT_EQ(0, s.uiLockDepth());
    EXPECT_EQ(1u, rig.unit.lockRequests());
    EXPECT_EQ(0u, rig.unit.unlockRequests());
}

// A lock the unit took without answering in time is reported as the time-out
// it is (no busy unit to ask again), and counted as held, so that the
// caller's unlock frees the unit's screen.
TEST(LibrarianUiLock, AnUnansweredLockIsToldAsSuchAndFreedByTheUnlock) {
    LibrarianRig rig;
    rig.endpoint.queueMode(simunit::ReplyMode::None);
    EXPECT_EQ(-8212, runSimulated([&] { return rig.service.lockDeviceUI(); }));
    EXPECT_EQ(1u, rig.unit.lockRequests());
    EXPECT_TRUE(rig.unit.locked());
    EXPECT_EQ(0, rig.service.unlockDeviceUI(false));
    EXPECT_EQ(1u, rig.unit.unlockRequests());
    EXPECT_FALSE(rig.unit.locked());
    EXPECT_EQ(0, rig.service.uiLockDepth());
}
