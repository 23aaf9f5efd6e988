// The back-end against the USB audio driver loaded by the simulation host
// with the simulated Kasmo plugged in, through platform/deviceio; discrete
// time, the test thread being one of the simulation threads.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "KasmoDriverFixture.h"
#include "drivers/usbaudio/Frame.h"
#include "platform/clock/Clock.h"
#include "platform/deviceio/DeviceIo.h"
#include "simunit/UnitAudioFace.h"
#include "simunit/UnitUsbFace.h"
#include "testsupport/EventuallyOnClock.h"
#include "vuvizuvivi/backend/Backend.h"

namespace {

using namespace vuvizuvivi;
using namespace vuvizuvivi::backend;
namespace clk = platform::clock;
namespace dio = platform::deviceio;

// Collects the records a registration receives. The callback can run on the back-end's callback
// thread while the test thread counts, so both take the mutex.
struct Seen {
    std::mutex m;
    std::vector<std::vector<uint32_t>> records;
    static void record(void* context, const void* r) {
        auto* self = static_cast<Seen*>(context);
        // The record's first word is its size in bytes, which sets how much is copied: 16 gives
        // four words. The copy is needed because the test looks at the record after the callback
        // has returned.
        const uint32_t size = readU32(r);
        std::vector<uint32_t> words(size / 4);
        std::memcpy(words.data(), r, words.size() * 4);
        std::lock_guard<std::mutex> g(self->m);
        self->records.push_back(words);
    }
    size_t count() {
        std::lock_guard<std::mutex> g(m);
        return records.size();
    }
    // Returns quietly when the wait runs out, so tests assert the count afterwards. With n = 0 the
    // condition holds at once and nothing is waited for.
    void waitFor(size_t n) {
        testsupport::eventuallyOnClock([&] { return count() >= n; }, 5000);
    }
};

// Each test gets a fresh unit and driver, and a record that points at the driver's interface.
// Nothing is initialised in the back-end until the test calls open or an export.
class Backend : public kasmo_driver_test::KasmoDriverFixture {
public:
    void SetUp() override {
        startKasmo();
        // A fatal assertion inside startKasmo returns only from that function, so SetUp has to
        // stop by itself.
        if (HasFatalFailure()) {
            return;
        }
        const auto interfaces = dio::presentInterfaces(usbaudio::UsbAudioDeviceInterface);
        ASSERT_FALSE(interfaces.empty());
        record.descriptor.size = 532;
        // The exports find their object by this number alone. Tests that need a separate object
        // copy the record and change the number.
        record.descriptor.deviceNumber = 3;
        record.descriptor.vendorId = 0x0E41;
        record.descriptor.productId = simunit::UnitUsbFace::kProductId;
        // Copies at most one byte less than the array holds; the record was zeroed at
        // construction, so the path stays terminated even when cut.
        std::strncpy(record.interfacePath, interfaces.front().path.c_str(), sizeof record.interfacePath - 1);
    }
    void TearDown() override {
        // The back-end's objects are closed before the driver goes, since stopKasmo expects the
        // unload to report nothing left behind.
        closeAllDevicesForTesting();
        stopKasmo();
    }

    // The order matters: the application id is asked for after init, and enableCallbacks needs
    // that id. Returns init's error, or else the status of enableCallbacks.
    int32_t open() {
        const int32_t s = VuvizuviviBackendInit(&record);
        if (s < 0) return s;
        uint32_t id = 0;
        EXPECT_EQ(VuvizuviviBackendGetAppId(&record, &id), 0);
        appId = id;
        const int32_t enabled = VuvizuviviBackendEnableCallbacks(&record, id);
        // The driver keeps no record for a read that is not pending yet:
        // let the callback thread issue its next read.
        clk::sleepMs(10);
        return enabled;
    }
    // Builds a request with a 12-byte header: total size, id and a third word left at zero.
    // Parameters follow from byte 12, so three words make 12 + 4 * 3 = 24 bytes.
    static std::vector<uint8_t> message(uint32_t id, std::vector<uint32_t> words = {}) {
        std::vector<uint8_t> m(12 + 4 * words.size());
        writeU32(m.data(), static_cast<uint32_t>(m.size()));
        writeU32(m.data() + 4, id);
        for (size_t i = 0; i < words.size(); ++i) writeU32(m.data() + 12 + 4 * i, words[i]);
        return m;
    }
    // Wraps a whole callback record, with its own size and type, as the parameters of a message
    // that asks the driver to raise it. A four-word record makes a 28-byte message, and no reply
    // is asked for.
    int32_t simulate(std::vector<uint32_t> callbackRecord) {
        const std::vector<uint8_t> m = message(IM_SIMULATE_CALLBACK, callbackRecord);
        return VuvizuviviBackendMessage(&record, m.data(), nullptr, 0, nullptr);
    }

