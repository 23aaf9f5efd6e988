// The driver object against a scripted Vuvizuvivi: the unit it chooses, what
// it does with replies it cannot trust, and the faults it must not repeat.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>

#include <dlfcn.h>

#include "FakeVuvizuvivi.h"
#include "asio/AsioConfig.h"
#include "platform/clock/Clock.h"
#include "platform/clock/ParkWatch.h"
#include "platform/registry/Registry.h"
#include "platform/timers/Timers.h"
#include "testsupport/ScopedEnv.h"
#include "testsupport/TempFolder.h"

namespace asio_test {
namespace {

namespace pa = platform::asio;
namespace clk = platform::clock;
namespace reg = platform::registry;
using asio::AsioZuRovuzuziviDrv;
using namespace vuvizuvivi;

// Builds replies that may contradict themselves: the size word is the caller's claim, while the
// bytes returned follow from the number of words. Claiming 24 with one word yields a 16-byte
// reply.
std::vector<uint8_t> reply(uint32_t id, uint32_t size, std::vector<uint32_t> words) {
    std::vector<uint8_t> r(12 + 4 * words.size());
    writeU32(r.data(), size);
    writeU32(r.data() + 4, id);
    for (size_t i = 0; i < words.size(); ++i) writeU32(r.data() + 12 + 4 * i, words[i]);
    return r;
}

void noSwitch(pa::AsioLong, pa::AsioBool) {}
// Supplies the switch callback alone, the other entries being null. It has static lifetime because
// the driver is given its address.
pa::AsioCallbacks quietHost{&noSwitch, nullptr, nullptr, nullptr};

class DriverFaults : public ::testing::Test {
protected:
    void SetUp() override { reg::useInMemory(); }
    // The infos move into the fixture, so the buffer pointers the driver writes into them can be
    // inspected after the call.
    pa::AsioError create(DriverRef& d, std::vector<pa::AsioBufferInfo> infos, long frames = 256) {
        buffers = std::move(infos);
        return d->createBuffers(buffers.data(), static_cast<pa::AsioLong>(buffers.size()), frames, &quietHost);
    }
    // As a fixture member it outlives the DriverRef objects local to each test, whose release
    // still goes through it.
    FakeVuvizuvivi fake;
    std::vector<pa::AsioBufferInfo> buffers;
};

TEST(ProductGroups, OneTableForDriverAndControlPanel) {
    struct Case {
        uint32_t configured, unit;
        bool match;
    };
    // The second column is what a unit reports. 0x10004247 matches 0x4247 because the upper half
    // is dropped, and 0x1234 matches itself but not its neighbour 0x1235.
    const Case cases[] = {
        {0x4247, 0x4247, true},  {0x4247, 0x424B, true},   {0x4247, 0x4241, false},
        {0x5061, 0x5066, true},  {0x5063, 0x5061, false},  {0x4247, 0x10004247, true},  // low 16 bits
        {0x1234, 0x1234, true},  {0x1234, 0x1235, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(asio::productMatches(c.configured, c.unit), c.match) << std::hex << c.configured << " " << c.unit;
    }
    EXPECT_EQ(asio::productGroups().size(), 6u);
    EXPECT_EQ(asio::productGroupOf(0x424B), 4);
}

TEST_F(DriverFaults, InitChoosesTheFirstUnitOfTheFamily) {
    struct Case {
        std::vector<uint32_t> units;
        int32_t init;
        uint32_t device;
    };
    // In the second case 0x1234 is passed over and 0x424B, at index 1, is taken as device 10 + 1 =
    // 11, although the exact id 0x4247 follows it. The first member of the family wins, not the
    // best match.
    const Case cases[] = {
        {{0x4247}, 1, 10}, {{0x1234, 0x424B, 0x4247}, 1, 11}, {{0x4241}, 0, ~0u}, {{}, 0, ~0u},
    };
    for (const Case& c : cases) {
        fake.productIds = c.units;
        // Cleared for each case, or the device opened in the previous one would pass for this
        // one's.
        fake.openedDevice = ~0u;
        DriverRef d;
        EXPECT_EQ(d->init(nullptr), c.init);
        EXPECT_EQ(fake.openedDevice, c.device);
    }
    // A unit reporting a rate above the maximum has no rate.
    fake.productIds = {0x4247};
    fake.rate = 192000;
    DriverRef d;
    // The bad rate does not fail init; it surfaces when the rate is asked for.
    ASSERT_EQ(d->init(nullptr), 1);
    pa::AsioSampleRate r = 0;
    EXPECT_EQ(d->getSampleRate(&r), pa::ASE_HWMalfunction);
}

TEST_F(DriverFaults, AFailedInitIsNotTakenForADoneOneNextTime) {
    DriverRef d;
    // Covers exactly one registration: the first init uses it up and the second goes through.
    fake.failRegistrations = 1;
    EXPECT_EQ(d->init(nullptr), 0);
    EXPECT_EQ(fake.closes, 1) << "the pipe opened for it is closed again";
    EXPECT_EQ(d->init(nullptr), 1);
    EXPECT_NE(fake.callback, nullptr) << "the second init registered the callback";
    pa::AsioLong a, b, c, g;
    EXPECT_EQ(d->getBufferSize(&a, &b, &c, &g), pa::ASE_OK);
}

TEST_F(DriverFaults, AFailedRetryForgetsTheUnitAnEarlierTryChose) {
    DriverRef d;
    fake.failRegistrations = 1;
    ASSERT_EQ(d->init(nullptr), 0) << "a unit chosen, then the registration failed";
    // More records than before, and then none to read: the earlier choice
    // pointed into the records the retry replaced.
    fake.productIds.assign(8, 0x4247);
    fake.failDescriptors = true;
    EXPECT_EQ(d->init(nullptr), 0);
    // Opening the panel needs a chosen unit, so this answer shows that the earlier choice is gone.
    EXPECT_EQ(d->controlPanel(), pa::ASE_NotPresent);
}

TEST_F(DriverFaults, RepliesOfTheWrongIdOrSizeAreFailures) {
    DriverRef d;
    ASSERT_EQ(d->init(nullptr), 1);
    // Wrong in its size word alone: three words make 24 bytes, but the reply claims 20.
    fake.handlers[IM_ASIO_GET_BUFFER_BOUNDS] = [](const uint8_t*) { return reply(IM_ASIO_GET_BUFFER_BOUNDS, 20, {1, 2, 3}); };
    pa::AsioLong a = 7, b = 7, c = 7, g = 7;
    EXPECT_EQ(d->getLatencies(&a, &b), pa::ASE_OK) << "the unit's own figures";
    EXPECT_EQ(a, 100);
    EXPECT_EQ(b, 200);
    // The size is right for two words, 12 + 8 = 20, but the id belongs to another request.
    fake.handlers[IM_ASIO_GET_LATENCIES] = [](const uint8_t*) { return reply(IM_ASIO_GET_FORMAT, 20, {1, 2}); };
    EXPECT_EQ(d->getLatencies(&a, &b), pa::ASE_HWMalfunction);
    // On failure the outputs are zeroed, so the 100 and 200 of the previous call do not linger.
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 0);
    EXPECT_EQ(d->getBufferSize(&a, &b, &c, &g), pa::ASE_HWMalfunction);
}

TEST_F(DriverFaults, SharedBufferWithoutAnAddressIsNoMemory) {
    DriverRef d;
    ASSERT_EQ(d->init(nullptr), 1);
    // A well-formed reply of 24 bytes with the right region size; the address at 16 is zero and
    // that alone makes it fail.
    fake.handlers[IM_ASIO_GET_SHARED_BUFFER] = [](const uint8_t*) {
        return reply(IM_ASIO_GET_SHARED_BUFFER, 24, {vuvizuvivi::region::kSize, 0, 0});
    };
    EXPECT_EQ(create(d, {{1, 0, {}}, {0, 0, {}}}), pa::ASE_NoMemory);
    EXPECT_EQ(buffers[0].buffers[0], nullptr);
    // The ready message must not be sent for a region that was refused, and with no buffers made,
    // start has nothing to run on.
    EXPECT_EQ(fake.count(IM_ASIO_SHARED_BUFFER_READY), 0u);
    EXPECT_EQ(d->start(), pa::ASE_NotPresent);
    // Too small a region, or a short reply, is the same.
    fake.handlers[IM_ASIO_GET_SHARED_BUFFER] = [&](const uint8_t*) {
        // One byte short of the needed size, with a real address, so the size is the sole reason
        // for the refusal.
        std::vector<uint8_t> r = reply(IM_ASIO_GET_SHARED_BUFFER, 24, {vuvizuvivi::region::kSize - 1, 0, 0});
        writeU64(r.data() + 16, reinterpret_cast<uintptr_t>(fake.region.data()));
        return r;
    };
    EXPECT_EQ(create(d, {{1, 0, {}}}), pa::ASE_NoMemory);
    fake.handlers[IM_ASIO_GET_SHARED_BUFFER] = [](const uint8_t*) { return reply(IM_ASIO_GET_SHARED_BUFFER, 16, {0}); };
    EXPECT_EQ(create(d, {{1, 0, {}}}), pa::ASE_NoMemory);
}

TEST_F(DriverFaults, CapacityIsCheckedBeforeAnythingIsWritten) {
    DriverRef d;
    ASSERT_EQ(d->init(nullptr), 1);
    // With a largest buffer of 49088 frames the limit is 0x600000 / 786432 = 8 entries.
    fake.handlers[IM_ASIO_GET_BUFFER_BOUNDS] = [](const uint8_t*) {
        return reply(IM_ASIO_GET_BUFFER_BOUNDS, 24, {64, 49088, 512});
    };
    // Fills the start of the region with a pattern, so that a header written before the capacity
    // check would show.
    std::fill(fake.region.begin(), fake.region.begin() + 4096, 0xEE);
    std::vector<pa::AsioBufferInfo> eight;
    for (int i = 0; i < 4; ++i) {
        eight.push_back({1, i, {}});
        eight.push_back({0, i, {}});
    }
    EXPECT_EQ(create(d, eight), pa::ASE_NoMemory);
    EXPECT_EQ(fake.region[0], 0xEE) << "nothing written";
    // Eight entries reach the limit and are refused; removing the last output leaves seven, which
    // fit.
    eight.pop_back();
    EXPECT_EQ(create(d, eight), pa::ASE_OK);
    // The version word shows that the accepted call did write the layout over the pattern.
    EXPECT_EQ(vuvizuvivi::region::load(fake.region.data(), vuvizuvivi::region::kVersionAt), 3u);
    // A depth the layout cannot size is the unit's fault.
    fake.bits = 20;
    DriverRef other;
    ASSERT_EQ(other->init(nullptr), 1);
    EXPECT_EQ(create(other, {{1, 0, {}}}), pa::ASE_HWMalfunction);
}

TEST_F(DriverFaults, StartFollowsTheQuantumTheStartChose) {
    DriverRef d;
    ASSERT_EQ(d->init(nullptr), 1);
    ASSERT_EQ(create(d, {{1, 0, {}}, {0, 0, {}}}, 512), pa::ASE_OK);
    // The unit runs 2 packets per quantum until the start makes it 4 (512 frames).
    fake.ppq = 2;
    // The quantum changes inside the start request. A driver that had asked beforehand would hold
    // 2, so the 4 expected below shows that it asks after the unit has started.
    fake.handlers[IM_ASIO_START] = [&](const uint8_t*) {
        fake.ppq = 4;
        return reply(IM_ASIO_START, 12, {});
    };
    ASSERT_EQ(d->start(), pa::ASE_OK);
    EXPECT_EQ(d->packetsPerQuantum(), 4u);
    EXPECT_EQ(d->timerPeriod(), 4u);  // 8, halved
    ASSERT_EQ(d->stop(), pa::ASE_OK);
    // A failed query goes on with one packet per quantum.
    fake.handlers.erase(IM_AUDIO_GET_PPQ);
    ASSERT_EQ(d->start(), pa::ASE_OK);
    EXPECT_EQ(d->packetsPerQuantum(), 1u);
    EXPECT_EQ(d->timerPeriod(), 5u);  // 10, halved
    ASSERT_EQ(d->stop(), pa::ASE_OK);
}

// A host that ends the start from inside the switch that primes it.
asio::AsioZuRovuzuziviDrv* ending = nullptr;
bool endByDisposing = false;
// Called on the host's side while start is still running, so stop or disposeBuffers re-enters the
// driver from within its own call.
void endOnSwitch(pa::AsioLong, pa::AsioBool) {
    if (endByDisposing) {
        ending->disposeBuffers();
    } else {
        ending->stop();
    }
}
pa::AsioCallbacks endingHost{&endOnSwitch, nullptr, nullptr, nullptr};

TEST_F(DriverFaults, AHostEndingTheStartFromThePrimingSwitchLeavesNothingStarted) {
    for (bool dispose : {false, true}) {
        DriverRef d;
        ASSERT_EQ(d->init(nullptr), 1);
        // Has to be set before start, since the switch callback uses it during that call.
        ending = d.d;
        endByDisposing = dispose;
        std::vector<pa::AsioBufferInfo> one{{1, 0, {}}};
        ASSERT_EQ(d->createBuffers(one.data(), 1, 256, &endingHost), pa::ASE_OK);
        // The start still reports success, because the host itself ended it; running() tells the
        // real state.
        EXPECT_EQ(d->start(), pa::ASE_OK) << dispose;
        EXPECT_FALSE(d->running()) << dispose;
        // fake is shared by both rounds and its log is never cleared, so zero here covers the stop
        // round and the dispose round together.
        EXPECT_EQ(fake.count(IM_ASIO_START), 0u) << "the unit was started behind the host's back";
    }
}

TEST_F(DriverFaults, ARefusedStartLeavesNoTimerAndCanBeRetried) {
    DriverRef d;
    ASSERT_EQ(d->init(nullptr), 1);
    ASSERT_EQ(create(d, {{1, 0, {}}}, 128), pa::ASE_OK);
    // The unit now refuses the start message, and the handler put back below lets the same buffers
    // start without being created again.
    fake.handlers.erase(IM_ASIO_START);
    EXPECT_EQ(d->start(), pa::ASE_HWMalfunction);
    EXPECT_FALSE(d->running());
    fake.handlers[IM_ASIO_START] = [](const uint8_t*) { return reply(IM_ASIO_START, 12, {}); };
    EXPECT_EQ(d->start(), pa::ASE_OK);
    EXPECT_TRUE(d->running());
    // A failing timer service: not present, nothing left running.
    EXPECT_EQ(d->stop(), pa::ASE_OK);
    // Here the unit accepts the start and the timer fails after it, so the driver has to undo a
    // start that already took effect.
    platform::timers::failNextSetEventsForTesting(1);
    EXPECT_EQ(d->start(), pa::ASE_NotPresent);
    EXPECT_FALSE(d->running());
    // One stop belongs to the host's own call above, the other to the start that the timer failed.
    EXPECT_EQ(fake.count(IM_ASIO_STOP), 2u) << "the unit started for nothing is stopped again";
}

// Uses no fixture, so no fake binding is installed and the driver goes through its real search for
// the library.
TEST(VuvizuviviLoading, OnlyTheMakersFolderNeverTheCurrentOne) {
    reg::useInMemory();
    testsupport::TempFolder empty{"asionovz"};
    testsupport::TempFolder here{"asiocwd"};
    testsupport::ScopedEnv dirs{"XDG_DATA_DIRS", empty.path().c_str()};
    for (const char* name : {"libVuvizuvivi64.so", "libVuvizuvivi.so", "Vuvizuvivi.dll"}) {
        // Loadable copies under several names lie in the current folder as bait, while the data
        // folder to be searched is empty.
        std::filesystem::copy_file(KASMO_VUVIZUVIVI_MODULE, here / name);
    }
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(here.path());
    {
        DriverRef d;
        EXPECT_EQ(d->init(nullptr), 0);
        for (const char* name : {"libVuvizuvivi64.so", "libVuvizuvivi.so", "Vuvizuvivi.dll"}) {
            // RTLD_NOLOAD returns a handle only for a library already in the process, so null
            // shows that the bait was not loaded; the check itself loads nothing.
            EXPECT_EQ(dlopen((here / name).c_str(), RTLD_NOLOAD | RTLD_NOW), nullptr) << name << " was loaded";
        }
    }
    // Restored before the temporary folders are removed at the end of the test, and for the tests
    // that follow.
    std::filesystem::current_path(before);
}

TEST(SamplePosition, SplitIntoHalves) {
    const double two32 = 4294967296.0;
    struct Case {
        double frames;
        uint32_t hi, lo;
    };
    // hi counts whole multiples of 2^32 and lo is the rest: 3 * 2^32 + 7 splits into 3 and 7. The
    // pair at 2^32 - 1 and 2^32 checks the carry. These values are all exact in a double.
    const Case cases[] = {{0, 0, 0},          {two32 - 1, 0, 0xFFFFFFFF},      {two32, 1, 0},
                          {two32 + 5, 1, 5},  {3 * two32 + 7, 3, 7}};
    for (const Case& c : cases) {
        const pa::AsioSamples s = AsioZuRovuzuziviDrv::splitSamples(c.frames);
        EXPECT_EQ(s.hi, c.hi) << c.frames;
        EXPECT_EQ(s.lo, c.lo) << c.frames;
    }
}

TEST(TimerPeriod, TableHalvedAndNearestForOffTableSizes) {
    struct Case {
        uint32_t ppq, frames, period;
    };
    // For one packet, 96 frames lies 32 from both 64 and 128 and takes the 64 entry, 0; 100 is
    // nearer to 128 and gives 1. Sizes outside the table take its nearest end, so 1 frame gives 0
    // and 100000 gives 40.
    const Case cases[] = {
        {1, 64, 0},   {1, 512, 5},   {3, 1024, 10}, {6, 4096, 30}, {2, 256, 2},
        {0, 64, 0},   {9, 1024, 6},                               // rows clamp to 1 and 6
        {1, 96, 0},   {1, 100, 1},  // a tie takes the smaller size   {4, 700, 4},   {4, 900, 10},  // nearest size
        {1, 1, 0},    {1, 100000, 40},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AsioZuRovuzuziviDrv::computeTimerPeriod(c.ppq, c.frames), c.period) << c.ppq << " " << c.frames;
    }
}

// The host whose message callback the device callback is inside while the
// object is released.
std::atomic<int> phase{0};
// Steps of phase: 1 means a callback is inside this function, 2 set by the test lets it go, and 3
// means the device callback has returned. Other selectors answer at once without touching phase.
pa::AsioLong slowMessage(pa::AsioLong selector, pa::AsioLong, void*, double*) {
    if (selector != pa::kAsioResetRequest) return 0;
    phase.store(1);
    while (phase.load() == 1) std::this_thread::yield();
    return 0;
}
pa::AsioCallbacks slowHost{&noSwitch, nullptr, &slowMessage, nullptr};

// A host that disposes its buffers from inside the reset request.
asio::AsioZuRovuzuziviDrv* disposing = nullptr;
std::atomic<int> disposals{0};
// Disposes on the thread that delivers the unit's event, and counts only after disposeBuffers has
// returned.
pa::AsioLong disposeOnReset(pa::AsioLong selector, pa::AsioLong, void*, double*) {
    if (selector == pa::kAsioResetRequest) {
        disposing->disposeBuffers();
        ++disposals;
    }
    return 0;
}
pa::AsioCallbacks disposingHost{&noSwitch, nullptr, &disposeOnReset, nullptr};

TEST_F(DriverFaults, AHostMayDisposeFromInsideTheUnitsEvent) {
    DriverRef d;
    ASSERT_EQ(d->init(nullptr), 1);
    disposing = d.d;
    std::vector<pa::AsioBufferInfo> one{{1, 0, {}}};
    ASSERT_EQ(d->createBuffers(one.data(), 1, 256, &disposingHost), pa::ASE_OK);
    std::thread cb([&] {
        // The event is the last word, at byte 12: 2 here, which also reaches the host as a reset
        // request.
        const uint32_t reset[4] = {16, 3, 0, 2};
        fake.callback(fake.callbackContext, reset);
    });
    // If disposeBuffers waited for callbacks in flight it would wait for itself, and this join
    // would never return.
    cb.join();
    EXPECT_EQ(disposals.load(), 1) << "the dispose did not wait for the callback it runs in";
}

TEST_F(DriverFaults, DeviceCallbacksReadTheEventAtTwelveAndDestructionWaitsForThem) {
    // On the manual clock a thread's wait for another shows as its parking.
    clk::ScopedManual manual;
    // Held by a bare pointer and not a DriverRef, because the test drops the last reference itself
    // on another thread.
    auto* d = new AsioZuRovuzuziviDrv(nullptr, nullptr, &asio::kKasmoAsioConfig);
    d->AddRef();
    ASSERT_EQ(d->init(nullptr), 1);
    ASSERT_NE(fake.callback, nullptr);
    std::vector<pa::AsioBufferInfo> one{{1, 0, {}}};
    ASSERT_EQ(d->createBuffers(one.data(), 1, 256, &slowHost), pa::ASE_OK);
    phase.store(0);
    // A short record, and one whose +8 word would say "reset": nothing.
    const uint32_t shortRecord[3] = {12, 3, 1};
    fake.callback(fake.callbackContext, shortRecord);
    // Long enough, with 1 at byte 8 and event 0 at byte 12: a driver reading the wrong word would
    // call the host and be held in slowMessage.
    const uint32_t event0[4] = {16, 3, 1, 0};
    fake.callback(fake.callbackContext, event0);
    EXPECT_EQ(phase.load(), 0);
    // Event 1 reaches the host; the object is released while it is inside.
    std::thread cb([&] {
        const uint32_t reset[4] = {16, 3, 0, 1};
        fake.callback(fake.callbackContext, reset);
        phase.store(3);
    });
    while (phase.load() != 1) std::this_thread::yield();
    std::atomic<bool> released{false}, hostWaits{false};
    std::thread host([&] {
        // Raises hostWaits when this thread parks, which is the sign that Release has begun to
        // wait. It is withdrawn once Release returns.
        clk::watchParking(&hostWaits);
        d->Release();
        clk::watchParking(nullptr);
        released.store(true);
    });
    while (!hostWaits.load() && !released.load()) std::this_thread::yield();
    // The loop above also ends if the release returns early, so a driver that does not wait fails
    // this check instead of hanging the test.
    EXPECT_FALSE(released.load()) << "the release waits for the callback in flight";
    // Lets slowMessage return; the callback then finishes, and with it the wait inside Release, so
    // both joins can complete.
    phase.store(2);
    cb.join();
    host.join();
    EXPECT_TRUE(released.load());
}

}  // namespace
}  // namespace asio_test
