/*
 * Checks the driver's building blocks one at a time, without a device: byte rings and FIFOs,
 * lists, segment copying, waits and locks, trace names, family selection, lateness and descriptor
 * walks. Tests that touch kernel objects share a fixture whose teardown looks for leftover pool
 * memory and recorded violations. Those that wait run on a discrete simulated clock, so elapsed
 * time can be compared exactly. The descriptor tests build well-formed configuration bytes with
 * small helpers, then alter single bytes to reach the edge cases.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <numeric>
#include <thread>
#include <vector>

#include "drivers/usbaudio/Frame.h"
#include "drivers/usbaudio/MessageDevice.h"
#include "drivers/usbaudio/Support.h"
#include "drivers/usbaudio/UsbDeviceBase.h"
#include "platform/clock/Clock.h"
#include "platform/kernel/KernelSim.h"

namespace {

using namespace usbaudio;
namespace clk = platform::clock;
namespace kernel = platform::kernel;

class SupportTest : public ::testing::Test {
protected:
    // Runs after the test body's locals are destroyed, so pool memory their destructors failed to
    // return shows up here. Tests declared with plain TEST don't pass through this check.
    void TearDown() override {
        EXPECT_TRUE(kernel::outstandingPool().empty());
        EXPECT_EQ(kernel::takeViolations(), std::vector<std::string>{});
    }
};

// Consecutive values from `first`, so a wrong offset or order after a wrap shows in the
// comparison. Values pass from 255 to 0 when n is large enough.
std::vector<uint8_t> bytes(size_t n, uint8_t first = 1) {
    std::vector<uint8_t> v(n);
    std::iota(v.begin(), v.end(), first);
    return v;
}

TEST_F(SupportTest, ByteRingRefusesAWriteOfExactlyTheFreeSpace) {
    ByteRing r;
    ASSERT_TRUE(r.init(16));
    ASSERT_TRUE(r.isValid());
    const auto data = bytes(16);
    // A write is all or nothing: 16 bytes don't fit the 15 usable ones, and none are stored. One
    // byte stays free so that equal read and write positions can only mean empty.
    EXPECT_EQ(r.write(16, data.data()), 0u);
    EXPECT_EQ(r.write(15, data.data()), 15u);
    EXPECT_EQ(r.freeSpace(false), 1u);
    EXPECT_EQ(r.write(1, data.data()), 0u);  // the ring never fills completely
    std::vector<uint8_t> out(16);
    EXPECT_EQ(r.read(16, out.data()), 0u);  // more than stored: nothing
    EXPECT_EQ(r.read(10, out.data()), 10u);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 10), std::vector<uint8_t>(data.begin(), data.begin() + 10));
    // Across the end of the storage.
    EXPECT_EQ(r.write(8, data.data()), 8u);
    // Reading 10 of 15 bytes left 11 to 15 stored at offsets 10 to 14. The write of 8 put its
    // first byte at offset 15 and the other seven at offsets 0 to 6, so the peek has to join two
    // pieces. It consumes nothing: 13 bytes are still in use afterwards.
    EXPECT_EQ(r.peek(13, out.data()), 13u);
    const std::vector<uint8_t> expected{11, 12, 13, 14, 15, 1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 13), expected);
    EXPECT_EQ(r.usedBytes(), 13u);
}

TEST_F(SupportTest, ByteRingOfASizeThatIsNoPowerOfTwoStaysInvalid) {
    ByteRing r;
    // init reports success even for 12, so its result alone doesn't tell whether the ring is
    // usable; isValid does. Every transfer on such a ring moves 0 bytes.
    EXPECT_TRUE(r.init(12));
    EXPECT_FALSE(r.isValid());
    uint8_t b[4] = {1, 2, 3, 4};
    EXPECT_EQ(r.write(2, b), 0u);
    EXPECT_EQ(r.read(1, b), 0u);
    EXPECT_EQ(r.peek(1, b), 0u);
    EXPECT_EQ(r.freeSpace(false), 0u);
    ByteRing twice;
    EXPECT_TRUE(twice.init(8));
    EXPECT_FALSE(twice.init(8));  // already valid
}

TEST_F(SupportTest, NextMessageSizeNeedsTheWholeFrame) {
    ByteRing r;
    ASSERT_TRUE(r.initMessageRing());
    uint32_t size = 0;
    // Eight header bytes, of which the first four hold the payload length, low byte first, then
    // the payload: 8 + 4 = 12 bytes in all. The writes below stop at 7 and 8 bytes to test an
    // incomplete header and a header without its payload.
    const uint8_t frame[12] = {4, 0, 0, 0, 0, 0, 0, 0, 9, 9, 9, 9};
    ASSERT_EQ(r.write(7, frame), 7u);
    EXPECT_FALSE(r.nextMessageSize(&size));
    ASSERT_EQ(r.write(1, frame + 7), 1u);
    EXPECT_FALSE(r.nextMessageSize(&size));  // 8 stored, 12 needed
    ASSERT_EQ(r.write(4, frame + 8), 4u);
    EXPECT_TRUE(r.nextMessageSize(&size));
    EXPECT_EQ(size, 12u);
}

TEST_F(SupportTest, NextMessageSizeReadsALengthWordAcrossTheEnd) {
    ByteRing r;
    ASSERT_TRUE(r.initMessageRing());
    std::vector<uint8_t> fill(65535, 0);
    ASSERT_EQ(r.write(65535, fill.data()), 65535u);
    ASSERT_EQ(r.read(65535, fill.data()), 65535u);  // readPos now at the storage's last byte
    // The length word 0x0102 straddles the end: low byte last, high byte first.
    std::vector<uint8_t> frame(0x0102 + 8, 0);
    frame[0] = 0x02;
    frame[1] = 0x01;
    // The frame is 258 + 8 = 266 bytes. Only its first byte fits at the end of the storage;
    // reading the length without wrapping would take the other bytes from outside the ring.
    ASSERT_EQ(r.write(static_cast<uint32_t>(frame.size()), frame.data()), frame.size());
    uint32_t size = 0;
    EXPECT_TRUE(r.nextMessageSize(&size));
    EXPECT_EQ(size, 0x0102u + 8);
}

TEST_F(SupportTest, MidiRingCountsStatusBytes) {
    MidiByteRing r;
    ASSERT_TRUE(r.init(8));
    // Bytes with the top bit set count as status bytes: 0x90 and 0xF8 here, while 0x40 and 0x7F
    // are data. Reading the first two bytes therefore lowers the count from 2 to 1.
    const uint8_t m[] = {0x90, 0x40, 0x7F, 0xF8};
    EXPECT_EQ(r.write(4, m), 4u);
    EXPECT_EQ(r.statusBytes(), 2u);
    uint8_t out[8];
    // Unlike ByteRing, which gives nothing when asked for more than it holds, this ring returns
    // the 4 bytes it has.
    EXPECT_EQ(r.peek(8, out), 4u);
    EXPECT_EQ(r.read(2, out), 2u);
    EXPECT_EQ(r.statusBytes(), 1u);
    EXPECT_EQ(r.read(8, out), 2u);  // takes what there is
    EXPECT_EQ(r.statusBytes(), 0u);
    r.write(3, m);
    // The status count is kept beside the positions, so a reset has to clear both; a stale count
    // would announce messages that are no longer stored.
    r.reset(false);
    EXPECT_EQ(r.statusBytes(), 0u);
    EXPECT_EQ(r.usedBytes(), 0u);
}

TEST_F(SupportTest, ByteFifoKeepsOneByteFreeAndWrapsInTwoPieces) {
    ByteFifo f;
    ASSERT_TRUE(f.create(8));
    const auto data = bytes(8);
    EXPECT_EQ(f.write(7, data.data()), 7u);
    EXPECT_TRUE(f.isFull());
    EXPECT_EQ(f.write(1, data.data()), 0u);
    uint8_t out[8]{};
    EXPECT_EQ(f.read(3, out), 3u);
    EXPECT_EQ(f.write(3, data.data() + 4), 3u);  // one byte at the end, two at the start
    EXPECT_TRUE(f.isFull());
    // To the end of the storage, then on from its start.
    EXPECT_EQ(f.read(8, out), 7u);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 7), (std::vector<uint8_t>{4, 5, 6, 7, 5, 6, 7}));
    EXPECT_TRUE(f.isEmpty());
    EXPECT_EQ(f.read(1, out), 0u);
}

TEST_F(SupportTest, ByteFifoWithoutAHeaderIsNeitherEmptyNorReadable) {
    ByteFifo f;
    // False here doesn't promise data: with no header attached, reads and writes still move 0
    // bytes. Callers can't use isEmpty to find out whether the FIFO is set up.
    EXPECT_FALSE(f.isEmpty());
    uint8_t b[4];
    EXPECT_EQ(f.read(4, b), 0u);
    EXPECT_EQ(f.write(1, b), 0u);
    FifoHeader header{};
    uint8_t storage[16];
    EXPECT_TRUE(f.attach(&header, storage, 16));
    EXPECT_EQ(f.write(4, b), 4u);
    EXPECT_EQ(header.writePos, 4u);  // the caller's header carries the positions
    f.flush();
    EXPECT_TRUE(f.isEmpty());
    EXPECT_TRUE(f.attachData(storage, 16));
    EXPECT_TRUE(f.isEmpty());
}

TEST_F(SupportTest, ClientListFindsByApplicationIdAndEmptiesCleanly) {
    // The smallest client the list can hold: the id returned by the override is the key that
    // findByApplicationId compares.
    struct Item : ClientItem {
        explicit Item(uint32_t id) : id(id) {}
        uint32_t applicationId() const override { return id; }
        uint32_t id;
    };
    Item a(32), b(33), c(34);
    {
        // The inner scope ends the list before the items. They live on the stack, so the list must
        // not delete them, and any pool memory it still holds for an entry must go back in its
        // destructor or the fixture's teardown fails.
        ClientList list;
        list.add(&a);
        list.add(&b);
        list.add(&c);
        EXPECT_EQ(list.count(false), 3u);
        EXPECT_EQ(list.findByApplicationId(33, false), &b);
        EXPECT_EQ(list.findByApplicationId(99, false), nullptr);
        list.remove(&b);
        list.remove(&b);  // not in the list: nothing changes
        EXPECT_EQ(list.count(false), 2u);
        list.remove(&a);
        list.remove(&c);
        EXPECT_EQ(list.count(false), 0u);
        EXPECT_EQ(list.head(), nullptr);
        list.add(&a);  // freed with the list
    }
}

TEST_F(SupportTest, ListPrimitivesAndSplice) {
    ListEntry head, source, e[4];
    listInit(&head);
    listInit(&source);
    // A circular list is empty when its head points to itself. Removal must report that as null
    // and not hand out the head as if it were an entry.
    EXPECT_EQ(listRemoveHead(&head), nullptr);
    for (auto& x : e) {
        listInsertTail(&source, &x);
    }
    // Append the whole source list to head.
    listSplice(&head, source.next, &source, true);
    // The range runs from source.next up to, but not including, the source head. That head must be
    // linked back to itself, or both lists would claim the same four entries.
    EXPECT_EQ(source.next, &source);
    std::vector<ListEntry*> order;
    for (ListEntry* p = head.next; p != &head; p = p->next) {
        order.push_back(p);
    }
    ASSERT_EQ(order.size(), 4u);
    EXPECT_EQ(order[0], &e[0]);
    EXPECT_EQ(order[3], &e[3]);
    EXPECT_EQ(listRemoveHead(&head), &e[0]);
    // A removed entry has its link cleared, so it no longer leads back into the list.
    EXPECT_EQ(e[0].next, nullptr);
}

TEST_F(SupportTest, CopyFromSegmentsWalksTheSegments) {
    const uint8_t a[] = {1, 2, 3}, b[] = {4}, c[] = {5, 6, 7, 8};
    const Segment segments[] = {{a, 3}, {b, 1}, {c, 4}};
    // Starts at offset 1 of the first segment with 7 bytes to go: 3 + 1 + 4 = 8 in the segments,
    // less the one skipped.
    SegmentCursor cursor{segments, 1, 7};
    uint8_t out[8]{};
    // Takes 2 and 3 from the first segment, 4 from the second and 5 from the third. The cursor
    // keeps its place inside the third segment, so the next call goes on at 6.
    EXPECT_EQ(copyFromSegments(cursor, out, 4), 4u);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{2, 3, 4, 5}));
    EXPECT_EQ(copyFromSegments(cursor, out, 10), 3u);  // only what remains
    EXPECT_EQ(std::vector<uint8_t>(out, out + 3), (std::vector<uint8_t>{6, 7, 8}));
    EXPECT_EQ(cursor.remaining, 0u);
}

TEST_F(SupportTest, EventWaitsTakeClockTime) {
    // The discrete clock comes first, then this thread joins it as a simulation thread. Time then
    // moves by the waits themselves, which is why the checks below can demand exactly 100 ms.
    clk::ScopedDiscrete discrete(0);
    clk::SimulationThread me;
    KernelEvent e;
    e.init();
    const uint64_t t0 = clk::nowMs();
    EXPECT_FALSE(e.wait(100));
    EXPECT_EQ(clk::nowMs() - t0, 100u);
    e.set();
    // The event is already set, so the wait returns at once and the total since t0 stays at 100.
    EXPECT_TRUE(e.wait(100));
    EXPECT_EQ(clk::nowMs() - t0, 100u);
    KernelTimer t;
    t.init();
    // The result tells whether the timer was already pending, not whether arming it worked: false
    // the first time, true when it is set again.
    EXPECT_FALSE(t.set(5));
    EXPECT_TRUE(t.set(5));  // already pending
    EXPECT_FALSE(t.isSignalled());
    clk::sleepMs(6);
    EXPECT_TRUE(t.isSignalled());
    // The 5 ms timer ran out during the 6 ms sleep, so there is nothing left to cancel.
    EXPECT_FALSE(t.cancel());
    kernel::stopDispatchWorkers();
}

TEST_F(SupportTest, MutexLayerTimesOutAtOnceWhenHeldElsewhere) {
    clk::ScopedDiscrete discrete(0);
    clk::SimulationThread me;
    OsMutex m{};
    ASSERT_EQ(osMutexCreate(m), kOsOk);
    // Handshake between the two threads: 1 means the holder has the mutex, 2 asks it to let go, 3
    // says it has released it.
    std::atomic<int> state{0};
    // Announces the holder before it is created; its SimulationThread(true) answers this call. The
    // two belong together.
    clk::expectSimulationThread();
    std::thread holder([&] {
        clk::SimulationThread sim(true);
        EXPECT_EQ(osMutexAcquireInfinite(m), kOsOk);
        state = 1;
        while (state != 2) {
            clk::sleepMs(1);
        }
        osMutexRelease(m);
        state = 3;
    });
    while (state != 1) {
        clk::sleepMs(1);
    }
    const uint64_t t0 = clk::nowMs();
    // With a timeout of 0 a held mutex fails immediately, and the clock must not have moved.
    EXPECT_EQ(osMutexAcquire(m, 0), kOsTimeout);
    EXPECT_EQ(clk::nowMs(), t0);
    state = 2;
    // The holder may still be sleeping on the clock, so this thread waits on the clock too until
    // it has released. Only then is the join, which is no clock wait, sure to be short.
    while (state != 3) {
        clk::sleepMs(1);
    }
    holder.join();
    EXPECT_EQ(osMutexAcquire(m, 10), kOsOk);
    // Exactly one hold: the attempt that timed out must not have left a count behind.
    EXPECT_EQ(m.holdCount, 1);
    osMutexRelease(m);
    osMutexDestroy(m);
    OsMutex none{};
    EXPECT_EQ(osMutexAcquire(none, 5), kOsOk);  // no mutex: nothing to wait for

    SpinLockHolder* lock = nullptr;
    // A missing spin lock is an error, while the missing mutex just above counts as acquired.
    EXPECT_EQ(osSpinLockAcquire(lock), kOsNoLock);
    ASSERT_EQ(osSpinLockCreate(&lock), kOsOk);
    EXPECT_EQ(osSpinLockAcquire(lock), kOsOk);
    osSpinLockRelease(lock);
    osSpinLockDestroy(lock);
    EXPECT_EQ(lock, nullptr);

    KSEMAPHORE* s = nullptr;
    osSemaphoreCreate(&s, 0, 1);
    ASSERT_NE(s, nullptr);
    osSemaphoreRelease(s);
    osSemaphoreRelease(s);  // beyond the limit: traced, not fatal
    // Returns at once on the one count the semaphore can hold. The surplus release added none, so
    // a second wait here would block.
    osSemaphoreWait(s);
    osSemaphoreDestroy(s);
    kernel::stopDispatchWorkers();
}

TEST_F(SupportTest, TraceNames) {
    EXPECT_STREQ(clientKindName(2), "AUDIO_CLIENT_FAUX");
    EXPECT_STREQ(clientKindName(3), "Unknown client");
    EXPECT_STREQ(streamStateName(3), "StreamFailure");
    EXPECT_STREQ(avstreamMessageName(0x90000005), "AVSM_GET_PID");
    EXPECT_STREQ(avstreamPinName(3), "Unknown");
    EXPECT_STREQ(vuvizuviviMessageName(7), "IM_CALLBACK_HEARTBEAT");
    EXPECT_STREQ(vuvizuviviMessageName(1000), "Unknown message");
    EXPECT_STREQ(deviceControlName(0x80002804), "JX_USBLIB_IOCTL_GET_DEVICE_STATUS");
    EXPECT_STREQ(deviceControlName(0x80002808), "Unknown DeviceControl");
    // Only the low byte of the argument counts: 0x109 is looked up as 9. The value 16 still fits
    // in a byte and lies past the sixteen code indexes, so it isn't reduced to 0.
    EXPECT_STREQ(midiCodeIndexName(0x109), "Note on");
    EXPECT_STREQ(midiCodeIndexName(16), "unknown");
    EXPECT_STREQ(PowerStateName(8), "UnKnown Device Power State");
}

// ---- family selection and the engine's rules ----

TEST(FamilySelection, ByProductIdAndAudioClassTwo) {
    struct Case {
        uint16_t pid;
        bool uac2;
        FamilyKind kind;
    };
    // The audio class 2 flag can rule a product id out: 0x5059 and 0x5167 have a family only
    // without it. Recognised is a result of its own, distinct from None, and ids next to known
    // ones, such as 0x5067, must not match.
    const Case cases[] = {
        {0x4247, false, FamilyKind::Kasmo},          {0x424B, true, FamilyKind::Kasmo},
        {0x4246, false, FamilyKind::EightChannel},   {0x424A, true, FamilyKind::EightChannel},
        {0x5061, false, FamilyKind::StereoMessage},  {0x5066, false, FamilyKind::StereoMessage},
        {0x5068, false, FamilyKind::SixteenBitStereo}, {0x5070, false, FamilyKind::SixteenBitStereo},
        {0x5059, false, FamilyKind::MessagePort},    {0x5059, true, FamilyKind::None},
        {0x5167, false, FamilyKind::StereoEndpointRate}, {0x5167, true, FamilyKind::None},
        {0x4241, false, FamilyKind::Recognised},     {0x4244, false, FamilyKind::Recognised},
        {0x4243, false, FamilyKind::None},           {0x5067, false, FamilyKind::None},
        {0x0000, false, FamilyKind::None},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(selectFamily(c.pid, c.uac2), c.kind) << std::hex << c.pid << " " << c.uac2;
    }
}

// Puts a 9-byte configuration header before the descriptors and writes the total length, low byte
// first, into bytes 2 and 3. An interface of 9 bytes and an association of 8 give 26. The
// interface count in byte 4 stays 1 whatever is passed in.
std::vector<uint8_t> configWith(std::vector<std::vector<uint8_t>> descriptors) {
    std::vector<uint8_t> c{9, 2, 0, 0, 1, 1, 0, 0x80, 50};
    for (auto& d : descriptors) {
        c.insert(c.end(), d.begin(), d.end());
    }
    c[2] = static_cast<uint8_t>(c.size());
    c[3] = static_cast<uint8_t>(c.size() >> 8);
    return c;
}

TEST(FamilySelection, AudioClassTwoProbeWalk) {
    const std::vector<uint8_t> iad20{8, 0x0B, 0, 3, 1, 0, 0x20, 0};
    // Differs from iad20 only in the protocol byte, 0x10 for 0x20. The interface descriptor below
    // carries 0x20 too, yet must not count: only an association decides.
    const std::vector<uint8_t> iad10{8, 0x0B, 0, 3, 1, 0, 0x10, 0};
    const std::vector<uint8_t> itf{9, 4, 0, 0, 0, 1, 1, 0x20, 0};
    EXPECT_TRUE(hasAudio2Association(configWith({itf, iad20}).data(), configWith({itf, iad20}).size()));
    EXPECT_FALSE(hasAudio2Association(configWith({iad10, itf}).data(), configWith({iad10, itf}).size()));
    // A zero length ends the walk before the association.
    std::vector<uint8_t> zero = configWith({{2, 0x24}, iad20});
    // Offset 9 is the length byte of the first descriptor after the header. A walk that stepped by
    // this length would never move on.
    zero[9] = 0;
    EXPECT_FALSE(hasAudio2Association(zero.data(), zero.size()));
    // A descriptor running past the total ends it too.
    std::vector<uint8_t> past = configWith({itf, iad20});
    // The total drops from 26 to 25, while the association occupies bytes 18 to 25 and so ends one
    // byte beyond it.
    past[2] = static_cast<uint8_t>(past.size() - 1);
    EXPECT_FALSE(hasAudio2Association(past.data(), past.size()));
    // A total beyond the bytes given reads no further than the bytes.
    std::vector<uint8_t> longTotal = configWith({itf});
    longTotal[2] = 0xFF;
    EXPECT_FALSE(hasAudio2Association(longTotal.data(), longTotal.size()));
    EXPECT_FALSE(hasAudio2Association(nullptr, 0));
}

TEST(EngineRules, LateAndVeryLate) {
    struct Case {
        double interval;
        double expected;
        Lateness result;
    };
    // Late begins at twice the expected interval and VeryLate only above three times, so 3.0
    // against 1.0 is still Late. The limit scales: a gap of 2 is Late for 4.0 against 2.0 but on
    // time for 8.0 against 6.0. An interval of 0 is Late as well.
    const Case cases[] = {
        {1.0, 1.0, Lateness::OnTime},  {1.9, 1.0, Lateness::OnTime},  {2.0, 1.0, Lateness::Late},
        {3.0, 1.0, Lateness::Late},    {3.01, 1.0, Lateness::VeryLate}, {0.0, 1.0, Lateness::Late},
        {4.0, 2.0, Lateness::Late},    {6.0, 2.0, Lateness::Late},    {6.5, 2.0, Lateness::VeryLate},
        {8.0, 6.0, Lateness::OnTime},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(classifyInterval(c.interval, c.expected), c.result) << c.interval << " / " << c.expected;
    }
}

}  // namespace

namespace {

using usbaudio::findSettingEndpoints;
using usbaudio::SettingEndpoints;

// The endpoint count is fixed at 1, even where a test adds no endpoint after the interface; what
// belongs to a setting follows from the descriptors' order.
std::vector<uint8_t> interfaceDescriptor(uint8_t number, uint8_t alternate) {
    return {9, 4, number, alternate, 1, 1, 2, 0x20, 0};
}
// The top bit of the address marks an IN endpoint, and the low two bits of the attributes give the
// transfer type: 1 isochronous, 2 bulk. Thus 5 and 0x25 are both isochronous.
std::vector<uint8_t> endpointDescriptor(uint8_t address, uint8_t attributes) {
    return {7, 5, address, attributes, 0x70, 0x00, 1};
}

TEST(EndpointParsing, FindsTheSettingsEndpointsOnly) {
    std::vector<uint8_t> c = configWith({interfaceDescriptor(0, 0), endpointDescriptor(0x81, 2),
                                         interfaceDescriptor(1, 0), interfaceDescriptor(1, 1),
                                         endpointDescriptor(0x02, 5), interfaceDescriptor(2, 1),
                                         endpointDescriptor(0x83, 0x25)});
    // configWith writes an interface count of 1; this configuration has interfaces 0, 1 and 2.
    c[4] = 3;
    SettingEndpoints e;
    ASSERT_EQ(findSettingEndpoints(c.data(), c.size(), 1, 1, &e), STATUS_SUCCESS);
    ASSERT_NE(e.isoOut, nullptr);
    EXPECT_EQ(e.isoOut->bEndpointAddress, 0x02);
    EXPECT_EQ(e.isoIn, nullptr);   // interface 2's endpoint is not this setting's
    EXPECT_EQ(e.bulkIn, nullptr);  // nor interface 0's
    SettingEndpoints none;
    // An interface that doesn't exist is an error, unlike a setting that exists but lacks some
    // endpoint, which leaves that pointer null.
    EXPECT_EQ(findSettingEndpoints(c.data(), c.size(), 3, 0, &none), STATUS_INVALID_DEVICE_REQUEST);
}

TEST(EndpointParsing, TheWalkEndsAtAZeroLengthOrPastTheTotal) {
    std::vector<uint8_t> zero = configWith({interfaceDescriptor(0, 0), {0, 5, 0, 0, 0, 0, 0},
                                            endpointDescriptor(0x81, 1)});
    SettingEndpoints a;
    // The interface was found before the walk ended, so the call succeeds; the endpoint behind the
    // zero length just stays unseen.
    ASSERT_EQ(findSettingEndpoints(zero.data(), zero.size(), 0, 0, &a), STATUS_SUCCESS);
    EXPECT_EQ(a.isoIn, nullptr);
    // The endpoint runs one byte past the stated total.
    std::vector<uint8_t> past = configWith({interfaceDescriptor(0, 0), endpointDescriptor(0x81, 1)});
    past[2] = static_cast<uint8_t>(past.size() - 1);
    SettingEndpoints b;
    ASSERT_EQ(findSettingEndpoints(past.data(), past.size(), 0, 0, &b), STATUS_SUCCESS);
    EXPECT_EQ(b.isoIn, nullptr);
    // A total beyond the bytes retrieved reads only the bytes.
    std::vector<uint8_t> longTotal = configWith({interfaceDescriptor(0, 0), endpointDescriptor(0x81, 1)});
    // The header claims 255 bytes but 25 are given. The endpoint lies wholly within those 25, so
    // it must still be found.
    longTotal[2] = 0xFF;
    SettingEndpoints c;
    ASSERT_EQ(findSettingEndpoints(longTotal.data(), longTotal.size(), 0, 0, &c), STATUS_SUCCESS);
    EXPECT_NE(c.isoIn, nullptr);
}

}  // namespace