    VuvizuviviDeviceRecord record{};
    uint32_t appId = 0;
};

TEST_F(Backend, InitChecksTheProductAndOpensBothHandles) {
    uint32_t version = 0;
    EXPECT_EQ(VuvizuviviBackendGetVersion(&version), 0);
    EXPECT_EQ(version, 0x01000000u);
    EXPECT_EQ(VuvizuviviBackendGetVersion(nullptr), kVzBadArgument);
    // Has a number of its own, so the failed init leaves an object under 9 and does not touch the
    // one for record. The clean-up then removes it.
    VuvizuviviDeviceRecord other = record;
    other.descriptor.deviceNumber = 9;
    other.descriptor.productId = 0x1234;
    EXPECT_EQ(VuvizuviviBackendInit(&other), kVzNotFound);
    EXPECT_EQ(VuvizuviviBackendCleanup(&other), 0);
    VuvizuviviDeviceRecord nowhere = record;
    // Keeps the right product id, so this init gets past the product check and fails on the path,
    // with a different status.
    nowhere.descriptor.deviceNumber = 10;
    std::strcpy(nowhere.interfacePath, "\\\\?\\nothing#here");
    EXPECT_EQ(VuvizuviviBackendInit(&nowhere), kVzUnavailable);
    EXPECT_EQ(VuvizuviviBackendCleanup(&nowhere), 0);
    // Starts at a value other than zero, so the check for 0 below shows that the export cleared it
    // although the call failed.
    uint32_t bytes = 5;
    EXPECT_EQ(VuvizuviviBackendDeviceControl(&record, 0, nullptr, 0, nullptr, 0, nullptr), kVzBadArgument);
    EXPECT_EQ(VuvizuviviBackendDeviceControl(&record, JX_IOCTL_GET_APP_CONTEXT, nullptr, 0, nullptr, 0, &bytes),
              kVzUnavailable);   // not initialised: no request handle
    EXPECT_EQ(bytes, 0u);
    ASSERT_EQ(open(), 0);
    EXPECT_NE(appId, 0u);
}

TEST_F(Backend, CapabilitiesMessagesAndRegistrations) {
    ASSERT_EQ(open(), 0);
    uint32_t size = 0;
    EXPECT_EQ(VuvizuviviBackendGetDevCapsSize(&record, &size), 0);
    EXPECT_EQ(size, 156u);
    VuvizuviviDevCaps caps{};
    // One byte less than the 156 just reported: a buffer that is too short is refused, not partly
    // filled.
    EXPECT_EQ(VuvizuviviBackendGetDevCaps(&record, &caps, 155), kVzUnavailable);
    ASSERT_EQ(VuvizuviviBackendGetDevCaps(&record, &caps, sizeof caps), 0);
    EXPECT_EQ(caps.size, 156u);
    EXPECT_TRUE(caps.supports(IM_ASIO_CALLBACK));
    EXPECT_TRUE(caps.supports(IM_AUDIO_GET_FORMAT));

    std::vector<uint8_t> m = message(IM_AUDIO_GET_FORMAT);
    std::vector<uint8_t> reply(64);
    uint32_t bytes = 0;
    ASSERT_EQ(VuvizuviviBackendMessage(&record, m.data(), reply.data(), 64, &bytes), 0);
    ASSERT_GE(bytes, 12u);
    EXPECT_EQ(readU32(reply.data()), bytes);
    EXPECT_EQ(readU32(reply.data() + 4), IM_AUDIO_GET_FORMAT);
    std::vector<uint8_t> loop = message(IM_DEBUG_LOOPBACK, {1, 2, 0xDEADBEEF});
    // Request and reply share one buffer, so the exchange must also work in place.
    ASSERT_EQ(VuvizuviviBackendMessage(&record, loop.data(), loop.data(), static_cast<uint32_t>(loop.size()), &bytes), 0);
    EXPECT_EQ(readU32(loop.data() + 4), IM_DEBUG_LOOPBACK);
    const std::vector<uint8_t> refused = message(0x7FFF);
    EXPECT_EQ(VuvizuviviBackendMessage(&record, refused.data(), reply.data(), 64, &bytes), kVzUnavailable);

    Seen seen;
    EXPECT_EQ(VuvizuviviBackendRegisterCallback(&record, Seen::record, &seen, 3, 0), 0);
    // A type and key pair holds one registration at a time. A second one gets the same status as
    // the removal of a pair that was never registered, which the next line tries with key 7.
    EXPECT_EQ(VuvizuviviBackendRegisterCallback(&record, Seen::record, &seen, 3, 0), kVzNotInitialised);
    EXPECT_EQ(VuvizuviviBackendRegisterCallback(&record, nullptr, nullptr, 3, 7), kVzNotInitialised);
    for (int32_t type : {-1, 1216, 100000}) {
        EXPECT_EQ(VuvizuviviBackendRegisterCallback(&record, Seen::record, &seen, type, 0), kVzNotSupported) << type;
    }
    // Depends on what the driver declares, so the refusal is expected only when the capabilities
    // leave this type out.
    if (!caps.supports(511)) {
        EXPECT_EQ(VuvizuviviBackendRegisterCallback(&record, Seen::record, &seen, 511, 0), kVzNotSupported);
    }

    // The record comes back word for word: 16 bytes, type 3, then 0 and the value 7.
    ASSERT_EQ(simulate({16, IM_ASIO_CALLBACK, 0, 7}), 0);
    seen.waitFor(1);
    ASSERT_EQ(seen.count(), 1u);
    EXPECT_EQ(seen.records[0], (std::vector<uint32_t>{16, 3, 0, 7}));
}

TEST_F(Backend, TerminateRecords) {
    // A terminate record with parameter 1 makes the back-end send ASIO registrations one record
    // with value 1; with parameter 0 they hear nothing. The loop ends in both cases.
    struct Case { uint32_t parameter; size_t asioCallbacks; };
    for (const Case c : {Case{1, 1}, Case{0, 0}}) {
        ASSERT_EQ(open(), 0);
        Seen seen;
        ASSERT_EQ(VuvizuviviBackendRegisterCallback(&record, Seen::record, &seen, 3, 0), 0);
        ASSERT_EQ(simulate({12, IM_CALLBACK_TERMINATE, c.parameter}), 0);
        seen.waitFor(c.asioCallbacks);
        // For the case that expects no record, waitFor(0) has returned at once, so this pause is
        // what gives an unwanted one time to show up.
        clk::sleepMs(50);
        ASSERT_EQ(seen.count(), c.asioCallbacks);
        if (c.asioCallbacks) {
            EXPECT_EQ(seen.records[0], (std::vector<uint32_t>{16, 3, 0, 1}));
        }
        // The loop has ended: later records reach nobody, and the clean-up
        // sends no terminate message of its own.
        ASSERT_EQ(simulate({16, IM_ASIO_CALLBACK, 0, 9}), 0);
        clk::sleepMs(50);
        EXPECT_EQ(seen.count(), c.asioCallbacks);
        EXPECT_EQ(VuvizuviviBackendCleanup(&record), 0);
    }
}

TEST_F(Backend, SurpriseRemovalReachesAsioRegistrations) {
    ASSERT_EQ(open(), 0);
    Seen seen;
    ASSERT_EQ(VuvizuviviBackendRegisterCallback(&record, Seen::record, &seen, 3, 0), 0);
    // Registrations get the same record as from a terminate record with parameter 1: type 3 with
    // value 1.
    ASSERT_EQ(VuvizuviviBackendSurpriseRemoval(&record), 0);
    seen.waitFor(1);
    ASSERT_EQ(seen.count(), 1u);
    EXPECT_EQ(seen.records[0], (std::vector<uint32_t>{16, 3, 0, 1}));
    EXPECT_EQ(VuvizuviviBackendCleanup(&record), 0);
}

// Closed right after opening, the loop may not have its read pending yet
// when the terminate record goes out: closing still ends it at once.
TEST_F(Backend, CleanupRightAfterOpeningEndsTheLoopPromptly) {
    for (int round = 0; round < 20; ++round) {
        // The steps of open are spelled out here because open sleeps 10 ms at its end, which would
        // let the read become pending and hide the case under test.
        ASSERT_EQ(VuvizuviviBackendInit(&record), 0);
        uint32_t id = 0;
        ASSERT_EQ(VuvizuviviBackendGetAppId(&record, &id), 0);
        ASSERT_EQ(VuvizuviviBackendEnableCallbacks(&record, id), 0);
        const uint64_t start = clk::nowMs();
        EXPECT_EQ(VuvizuviviBackendCleanup(&record), 0);
        // Not the whole second of waiting that a lost terminate record costs
        // (a busy machine may need a few of the resends).
        EXPECT_LT(clk::nowMs() - start, 1000u) << "round " << round;
    }
}

TEST_F(Backend, ReadsThatKeepFailingBackOffAndCloseStillEnds) {
    // Used directly instead of through the exports, because the test reads failedReads, which no
    // export offers.
    VuvizuviviUSBDevice_Win d;
    ASSERT_EQ(d.init(&record), 0);
    uint32_t id = 0;
    ASSERT_EQ(d.getAppId(&id), 0);
    // An id the driver refuses for this open: every read fails at once.
    ASSERT_EQ(d.enableCallbacks(id + 1000), 0);
    clk::sleepMs(2000);
    const uint32_t failed = d.failedReads();
    EXPECT_GE(failed, 2u);
    // Two seconds of pauses of at most 200 ms after a few quick tries.
    EXPECT_LE(failed, 2u + VuvizuviviUSBDevice_Win::kFailuresBeforeBackOff + 9 + 2000 / VuvizuviviUSBDevice_Win::kMaxBackOffMs);
    clk::sleepMs(2000);
    // By now the pauses have reached their longest, so two more seconds bring about 10 failures: 9
    // to 11 are accepted. Fewer would mean that the loop had given up.
    EXPECT_GE(d.failedReads() - failed, 2000 / VuvizuviviUSBDevice_Win::kMaxBackOffMs - 1);   // still trying
    EXPECT_LE(d.failedReads() - failed, 2000 / VuvizuviviUSBDevice_Win::kMaxBackOffMs + 1);
    EXPECT_EQ(d.close(), 0);
}

// Dispatch over records as the driver could return them.
class Dispatching : public VuvizuviviDevice {
public:
    // A type that the capabilities do not declare cannot be registered, so both types used by the
    // test are declared here.
    Dispatching() {
        caps_.declare(0);
        caps_.declare(3);
    }
    int32_t getDevCaps(void*, uint32_t) override { return 0; }
    int32_t getAppId(uint32_t*) override { return 0; }
    int32_t message(const void*, void*, uint32_t, uint32_t*) override { return 0; }
    int32_t surpriseRemoval() override { return 0; }
};

// Calls dispatchCallback on the test's own thread, with no driver or callback loop, so the counts
// can be compared as soon as it returns.
TEST(BackendDispatch, ChecksTheBytesReturned) {
    Dispatching d;
    Seen any0;
    Seen keyed;
    Seen asio;
    ASSERT_EQ(d.registerCallback(Seen::record, &any0, 0, 0), 0);
    ASSERT_EQ(d.registerCallback(Seen::record, &keyed, 0, 0x42), 0);
    ASSERT_EQ(d.registerCallback(Seen::record, &asio, 3, 0), 0);
    // The same Seen is registered under keys 0 and 5, so a type 3 record must raise its count by
    // one, not two.
    ASSERT_EQ(d.registerCallback(Seen::record, &asio, 3, 5), 0);   // keys count for type 0 only
    // The length is the byte count handed to the dispatcher, kept apart from the size field inside
    // the bytes so that the two can disagree. The last three fields are the expected increases.
    struct Case { std::vector<uint8_t> bytes; uint32_t length; size_t any0; size_t keyed; size_t asio; };
    auto rec = [](uint32_t size, uint32_t type, uint8_t byte15) {
        // At least 16 bytes are allocated even for a smaller size field, so byte 15 can be
        // written. In the 12-byte case the matching key 0x42 thus lies past the record's end and
        // must not count.
        std::vector<uint8_t> b(std::max<uint32_t>(size, 16), 0);
        writeU32(b.data(), size);
        writeU32(b.data() + 4, type);
        b[15] = byte15;
        return b;
    };
    const Case cases[] = {
        {rec(16, 0, 0x42), 16, 1, 1, 0},   // key matches byte 15
        {rec(16, 0, 0x41), 16, 1, 0, 0},   // key differs
        {rec(12, 0, 0x42), 12, 1, 0, 0},   // no byte 15: keyed registrations skip it
        {rec(16, 0, 0x42), 11, 0, 0, 0},   // shorter than a header
        {rec(20, 0, 0x42), 16, 0, 0, 0},   // shorter than its size field
        {rec(8, 0, 0x42), 16, 0, 0, 0},    // size field below a header
        {rec(16, 3, 0), 16, 0, 0, 1},      // type 3: key 0 only
        {rec(16, 7, 0), 16, 0, 0, 0},      // nobody registered
    };
    for (const Case& c : cases) {
        // The counts carry over from case to case, so each case is judged by its increase.
        const size_t a = any0.count(), k = keyed.count(), s = asio.count();
        d.dispatchCallback(c.bytes.data(), c.length);
        EXPECT_EQ(any0.count() - a, c.any0);
        EXPECT_EQ(keyed.count() - k, c.keyed);
        EXPECT_EQ(asio.count() - s, c.asio);
    }
    // A null callback removes the registration for that type and key. The second removal finds
    // none, although key 0 of the same type is still registered.
    EXPECT_EQ(d.registerCallback(nullptr, nullptr, 0, 0x42), 0);
    EXPECT_EQ(d.registerCallback(nullptr, nullptr, 0, 0x42), kVzNotInitialised);
}

}  // namespace
