// The KS layer with a small driver of its own: pins created on a filter,
// frames on the standard transport held by clones and completed in order,
// state steps, processing requests, property dispatch and _KsEdit.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/clock/Clock.h"
#include "platform/kernel/KernelSim.h"
#include "platform/ks/KsHost.h"

namespace platform::ks {
namespace {

namespace clk = platform::clock;

// Gives each test a loaded driver, a started device, one filter and one open pin, with the clock
// beginning at 0. Tests drive frames through the host and steer the driver through its exported
// ksTest functions.
class KsTest : public ::testing::Test {
protected:
    // Each step needs the handle made by the one before. An ASSERT leaves at the first failure, so
    // the test body is skipped and the handles not yet made stay null for TearDown.
    void SetUp() override {
        ASSERT_EQ(STATUS_SUCCESS, host.load(KASMO_KS_TEST_DRIVER));
        ASSERT_EQ(STATUS_SUCCESS, host.addDevice(nullptr, &device));
        ASSERT_EQ(STATUS_SUCCESS, host.start(device));
        ASSERT_EQ(STATUS_SUCCESS, host.create(device, u"\\Queue", &filter));
        KSDATAFORMAT format{sizeof(KSDATAFORMAT), 0, 0, 0, KSDATAFORMAT_TYPE_AUDIO, KSDATAFORMAT_SUBTYPE_PCM,
                            KSDATAFORMAT_SPECIFIER_NONE};
        ASSERT_EQ(STATUS_SUCCESS, host.createPin(device, filter, 0, &format, sizeof format, &pin));
        // RTLD_NOLOAD yields a handle only if the driver is already loaded, so fn reaches the very
        // instance the host uses, globals included. It still adds a reference, which TearDown
        // drops.
        library = dlopen(KASMO_KS_TEST_DRIVER, RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(nullptr, library);
    }
    // Undoes SetUp in reverse: the pin goes before its filter, and this fixture's library
    // reference before the host unloads the driver. Violations are taken last, so those raised
    // while closing, unloading or stopping the workers also fail the test.
    void TearDown() override {
        if (pin) host.close(device, pin);
        if (filter) host.close(device, filter);
        if (library) dlclose(library);
        host.unload();
        kernel::stopDispatchWorkers();
        EXPECT_EQ(kernel::takeViolations(), std::vector<std::string>{});
    }
    // F must be a pointer type that matches the exported function, since the cast from dlsym
    // checks nothing.
    template <typename F>
    F fn(const char* name) {
        return reinterpret_cast<F>(dlsym(library, name));
    }
    int processCalls() { return fn<int (*)()>("ksTestProcessCalls")(); }
    // True when a held clone was let go, false once none is left, which lets a test drain the pin
    // in a loop.
    bool releaseOldest() { return fn<bool (*)(PKSPIN)>("ksTestReleaseOldest")(const_cast<PKSPIN>(host.pinObject(pin))); }
    // Fills the whole frame with one byte value, so a completed frame can be told by its content
    // as well as by the returned id.
    uint64_t submit(uint8_t fill, ULONG size = 10) {
        std::vector<uint8_t> data(size, fill);
        uint64_t id = 0;
        EXPECT_EQ(STATUS_SUCCESS, host.submitFrame(pin, data.data(), size, size, &id));
        return id;
    }

    // Members are destroyed in reverse order, so the clock set up here outlives the host that is
    // declared after it.
    clk::ScopedDiscrete discrete{0};
    clk::SimulationThread me;
    KsHost host;
    PKSDEVICE device = nullptr;
    // Null means nothing to close. A test that closes one of these itself must set it back to
    // null, or TearDown closes it again.
    PFILE_OBJECT filter = nullptr, pin = nullptr;
    void* library = nullptr;
};

TEST_F(KsTest, FramesCompleteInOrderOnceNoCloneHoldsThem) {
    ASSERT_EQ(STATUS_SUCCESS, host.setPinState(device, pin, KSSTATE_RUN));
    // The single request for run must have passed through acquire and pause on the way, entering
    // each state exactly once.
    for (KSSTATE s : {KSSTATE_ACQUIRE, KSSTATE_PAUSE, KSSTATE_RUN}) {
        EXPECT_EQ(1, fn<int (*)(int)>("ksTestStateChanges")(static_cast<int>(s))) << "one step at a time";
    }
    // The second frame has 7 bytes instead of 10, so a mix-up in order would show in size as well
    // as in fill.
    const uint64_t a = submit(1), b = submit(2, 7), c = submit(3);
    EXPECT_TRUE(host.takeCompletedFrames(pin).empty()) << "every frame is held by its clone";
    EXPECT_EQ(3u, host.queuedFrames(pin));
    ASSERT_TRUE(releaseOldest());
    auto done = host.takeCompletedFrames(pin);
    ASSERT_EQ(1u, done.size());
    EXPECT_EQ(a, done[0].id);
    EXPECT_EQ(STATUS_SUCCESS, done[0].status);
    EXPECT_EQ(std::vector<uint8_t>(10, 1), done[0].data);
    ASSERT_TRUE(releaseOldest());
    ASSERT_TRUE(releaseOldest());
    // Taking frames also removes them: the first one was taken above, so only the second and third
    // are left here.
    done = host.takeCompletedFrames(pin);
    ASSERT_EQ(2u, done.size());
    EXPECT_EQ(b, done[0].id);
    EXPECT_EQ(std::vector<uint8_t>(7, 2), done[0].data);
    EXPECT_EQ(c, done[1].id);
    EXPECT_FALSE(releaseOldest());
    fn<void (*)(bool)>("ksTestHoldFrames")(false);
    submit(4);
    EXPECT_EQ(1u, host.takeCompletedFrames(pin).size()) << "unheld, a frame completes as the edge passes it";
    // The driver held frames when the test began, so the setting is put back as it was found.
    fn<void (*)(bool)>("ksTestHoldFrames")(true);
}

TEST_F(KsTest, ProcessOnlyInRunAndStopCancelsWhatWaits) {
    ASSERT_EQ(STATUS_SUCCESS, host.setPinState(device, pin, KSSTATE_PAUSE));
    // The counter is compared with a baseline, so passes made before this point do not matter. Two
    // frames submitted in pause must leave it unchanged.
    const int before = processCalls();
    submit(1);
    submit(2);
    EXPECT_EQ(before, processCalls());
    // No clone is released here: the step down to stop alone has to complete both waiting frames,
    // as cancelled.
    ASSERT_EQ(STATUS_SUCCESS, host.setPinState(device, pin, KSSTATE_STOP));
    auto done = host.takeCompletedFrames(pin);
    ASSERT_EQ(2u, done.size());
    EXPECT_EQ(STATUS_CANCELLED, done[0].status);
    EXPECT_EQ(STATUS_CANCELLED, done[1].status);
    uint8_t byte = 0;
    EXPECT_EQ(STATUS_INVALID_DEVICE_STATE, host.submitFrame(pin, &byte, 1, 1, nullptr));
    // Frames waiting in pause are processed on reaching run.
    ASSERT_EQ(STATUS_SUCCESS, host.setPinState(device, pin, KSSTATE_PAUSE));
    submit(3);
    ASSERT_EQ(STATUS_SUCCESS, host.setPinState(device, pin, KSSTATE_RUN));
    // The baseline still dates from the first pause, so this also covers the cancelled frames:
    // they added no pass, and the growth comes from reaching run.
    EXPECT_GT(processCalls(), before);
    EXPECT_TRUE(releaseOldest());
    EXPECT_EQ(1u, host.takeCompletedFrames(pin).size());
}

TEST_F(KsTest, ProcessingRequestsRunAgainOrFromTheWorker) {
    ASSERT_EQ(STATUS_SUCCESS, host.setPinState(device, pin, KSSTATE_RUN));
    int before = processCalls();
    // Must be armed before the frame is submitted, because the request is made from inside the
    // pass that the frame starts.
    fn<void (*)()>("ksTestAttemptInProcess")();
    submit(1);
    // One pass comes from the submitted frame and one from the request made during it: from 0 the
    // counter would go to 2.
    EXPECT_EQ(before + 2, processCalls()) << "a request during Process makes one more pass";
    before = processCalls();
    // The second argument asks for asynchronous processing, so the pass is not counted until the
    // worker has run. The sleep gives it that chance.
    KsPinAttemptProcessing(const_cast<PKSPIN>(host.pinObject(pin)), 1);
    clk::sleepMs(1);
    EXPECT_EQ(before + 1, processCalls()) << "from the passive worker";
    while (releaseOldest()) {
    }
}

TEST_F(KsTest, PropertiesSizesInstancesAndPrivateDescriptors) {
    // One property request and its expected outcome. A bare KSPROPERTY takes 24 bytes (16 for the
    // set, 4 each for id and flags) and KSP_PIN 32, so 24 is enough for the pin type count but too
    // short for property 7.
    struct Case {
        const char* what;
        KSP_PIN request;
        ULONG requestSize, dataSize;
        NTSTATUS status;
        ULONG_PTR information;
    } cases[] = {
        {"value", {{KSPROPSETID_Audio, 7, KSPROPERTY_TYPE_GET}, 0, 0}, 32, 4, STATUS_SUCCESS, 4},
        {"size query", {{KSPROPSETID_Audio, 7, KSPROPERTY_TYPE_GET}, 0, 0}, 32, 0, STATUS_BUFFER_OVERFLOW, 4},
        {"short data", {{KSPROPSETID_Audio, 7, KSPROPERTY_TYPE_GET}, 0, 0}, 32, 3, STATUS_BUFFER_TOO_SMALL, 0},
        {"short request", {{KSPROPSETID_Audio, 7, KSPROPERTY_TYPE_GET}, 0, 0}, 24, 4, STATUS_INVALID_BUFFER_SIZE, 0},
        {"no set handler", {{KSPROPSETID_Audio, 7, KSPROPERTY_TYPE_SET}, 0, 0}, 32, 4, STATUS_INVALID_DEVICE_REQUEST, 0},
        {"basic support", {{KSPROPSETID_Audio, 7, KSPROPERTY_TYPE_BASICSUPPORT}, 0, 0}, 32, 4, STATUS_SUCCESS, 4},
        {"unknown id", {{KSPROPSETID_Audio, 8, KSPROPERTY_TYPE_GET}, 0, 0}, 32, 4, STATUS_NOT_FOUND, 0},
        {"unknown set", {{KSPROPSETID_Connection, 0, KSPROPERTY_TYPE_GET}, 0, 0}, 32, 4, STATUS_PROPSET_NOT_FOUND, 0},
        {"pin types", {{KSPROPSETID_Pin, KSPROPERTY_PIN_CTYPES, KSPROPERTY_TYPE_GET}, 0, 0}, 24, 4, STATUS_SUCCESS, 4},
        {"instances", {{KSPROPSETID_Pin, KSPROPERTY_PIN_CINSTANCES, KSPROPERTY_TYPE_GET}, 0, 0}, 32, 8,
         STATUS_SUCCESS, 8},
        {"no pin 1", {{KSPROPSETID_Pin, KSPROPERTY_PIN_CINSTANCES, KSPROPERTY_TYPE_GET}, 1, 0}, 32, 8,
         STATUS_INVALID_PARAMETER, 0},
    };
    for (const Case& c : cases) {
        // One byte more than the host is told about. It keeps the buffer non-empty for the size
        // query and exposes a write past the end.
        std::vector<uint8_t> data(c.dataSize + 1, 0);
        // A value no case expects, so the host must store the size itself, including the 0 of
        // failed requests.
        ULONG_PTR info = 99;
        EXPECT_EQ(c.status,
                  host.property(device, filter, &c.request, c.requestSize, c.dataSize ? data.data() : nullptr,
                                c.dataSize, &info))
            << c.what;
        EXPECT_EQ(c.information, info) << c.what;
        if (c.status == STATUS_SUCCESS && c.request.Property.Id == KSPROPERTY_PIN_CINSTANCES) {
            // Two little-endian 32-bit counts, both 1, then the extra byte, still 0.
            EXPECT_EQ((std::vector<uint8_t>{1, 0, 0, 0, 1, 0, 0, 0, 0}), data) << "one possible, one open";
        }
        if (c.request.Property.Flags == KSPROPERTY_TYPE_BASICSUPPORT) {
            // The first two bytes form the low half of the access flags: get is 0x1 and basic
            // support 0x200, so 01 02 reads as 0x201. The set flag is missing, in line with the
            // refused set request in the table.
            EXPECT_EQ(KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_BASICSUPPORT, data[0] | data[1] << 8);
        }
    }
    // One instance per filter.
    KSDATAFORMAT format{sizeof(KSDATAFORMAT), 0, 0, 0, KSDATAFORMAT_TYPE_AUDIO, KSDATAFORMAT_SUBTYPE_PCM,
                        KSDATAFORMAT_SPECIFIER_NONE};
    PFILE_OBJECT second = nullptr;
    // The pin opened by SetUp already takes the only instance, so a second one with the same
    // format is refused.
    EXPECT_EQ(STATUS_UNSUCCESSFUL, host.createPin(device, filter, 0, &format, sizeof format, &second));
    // The driver made its descriptor private twice: only the last copy is kept.
    EXPECT_EQ(7u, host.pinObject(pin)->Descriptor->InstancesNecessary);
    EXPECT_EQ(1u, kernel::outstandingPool()["KsSt"].blocks);
    // Closed here rather than in TearDown so that the pool can be checked afterwards.
    host.close(device, pin);
    pin = nullptr;
    EXPECT_EQ(0u, kernel::outstandingPool()["KsSt"].blocks) << "freed with the pin's bag";
}

}  // namespace
}  // namespace platform::ks
