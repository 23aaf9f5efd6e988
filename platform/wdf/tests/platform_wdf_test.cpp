/*
 * Loads the test driver into a simulated WDF host and checks what its callers, its stored
 * parameters and the recorded violations show. The fixture loads and unloads the driver; within a
 * test the order is add and start a device, open its interface path, then send control requests
 * that block until they are answered. A second thread sends when a request has to stay parked
 * while the test thread acts on it. Time is virtual, so waits of seconds or a minute are checked
 * to exact values. The last tests leave the driver out and send through target backends written
 * here, to pin down the order of cancelling and deleting.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "TestDriverCodes.h"
#include "platform/clock/Clock.h"
#include "platform/clock/ParkWatch.h"
#include "platform/deviceio/DeviceIo.h"
#include "platform/kernel/KernelSim.h"
#include "platform/wdf/WdfHost.h"
#include "platform/wdf/WdfTargetBackend.h"

namespace clk = platform::clock;
namespace kern = platform::kernel;
namespace dio = platform::deviceio;
namespace wdf = platform::wdf;
using namespace testdriver;

namespace {

// The serial ends the instance id, and both the interface path and dio::findDevice lookups follow
// from that id. Devices present at the same time therefore need different serials.
wdf::DeviceDescription unit(const std::string& serial) {
    wdf::DeviceDescription d;
    d.node.instanceId = "USB\\VID_0E41&PID_4247\\" + serial;
    d.node.parent = "USB\\ROOT_HUB30\\1";
    d.node.hardwareIds = {"USB\\VID_0E41&PID_4247&REV_0100", "USB\\VID_0E41&PID_4247"};
    d.node.description = "Kasmo";
    return d;
}

std::string join(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) {
        out += l + "\n";
    }
    return out;
}

// The error is read on the thread that made the call and carried along here, because the last
// error belongs to a thread: a result from a Pending would otherwise lose it.
struct Result {
    bool ok;
    dio::DWORD error;
    dio::DWORD returned;
};

// Sends one request and blocks until it ends, as no OVERLAPPED is given. The count starts at
// 0xFFFF so that a call that never writes it cannot pass for one that returned 0 bytes. The last
// error is fetched straight after the call, before anything else can change it.
Result control(HANDLE h, ULONG code, const void* in, dio::DWORD inSize, void* out, dio::DWORD outSize) {
    dio::DWORD returned = 0xFFFF;
    const bool ok = dio::DeviceIoControl(h, code, const_cast<void*>(in), inSize, out, outSize, &returned, nullptr);
    return Result{ok, dio::GetLastError(), returned};
}

// The discrete clock with the test thread taking part, a host with the test
// driver loaded, and an unload without problems at the end.
class Wdf : public ::testing::Test {
protected:
    // Violations and injections outlive a single host, so whatever an earlier test left is dropped
    // before the driver loads. Otherwise a count such as "exactly one violation" would include
    // foreign entries.
    void SetUp() override {
        kern::takeViolations();
        wdf::clearInjections();
        host_ = std::make_unique<wdf::DriverHost>(2);
        ASSERT_EQ(host_->load(KASMO_TEST_DRIVER), STATUS_SUCCESS);
    }
    // A test may unload the driver itself to inspect the problems, as the leak test does; the
    // check for loaded() keeps this from unloading a second time. The host goes here, while the
    // clock members are still in place.
    void TearDown() override {
        if (host_->loaded()) {
            const auto problems = host_->unload();
            EXPECT_TRUE(problems.empty()) << join(problems);
        }
        host_.reset();
        wdf::clearInjections();
    }

    // With a lower device given, the new one is stacked on it and can send requests down. Failures
    // are reported with EXPECT, since ASSERT cannot be used in a function that returns a value;
    // the test then runs on with whatever handle it got.
    WDFDEVICE startUnit(const std::string& serial, WDFDEVICE lower = nullptr) {
        WDFDEVICE device = nullptr;
        EXPECT_EQ(host_->addDevice(unit(serial), &device, lower), STATUS_SUCCESS);
        EXPECT_EQ(host_->start(device), STATUS_SUCCESS);
        return device;
    }

    // The suffix follows the interface path and becomes the name of the opened file, for example
    // "\\Callback". With no path published, at(0) throws and the test fails there instead of
    // reading past an empty list.
    HANDLE open(WDFDEVICE device, const std::string& suffix = "") {
        const auto paths = host_->interfacePaths(device);
        EXPECT_EQ(paths.size(), 1u);
        HANDLE h = dio::CreateFileA((paths.at(0) + suffix).c_str(), dio::GENERIC_READ | dio::GENERIC_WRITE,
                                    dio::FILE_SHARE_READ | dio::FILE_SHARE_WRITE, nullptr, dio::OPEN_EXISTING,
                                    dio::FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_NE(h, dio::INVALID_HANDLE_VALUE);
        return h;
    }

    // Order matters: the clock mode is set before this thread joins the simulation, and
    // destruction runs the other way round.
    clk::ScopedDiscrete discrete_;
    clk::SimulationThread self_;
    std::unique_ptr<wdf::DriverHost> host_;
};

// A thread that takes part in the simulation and blocks in one request.
class Pending {
public:
    // The thread is announced before it starts, so the clock can reckon with it from the outset.
    // Each construction costs 1 ms of virtual time, and two made in a row have their requests
    // parked in that order, which the queue tests rely on.
    Pending(HANDLE h, ULONG code) {
        clk::expectSimulationThread();
        thread_ = std::thread([this, h, code] {
            clk::SimulationThread sim(true);
            result_ = control(h, code, nullptr, 0, &value_, sizeof value_);
        });
        clk::sleepMs(1);  // returns once the thread is parked in its request
    }
    // Joins when the test has not. The request must have been completed or cancelled by then, or
    // this blocks for good.
    ~Pending() {
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    // The thread writes the result and value without a lock; joining is what makes them readable,
    // so value() is meant for after this call. Call it once: joining a thread that is no longer
    // joinable throws.
    Result join() {
        thread_.join();
        return result_;
    }
    uint32_t value() const { return value_; }

private:
    // Declared first but started only in the constructor's body, when result_ and value_ are
    // already initialised, so the thread cannot have its writes overwritten.
    std::thread thread_;
    Result result_{};
    uint32_t value_ = 0;
};

}  // namespace

TEST_F(Wdf, DriverLoadsPublishesAnswersAndUnloadsWithoutLeaks) {
    // Set before the start, because the driver reads "Mode" while preparing the hardware. The
    // value 7 differs from the default of 0, so the answer further down proves that the key was
    // read.
    host_->setParameter("Mode", 7);
    WDFDEVICE device = startUnit("SIM0001");
    // WDF hands D0 entry the state a device comes from and D0 exit the state it goes to, so
    // D3Final is expected at both ends of the device's life: here and after the removal.
    EXPECT_EQ(host_->parameter("LastD0Entry"), WdfPowerDeviceD3Final);

    const auto present = dio::presentInterfaces(kInterfaceClass);
    ASSERT_EQ(present.size(), 1u);
    EXPECT_EQ(present[0].instanceId, "USB\\VID_0E41&PID_4247\\SIM0001");
    // The path is the instance id in lower case with its backslashes turned into '#', then the
    // interface class in braces, then the reference string. So "USB\\VID_0E41&PID_4247\\SIM0001"
    // gives "usb#vid_0e41&pid_4247#sim0001".
    EXPECT_EQ(present[0].path, "\\\\?\\usb#vid_0e41&pid_4247#sim0001#{6c1a4e07-3b52-4d8e-9f10-2a7c5e9b0d11}\\TestDevice");
    ASSERT_TRUE(dio::findDevice(present[0].instanceId));
    EXPECT_EQ(dio::findDevice(present[0].instanceId)->description, "Kasmo");

    HANDLE h = open(device);
    uint32_t mode = 0;
    Result r = control(h, kMode, nullptr, 0, &mode, sizeof mode);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.returned, 4u);
    EXPECT_EQ(mode, 7u);

    // The in-caller-context callback runs on the calling thread, and the
    // parallel queue presents the request there too.
    uint32_t ids[2] = {};
    r = control(h, kThreads, nullptr, 0, ids, sizeof ids);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(ids[0], static_cast<uint32_t>(reinterpret_cast<uintptr_t>(KeGetCurrentThread())));
    EXPECT_EQ(ids[1], ids[0]);

    // Function 0x9FF is not one of the driver's codes, so the request is refused as an invalid
    // function.
    r = control(h, CTL_CODE(0x8000, 0x9FF, METHOD_BUFFERED, FILE_ANY_ACCESS), nullptr, 0, nullptr, 0);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, dio::ERROR_INVALID_FUNCTION);
    EXPECT_TRUE(dio::CloseHandle(h));
    EXPECT_FALSE(dio::CloseHandle(h));
    EXPECT_EQ(dio::GetLastError(), dio::ERROR_INVALID_HANDLE);

    host_->removeDevice(device);
    EXPECT_EQ(host_->parameter("LastD0Exit"), WdfPowerDeviceD3Final);
    EXPECT_TRUE(dio::presentInterfaces(kInterfaceClass).empty());
    EXPECT_FALSE(dio::findDevice("USB\\VID_0E41&PID_4247\\SIM0001"));
}

TEST_F(Wdf, FailedPrepareIsReleasedAndPublishesNothing) {
    WDFDEVICE device = nullptr;
    ASSERT_EQ(host_->addDevice(unit("SIM0012"), &device), STATUS_SUCCESS);
    // Makes the driver's first allocation with the pool's tag fail, so that prepare fails and its
    // status comes back from the start unchanged.
    kern::failPoolAllocation(kPoolTag, 1);
    EXPECT_EQ(host_->start(device), STATUS_NO_MEMORY);
    // Cleared before the second start, whose prepare needs the same pool again.
    kern::clearPoolFailure();
    EXPECT_TRUE(dio::presentInterfaces(kInterfaceClass).empty());
    // Prepare comes before D0 entry, so after a failed prepare the driver has not yet stored this
    // parameter at all.
    EXPECT_FALSE(host_->parameter("LastD0Entry"));
    // A later start succeeds.
    EXPECT_EQ(host_->start(device), STATUS_SUCCESS);
    EXPECT_EQ(dio::presentInterfaces(kInterfaceClass).size(), 1u);
}

TEST_F(Wdf, InputLongerOrShorterThanOutputInOneSystemBuffer) {
    HANDLE h = open(startUnit("SIM0002"));
    struct Case {
        dio::DWORD in, out;
        bool ok;
        dio::DWORD error, returned;
    };
    // The output must be able to take the whole input. With 8 in and 16 out, 8 bytes return and
    // bytes 8 to 15 of the caller's buffer stay untouched; with 16 in and 8 out nothing is copied,
    // not even the part that would fit. An empty input is refused too, despite the room in the
    // output.
    const Case cases[] = {
        {8, 16, true, dio::ERROR_SUCCESS, 8},
        {8, 8, true, dio::ERROR_SUCCESS, 8},
        {16, 8, false, dio::ERROR_INSUFFICIENT_BUFFER, 0},
        {0, 8, false, dio::ERROR_INSUFFICIENT_BUFFER, 0},
    };
    for (const Case& c : cases) {
        uint8_t in[16], out[16];
        for (int i = 0; i < 16; ++i) {
            in[i] = static_cast<uint8_t>(i + 1);
            // The input holds 1 to 16, so 0xEE can only be a byte that was never written.
            out[i] = 0xEE;
        }
        const Result r = control(h, kEcho, c.in ? in : nullptr, c.in, out, c.out);
        EXPECT_EQ(r.ok, c.ok) << c.in << "/" << c.out;
        EXPECT_EQ(r.error, c.error) << c.in << "/" << c.out;
        EXPECT_EQ(r.returned, c.returned) << c.in << "/" << c.out;
        // For the refused cases this compares zero bytes, and the loop below then demands that all
        // 16 are untouched.
        EXPECT_EQ(memcmp(out, in, r.returned), 0);
        for (dio::DWORD i = r.returned; i < 16; ++i) {
            EXPECT_EQ(out[i], 0xEE) << "byte " << i << " beyond what was returned";
        }
    }
    dio::CloseHandle(h);
}

TEST_F(Wdf, DoubleCompletionAndWaitAtDispatchAreViolations) {
    HANDLE h = open(startUnit("SIM0003"));
    // The caller sees the first completion's success; the second shows up only as a violation.
    // Taking the violations empties the list, so the next part counts from zero again.
    EXPECT_TRUE(control(h, kCompleteTwice, nullptr, 0, nullptr, 0).ok);
    auto violations = kern::takeViolations();
    ASSERT_EQ(violations.size(), 1u);
    EXPECT_NE(violations[0].find("completed"), std::string::npos) << violations[0];

    EXPECT_TRUE(control(h, kWaitAtDispatch, nullptr, 0, nullptr, 0).ok);
    violations = kern::takeViolations();
    ASSERT_EQ(violations.size(), 1u);
    // IRQL 2 is DISPATCH_LEVEL, at which a thread must not block.
    EXPECT_NE(violations[0].find("IRQL 2"), std::string::npos) << violations[0];
    dio::CloseHandle(h);
}

// A handle that names no live object, deleted or never made, is reported,
// never used.
TEST_F(Wdf, AHandleOfNoLiveObjectIsAViolation) {
    HANDLE h = open(startUnit("SIM0019"));
    EXPECT_TRUE(control(h, kStaleHandles, nullptr, 0, nullptr, 0).ok);
    const auto violations = kern::takeViolations();
    // One for the second deletion of the memory object's handle, and 16 for the handles 1 to 16.
    EXPECT_EQ(violations.size(), 17u);
    for (const auto& v : violations) {
        EXPECT_NE(v.find("not a live framework object"), std::string::npos) << v;
    }
    dio::CloseHandle(h);
}

TEST_F(Wdf, LeakedPoolIsReportedPerTagAtUnload) {
    HANDLE h = open(startUnit("SIM0004"));
    EXPECT_TRUE(control(h, kLeak, nullptr, 0, nullptr, 0).ok);
    EXPECT_TRUE(control(h, kLeak, nullptr, 0, nullptr, 0).ok);
    dio::CloseHandle(h);
    // Unloaded here rather than in TearDown, which would treat the leak as a failure.
    const auto problems = host_->unload();
    ASSERT_EQ(problems.size(), 1u) << join(problems);
    // Blocks are summed per tag: the two requests leaked 64 bytes each. The tag's text is kLeakTag
    // read from its lowest byte up, 0x54 0x73 0x4c 0x6b.
    EXPECT_EQ(problems[0], "leaked pool: tag \"TsLk\": 2 blocks, 128 bytes");
}

TEST_F(Wdf, RequeuedRequestStaysAtTheHeadOfItsQueue) {
    WDFDEVICE device = startUnit("SIM0005");
    HANDLE h = open(device);
    Pending first(h, kPend);
    Pending second(h, kPend);
    // Takes the first request out and puts it back. Were it put at the tail, the second would be
    // the oldest, and the answers 1 and 2 below would arrive swapped.
    EXPECT_TRUE(control(h, kRequeueHead, nullptr, 0, nullptr, 0).ok);
    const uint32_t one = 1, two = 2;
    EXPECT_TRUE(control(h, kCompletePending, &one, 4, nullptr, 0).ok);
    EXPECT_TRUE(control(h, kCompletePending, &two, 4, nullptr, 0).ok);
    const Result a = first.join(), b = second.join();
    EXPECT_TRUE(a.ok && b.ok);
    EXPECT_EQ(a.returned, 4u);
    EXPECT_EQ(first.value(), 1u);
    EXPECT_EQ(second.value(), 2u);
    EXPECT_FALSE(control(h, kCompletePending, &one, 4, nullptr, 0).ok);  // none left
    dio::CloseHandle(h);
}

TEST_F(Wdf, PendingDeviceControlsAreCountedUntilCompleted) {
    HANDLE h = open(startUnit("SIM0013"));
    uint32_t mode = 0;
    EXPECT_TRUE(control(h, kMode, nullptr, 0, &mode, sizeof mode).ok);
    EXPECT_EQ(wdf::parkedDeviceControls(kMode), 0u) << "completed in its dispatch";
    EXPECT_EQ(wdf::parkedDeviceControls(kPend), 0u);
    Pending first(h, kPend);
    Pending second(h, kPend);
    // Two requests with the same code are counted separately, and the count covers those the
    // driver has kept beyond their dispatch.
    EXPECT_EQ(wdf::parkedDeviceControls(kPend), 2u);
    const uint32_t one = 1;
    EXPECT_TRUE(control(h, kCompletePending, &one, 4, nullptr, 0).ok);
    // Counted off at completion, before the sender has woken.
    EXPECT_EQ(wdf::parkedDeviceControls(kPend), 1u);
    EXPECT_TRUE(first.join().ok);
    // The second request is still parked, and closing its handle cancels it, which must take it
    // off the count just as a completion does.
    EXPECT_TRUE(dio::CloseHandle(h));
    EXPECT_FALSE(second.join().ok) << "cancelled with its handle";
    EXPECT_EQ(wdf::parkedDeviceControls(kPend), 0u);
}

// A sender whose request the driver holds sleeps until that request is
// done: the answers to other requests do not wake it, or every transfer of a
// running stream would.
TEST_F(Wdf, ASenderWaitingForItsRequestSleepsThroughOtherAnswers) {
    HANDLE h = open(startUnit("SIM0016"));
    Pending pending(h, kPend);
    const uint64_t wakes = clk::wakeCount();
    for (int i = 0; i < 50; ++i) {
        uint32_t word = 7;
        ASSERT_TRUE(control(h, kEcho, &word, 4, &word, 4).ok);
        clk::settle();  // a sender woken by the answer has parked again
    }
    // A sender woken by each answer would add about 50 wakes; the margin of 2 leaves room for a
    // stray one.
    EXPECT_LE(clk::wakeCount() - wakes, 2u) << "the parked sender woke for answers that were not its own";
    const uint32_t answer = 0x2A;
    EXPECT_TRUE(control(h, kCompletePending, &answer, 4, nullptr, 0).ok);
    EXPECT_TRUE(pending.join().ok);
    EXPECT_EQ(pending.value(), 0x2Au);
    dio::CloseHandle(h);
}

// An internal request sent without waiting: one the driver answers in its
// dispatch is done before the send returns, on the sender's thread; one it
// parks is done later, on the thread that completes it, with its answer.
TEST_F(Wdf, InternalRequestWithoutWaitingIsDoneWhereTheDriverCompletesIt) {
    WDFDEVICE device = startUnit("SIM0014");
    // The call count shows that the callback ran exactly once, and STATUS_PENDING stands until it
    // has.
    struct Done {
        int calls = 0;
        NTSTATUS status = STATUS_PENDING;
        std::vector<uint8_t> output;
        std::thread::id thread;
    };
    // The callback keeps only the pointer, and for a parked request it runs long after this lambda
    // has returned, so the Done must live until the request has ended. The 4 is the room for the
    // answer, one u32.
    auto sendAsync = [&](ULONG code, Done* d) {
        host_->sendInternalAsync(device, code, nullptr, 0, 4, [d](NTSTATUS s, const uint8_t* out, uint32_t n) {
            ++d->calls;
            d->status = s;
            d->output.assign(out, out + n);
            d->thread = std::this_thread::get_id();
        });
    };
    Done refused;
    sendAsync(kEcho, &refused);  // no internal code of the driver
    EXPECT_EQ(refused.calls, 1);
    EXPECT_EQ(refused.status, STATUS_INVALID_DEVICE_REQUEST);
    EXPECT_TRUE(refused.output.empty());
    EXPECT_EQ(refused.thread, std::this_thread::get_id());

    Done parked;
    sendAsync(kPend, &parked);
    EXPECT_EQ(parked.calls, 0) << "the driver holds it";
    HANDLE h = open(device);
    std::thread completer([&] {
        const uint32_t answer = 0x2A;
        EXPECT_TRUE(control(h, kCompletePending, &answer, 4, nullptr, 0).ok);
    });
    // Read before the join, after which get_id() no longer names the thread.
    const std::thread::id completerId = completer.get_id();
    completer.join();
    EXPECT_EQ(parked.calls, 1);
    EXPECT_EQ(parked.status, STATUS_SUCCESS);
    // The u32 answer 0x2A in little-endian byte order.
    EXPECT_EQ(parked.output, (std::vector<uint8_t>{0x2A, 0, 0, 0}));
    EXPECT_EQ(parked.thread, completerId);
    dio::CloseHandle(h);
}

TEST_F(Wdf, SystemThreadCompletesAfterFiveSecondsOfVirtualTime) {
    HANDLE h = open(startUnit("SIM0006"));
    const uint64_t start = clk::nowMs();
    const Result r = control(h, kIdleTimeout, nullptr, 0, nullptr, 0);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, dio::ERROR_SEM_TIMEOUT);
    // Exact to the millisecond: with the only sender blocked, the clock jumps straight to the
    // driver's deadline, and an early or repeated wait would show as another number.
    EXPECT_EQ(clk::nowMs() - start, 5000u);
    // Virtual time: the wait ended because the clock jumped, not because 5 s went by.
    EXPECT_NE(clk::mode(), clk::Mode::Real);
    dio::CloseHandle(h);
}

TEST_F(Wdf, CloseHandleCancelsTheRequestItHasPending) {
    HANDLE h = open(startUnit("SIM0007"));
    Pending pending(h, kPend);
    EXPECT_TRUE(dio::CloseHandle(h));
    const Result r = pending.join();
    // Cancelling ends the request with an error and no bytes, and the sender wakes with that
    // result although its handle is already gone.
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, dio::ERROR_OPERATION_ABORTED);
    EXPECT_EQ(r.returned, 0u);
    EXPECT_FALSE(control(h, kEcho, nullptr, 0, nullptr, 0).ok);
    EXPECT_EQ(dio::GetLastError(), dio::ERROR_INVALID_HANDLE);
}

// A request the driver holds past its handle's close for a minute is a
// violation; the file it refers to stays until that request ends.
TEST_F(Wdf, ARequestHeldPastItsHandlesCloseKeepsItsFile) {
    WDFDEVICE device = startUnit("SIM0017");
    HANDLE h = open(device);
    // The first handle will be closed, so the release has to come through a second one. The driver
    // holds the request per device, not per handle.
    HANDLE other = open(device);
    Pending held(h, kHold);
    EXPECT_TRUE(dio::CloseHandle(h));  // waits a minute of virtual time
    const auto violations = kern::takeViolations();
    ASSERT_EQ(violations.size(), 1u);
    EXPECT_NE(violations[0].find("still holds 1"), std::string::npos) << violations[0];
    EXPECT_TRUE(control(other, kReleaseHeld, nullptr, 0, nullptr, 0).ok);
    // Completing after the close still reaches the sender, with the driver's own status and not a
    // cancellation.
    EXPECT_TRUE(held.join().ok);
    EXPECT_TRUE(dio::CloseHandle(other));
    EXPECT_TRUE(kern::takeViolations().empty());
}

// A close waiting for the driver to end its handle's last request sleeps
// until then: the answers on other handles do not wake it, or every
// transfer of a running stream would.
TEST_F(Wdf, ACloseWaitingForItsHandlesRequestSleepsThroughOtherAnswers) {
    WDFDEVICE device = startUnit("SIM0018");
    HANDLE h = open(device);
    HANDLE other = open(device);
    Pending held(h, kHold);
    // The close has to run on a thread of its own because it blocks until the release, which this
    // thread sends.
    clk::expectSimulationThread();
    std::thread closer([h] {
        clk::SimulationThread sim(true);
        EXPECT_TRUE(dio::CloseHandle(h));
    });
    clk::settle();  // the close waits for the held request
    const uint64_t wakes = clk::wakeCount();
    for (int i = 0; i < 50; ++i) {
        uint32_t word = 7;
        ASSERT_TRUE(control(other, kEcho, &word, 4, &word, 4).ok);
        clk::settle();
    }
    EXPECT_LE(clk::wakeCount() - wakes, 2u) << "the waiting close woke for answers on another handle";
    EXPECT_TRUE(control(other, kReleaseHeld, nullptr, 0, nullptr, 0).ok);
    EXPECT_TRUE(held.join().ok);
    closer.join();
    EXPECT_TRUE(dio::CloseHandle(other));
    // Empty because the release came before the close had waited its minute; the echoes in between
    // must therefore not use up that much virtual time.
    EXPECT_TRUE(kern::takeViolations().empty());
}

TEST_F(Wdf, TwoOpensMapOnePoolAtTwoAddresses) {
    WDFDEVICE device = startUnit("SIM0008");
    HANDLE a = open(device), b = open(device);
    HANDLE callback = open(device, "\\Callback");  // another name: no mapping
    // The start values are the opposite of what is expected: ua and ub must be changed to
    // something other than 0, and uc must be overwritten with 0, so an answer that was never
    // written fails the test.
    uint64_t ua = 0, ub = 0, uc = 1;
    EXPECT_TRUE(control(a, kMapping, nullptr, 0, &ua, 8).ok);
    EXPECT_TRUE(control(b, kMapping, nullptr, 0, &ub, 8).ok);
    EXPECT_TRUE(control(callback, kMapping, nullptr, 0, &uc, 8).ok);
    ASSERT_NE(ua, 0u);
    ASSERT_NE(ub, 0u);
    EXPECT_NE(ua, ub);
    EXPECT_EQ(uc, 0u);
    const char text[] = "shared bytes";
    EXPECT_TRUE(control(a, kWritePool, text, sizeof text, nullptr, 0).ok);
    auto* pa = reinterpret_cast<char*>(ua);
    auto* pb = reinterpret_cast<char*>(ub);
    EXPECT_STREQ(pa, text);
    EXPECT_STREQ(pb, text);
    // The last byte, at offset 131071, shows that both mappings cover the whole pool and not just
    // its first page. This write goes through one user address and is read through the other,
    // while the text above came through the kernel address.
    pa[kPoolSize - 1] = 'z';
    EXPECT_EQ(pb[kPoolSize - 1], 'z');
    dio::CloseHandle(a);
    dio::CloseHandle(b);
    dio::CloseHandle(callback);
}

TEST_F(Wdf, SendWithTimeOutToTheDeviceBelow) {
    WDFDEVICE lower = startUnit("SIM0009");
    WDFDEVICE upper = startUnit("SIM0010", lower);
    HANDLE h = open(upper);
    const uint64_t start = clk::nowMs();
    const Result r = control(h, kSendDown, nullptr, 0, nullptr, 0);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, dio::ERROR_SEM_TIMEOUT);
    // The lower device parks what it is sent, so only the 2 s time-out can end the send.
    EXPECT_EQ(clk::nowMs() - start, 2000u);
    // A request forwarded down comes back through its completion routine.
    char echo[8] = {};
    // Five letters and the terminator make 6 bytes, so the returned count is the input's length
    // and not the 8 bytes of room.
    Result forwarded = control(h, kForwardEcho, "below", 6, echo, sizeof echo);
    EXPECT_TRUE(forwarded.ok);
    EXPECT_EQ(forwarded.returned, 6u);
    EXPECT_STREQ(echo, "below");

    // Stopping the target cancels the send in flight at once.
    Pending inFlight(h, kSendDown);
    // Taken with the send already under way. The same time is expected after the join, which tells
    // a cancellation by the stop from the 2 s time-out.
    const uint64_t stopAt = clk::nowMs();
    Result stopped = control(h, kStopTarget, nullptr, 0, nullptr, 0);
    EXPECT_FALSE(stopped.ok);
    EXPECT_EQ(stopped.error, dio::ERROR_BAD_COMMAND);  // the stopped target refused
    const Result cancelled = inFlight.join();
    EXPECT_EQ(cancelled.error, dio::ERROR_OPERATION_ABORTED);
    EXPECT_EQ(clk::nowMs(), stopAt);
    // The device with nothing below refuses to send.
    HANDLE low = open(lower);
    EXPECT_FALSE(control(low, kSendDown, nullptr, 0, nullptr, 0).ok);
    EXPECT_EQ(dio::GetLastError(), dio::ERROR_BAD_COMMAND);
    dio::CloseHandle(h);
    dio::CloseHandle(low);
}

TEST_F(Wdf, ArrivalRemovalAndSurpriseRemoval) {
    std::vector<std::pair<dio::EventKind, std::string>> events;
    std::mutex m;
    const int listener = dio::registerListener([&](const dio::DeviceEvent& e) {
        // Notifications may arrive on another thread, hence the lock, and listeners hear of other
        // interface classes too, hence the filter.
        std::lock_guard<std::mutex> hold(m);
        if (e.interfaceClass == kInterfaceClass) {
            events.emplace_back(e.kind, e.path);
        }
    });
    WDFDEVICE device = startUnit("SIM0011");
    const std::string path = host_->interfacePaths(device).at(0);
    HANDLE h = open(device);
    host_->unplugDevice(device);
    // Hardware is released while the handle is still open: the driver frees
    // the pool its opener still maps, which a kernel would not forgive.
    const auto violations = kern::takeViolations();
    ASSERT_EQ(violations.size(), 1u);
    EXPECT_EQ(violations[0], "pool block freed while still mapped into user mode");
    // Queued notifications are delivered first and the listener is removed next, so the reads of
    // events below need no lock and the captured locals can go out of scope.
    dio::flushNotifications();
    dio::unregisterListener(listener);
    EXPECT_EQ(host_->parameter("SurpriseRemoved"), 1u);
    EXPECT_EQ(host_->parameter("LastD0Exit"), WdfPowerDeviceD3Final);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], std::make_pair(dio::EventKind::InterfaceArrival, path));
    EXPECT_EQ(events[1], std::make_pair(dio::EventKind::InterfaceRemoval, path));
    // The open handle lost its device; a new open finds nothing.
    EXPECT_FALSE(control(h, kMode, nullptr, 0, nullptr, 0).ok);
    EXPECT_EQ(dio::GetLastError(), dio::ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(dio::CloseHandle(h));
    EXPECT_EQ(dio::CreateFileA(path.c_str(), 0, 0, nullptr, dio::OPEN_EXISTING, 0, nullptr), dio::INVALID_HANDLE_VALUE);
    EXPECT_EQ(dio::GetLastError(), dio::ERROR_FILE_NOT_FOUND);
}

TEST(WdfInjection, NthCallOfAFrameworkFunctionFails) {
    clk::ScopedDiscrete discrete;
    clk::SimulationThread self;
    // The point in a device's life at which the failure is injected, in the order the stages are
    // reached; a case passes the earlier ones without a failure.
    enum Stage { Load, Add, Start, Control };
    struct Case {
        const char* function;
        unsigned nth;
        NTSTATUS status;
        Stage stage;
        dio::DWORD error;  // Control: the error the caller sees
    };
    // The first four rows make the load or the add fail with the injected status. The registry row
    // is different: the driver tolerates the failure and starts anyway. The last three all strike
    // one echo request, on its way into the queue, at its input buffer and at its output buffer,
    // and the caller sees the status as a Win32 error.
    const Case cases[] = {
        {"WdfDriverCreate", 1, STATUS_INSUFFICIENT_RESOURCES, Load, 0},
        {"WdfDeviceCreate", 1, STATUS_NO_MEMORY, Add, 0},
        {"WdfIoQueueCreate", 2, STATUS_INVALID_DEVICE_STATE, Add, 0},
        {"WdfDeviceCreateDeviceInterface", 1, STATUS_UNSUCCESSFUL, Add, 0},
        {"WdfDriverOpenParametersRegistryKey", 1, STATUS_ACCESS_DENIED, Start, 0},
        {"WdfDeviceEnqueueRequest", 1, STATUS_DEVICE_NOT_CONNECTED, Control, dio::ERROR_DEVICE_NOT_CONNECTED},
        {"WdfRequestRetrieveInputBuffer", 1, STATUS_INSUFFICIENT_RESOURCES, Control, dio::ERROR_NO_SYSTEM_RESOURCES},
        {"WdfRequestRetrieveOutputBuffer", 1, STATUS_NO_MEMORY, Control, dio::ERROR_NOT_ENOUGH_MEMORY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        kern::takeViolations();
        // A new host for each row, so that neither call counts nor a half-built device carry over
        // to the next.
        wdf::DriverHost host;
        host.setParameter("Mode", 7);
        if (c.stage == Load) {
            wdf::injectFailure(c.function, c.nth, c.status);
            EXPECT_EQ(host.load(KASMO_TEST_DRIVER), c.status);
            EXPECT_FALSE(host.loaded());
            wdf::clearInjections();
            // Nothing was loaded, so there is nothing to unload or check.
            continue;
        }
        ASSERT_EQ(host.load(KASMO_TEST_DRIVER), STATUS_SUCCESS);
        WDFDEVICE device = nullptr;
        if (c.stage == Add) {
            wdf::injectFailure(c.function, c.nth, c.status);
            EXPECT_EQ(host.addDevice(unit("INJ"), &device), c.status);
            EXPECT_TRUE(dio::presentInterfaces(kInterfaceClass).empty());
        } else {
            ASSERT_EQ(host.addDevice(unit("INJ"), &device), STATUS_SUCCESS);
            if (c.stage == Start) {
                wdf::injectFailure(c.function, c.nth, c.status);
            }
            ASSERT_EQ(host.start(device), STATUS_SUCCESS);
            HANDLE h = dio::CreateFileA(host.interfacePaths(device).at(0).c_str(), 0, 0, nullptr,
                                        dio::OPEN_EXISTING, 0, nullptr);
            uint32_t mode = 0;
            if (c.stage == Start) {
                EXPECT_TRUE(control(h, kMode, nullptr, 0, &mode, 4).ok);
                EXPECT_EQ(mode, 0u);  // the key could not be opened: the default stays
            } else {
                // Injected only after the start and the open, so the call counted as the first is
                // the one made for the request below.
                wdf::injectFailure(c.function, c.nth, c.status);
                const uint8_t in[4] = {1, 2, 3, 4};
                uint8_t out[4] = {};
                Result r = control(h, kEcho, in, 4, out, 4);
                EXPECT_FALSE(r.ok);
                EXPECT_EQ(r.error, c.error);
                r = control(h, kEcho, in, 4, out, 4);  // the rule is spent
                EXPECT_TRUE(r.ok);
                EXPECT_EQ(out[3], 4);
            }
            dio::CloseHandle(h);
        }
        // Holds after a failed add as well: the driver must have undone whatever it had set up
        // before the failing call.
        const auto problems = host.unload();
        EXPECT_TRUE(problems.empty()) << join(problems);
        wdf::clearInjections();
    }
}

namespace {

// A backend whose cancel ends the request, the first few cancels only once
// its gate opens. Its owner "frees" it by marking it, so a test sees a free
// during a cancel without running on freed memory.
class GatedBackend : public wdf::TargetBackend {
public:
    // The argument is how many cancels wait at the gate. With 1, the first cancel stays inside
    // until open() and the next goes straight through.
    explicit GatedBackend(int held) : toHold_(held) {}
    // Keeps the request unanswered; only a cancel ends it.
    void sent(wdf::SentToken, WDFREQUEST) override {}
    // The mutex is released around completeSent because a completion routine may run there and
    // delete the target, which leads to markFreed() on the same thread and would lock the mutex
    // twice. The count in inside_ stays raised throughout, so a free during that time is seen.
    void cancel(wdf::SentToken token) override {
        std::unique_lock<std::mutex> hold(mutex_);
        ++inside_;
        clk::notifyAll(changed_);
        if (toHold_ > 0) {
            --toHold_;
            clk::waitUntil(changed_, hold, clk::kNever, [&] { return open_; });
        }
        hold.unlock();
        wdf::completeSent(token, STATUS_CANCELLED, 0);
        hold.lock();
        --inside_;
    }
    void deleted() override { markFreed(); }
    // Notes at the moment of the free whether any cancel is still inside, as the count may have
    // dropped again by the time a test looks.
    void markFreed() {
        std::lock_guard<std::mutex> hold(mutex_);
        freed_ = true;
        freedInsideCancel_ = inside_ > 0;
    }
    void open() {
        std::lock_guard<std::mutex> hold(mutex_);
        open_ = true;
        clk::notifyAll(changed_);
    }
    // Returns once a cancel has entered. A test calls it before the next step so that the one held
    // cancel is certain to be the intended one.
    void awaitCancel() {
        std::unique_lock<std::mutex> hold(mutex_);
        clk::waitUntil(changed_, hold, clk::kNever, [&] { return inside_ > 0; });
    }
    bool freed() {
        std::lock_guard<std::mutex> hold(mutex_);
        return freed_;
    }
    bool freedInsideCancel() {
        std::lock_guard<std::mutex> hold(mutex_);
        return freedInsideCancel_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int toHold_;
    bool open_ = false;
    int inside_ = 0;
    bool freed_ = false;
    bool freedInsideCancel_ = false;
};

// Frees its child's backend when its own target goes, as a USB device does
// its pipes.
class OwnerBackend : public wdf::TargetBackend {
public:
    // Does not own the child, which must outlive the target this backend serves.
    explicit OwnerBackend(GatedBackend* child) : child_(child) {}
    void sent(wdf::SentToken token, WDFREQUEST) override { wdf::completeSent(token, STATUS_SUCCESS, 0); }
    // Nothing to do: requests are completed as they are sent, so none is left to cancel.
    void cancel(wdf::SentToken) override {}
    void deleted() override { child_->markFreed(); }

private:
    GatedBackend* child_;
};

// The request has no parent object, so the caller deletes it. Through a GatedBackend it is still
// outstanding when this returns.
WDFREQUEST sentThrough(WDFIOTARGET target) {
    WDFREQUEST request = nullptr;
    EXPECT_EQ(WdfRequestCreate(WDF_NO_OBJECT_ATTRIBUTES, nullptr, &request), STATUS_SUCCESS);
    EXPECT_TRUE(WdfRequestSend(request, target, WDF_NO_SEND_OPTIONS));
    return request;
}

// Runs f on a thread of its own until f parks in a clock wait or returns;
// true when it returned.
class UntilParked {
public:
    template <class F>
    explicit UntilParked(F f)
        : thread_([this, f] {
              // Has the clock set the flag when this thread parks in one of its waits, which
              // releases the constructor while f is still running.
              clk::watchParking(&stopped_);
              f();
              clk::watchParking(nullptr);
              // Set before stopped_, so that a constructor released by f's return already finds
              // returned() true.
              returned_ = true;
              stopped_ = true;
              stopped_.notify_all();
          }) {
        // Returns at once if the flag is already set, so a thread that stops before this line is
        // not missed.
        stopped_.wait(false);
    }
    // f must be able to finish by now: the tests open the gate before the object's scope ends.
    ~UntilParked() { thread_.join(); }
    bool returned() const { return returned_; }

private:
    // Both flags are declared before the thread, which starts in the initialiser list and uses
    // them immediately.
    std::atomic<bool> stopped_{false};
    std::atomic<bool> returned_{false};
    std::thread thread_;
};

}  // namespace

TEST(WdfBackendTarget, DeletionWaitsForACancelInsideTheBackendItFrees) {
    clk::ScopedManual manual;  // only the clock's own waits show a parked thread
    kern::takeViolations();
    GatedBackend pipe(1);
    OwnerBackend device(&pipe);
    const WDFIOTARGET deviceTarget = wdf::createBackendTarget(nullptr, &device);
    // A child of the device's target, so deleting the device's target takes this one with it while
    // a cancel may still be running in its backend.
    const WDFIOTARGET pipeTarget = wdf::createBackendTarget(deviceTarget, &pipe);
    const WDFREQUEST request = sentThrough(pipeTarget);
    {
        std::thread canceller([&] { EXPECT_TRUE(WdfRequestCancelSentRequest(request)); });
        pipe.awaitCancel();
        {
            // The cancel is known to be at the gate, so the deletion has to park. The checks come
            // before open(), since afterwards the deletion may return at any time; the end of the
            // scope then joins it.
            UntilParked deleter([&] { WdfObjectDelete(deviceTarget); });
            EXPECT_FALSE(deleter.returned()) << "the deletion waits for the cancel inside the pipe";
            EXPECT_FALSE(pipe.freed());
            pipe.open();
        }
        canceller.join();
    }
    EXPECT_TRUE(pipe.freed());
    // The free had to wait until the canceller had left the backend, not merely until the request
    // was completed.
    EXPECT_FALSE(pipe.freedInsideCancel());
    EXPECT_EQ(WdfRequestGetStatus(request), STATUS_CANCELLED);
    WdfObjectDelete(request);
    EXPECT_TRUE(kern::takeViolations().empty());
}

// A backend may complete a request inside its cancel, and the completion
// routine delete the target: the deletion cannot wait for the cancel of its
// own thread, only for the others.
TEST(WdfBackendTarget, ACompletionInsideACancelDeletesTheTargetOnceOtherCancelsReturn) {
    clk::ScopedManual manual;
    kern::takeViolations();
    GatedBackend backend(1);
    const WDFIOTARGET target = wdf::createBackendTarget(nullptr, &backend);
    const WDFREQUEST held = sentThrough(target);
    const WDFREQUEST deleting = sentThrough(target);
    // The routine runs inside the backend's cancel, on the cancelling thread. The deletion it
    // starts therefore finds two cancels inside: its own, which cannot return first, and the held
    // one.
    WdfRequestSetCompletionRoutine(
        deleting, [](WDFREQUEST, WDFIOTARGET t, PWDF_REQUEST_COMPLETION_PARAMS, WDFCONTEXT) { WdfObjectDelete(t); },
        nullptr);
    {
        std::thread other([&] { EXPECT_TRUE(WdfRequestCancelSentRequest(held)); });
        // Ensures that the cancel of the held request takes the single place at the gate; the
        // second cancel then completes at once and reaches the deletion.
        backend.awaitCancel();
        {
            UntilParked own([&] { EXPECT_TRUE(WdfRequestCancelSentRequest(deleting)); });
            EXPECT_FALSE(own.returned()) << "the deletion waits for the other thread's cancel";
            EXPECT_FALSE(backend.freed());
            backend.open();
        }
        other.join();
    }
    // Whether the free fell inside a cancel is not asked here, because the deletion runs within
    // the cancel of its own request.
    EXPECT_TRUE(backend.freed());
    EXPECT_EQ(WdfRequestGetStatus(held), STATUS_CANCELLED);
    EXPECT_EQ(WdfRequestGetStatus(deleting), STATUS_CANCELLED);
    WdfObjectDelete(held);
    WdfObjectDelete(deleting);
    EXPECT_TRUE(kern::takeViolations().empty());
}
