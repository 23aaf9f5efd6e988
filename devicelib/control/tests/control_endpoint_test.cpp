/*
 * Exercises the USB control endpoint and the DFU descriptor readers against a simulated bus, with
 * exact waits checked on a simulated clock. The fixture plugs in one device whose handler counts
 * requests and records the last one, so a test can compare what a port returned with what reached
 * the unit. A port is driven in a fixed order: createEndpointItf, open, transfers, then close or
 * retire. The last tests read the DFU descriptor from a plugged device and from raw bytes.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "corelib/containers/JxVariant.h"
#include "devicelib/control/JxUsbControlEndpoint.h"
#include "platform/clock/Clock.h"
#include "platform/clock/ParkWatch.h"
#include "platform/usb/UsbTesting.h"
#include "platform/usbsim/Bus.h"
#include "testsupport/Eventually.h"

namespace clk = platform::clock;
namespace sim = platform::usbsim;
using namespace devicelib::control;

namespace {

constexpr uint16_t kVid = 0x1FAB, kPid = 0x4242;
// Multi-byte fields are little-endian: the pair 0x00, 0x04 must come back as a transfer size of
// 0x0400, and 0x10, 0x01 as version 0x0110.
const sim::Bytes kDfuDescriptor = {0x09, 0x21, 0x0B, 0x00, 0x00, 0x00, 0x04, 0x10, 0x01};

// The position of an extra() call decides where the bytes land: before interface() they belong to
// the configuration, after it to that interface. Swapping the two would make the configuration and
// interface lookups test the same place.
std::shared_ptr<sim::Device> makeDevice(const sim::Bytes& configExtra, const sim::Bytes& interfaceExtra = {}) {
    sim::DeviceDescriptorFields f;
    f.idVendor = kVid;
    f.idProduct = kPid;
    sim::ConfigurationBuilder config;
    if (!configExtra.empty()) config.extra(configExtra);
    config.interface(0, 0, 0xFE, 0x01, 0x02);
    if (!interfaceExtra.empty()) config.extra(interfaceExtra);
    return std::make_shared<sim::Device>(sim::deviceDescriptorBytes(f), std::vector<sim::Bytes>{config.build()},
                                         sim::Speed::Full);
}

class ControlEndpointTest : public ::testing::Test {
protected:
    void SetUp() override {
        device = makeDevice(kDfuDescriptor);
        bus.plug(device);
        record.vid = kVid;
        record.pid = kPid;
        // Answers vendor request 1 with `answer` bytes, counting the attempts.
        device->setControlHandler([this](const sim::SetupPacket& s, const sim::Bytes& out)
                                      -> std::optional<sim::ControlReply> {
            // Counted before the request number is checked, so a stalled request counts as an
            // attempt too.
            ++attempts;
            lastSetup = s;
            lastOut = out;
            // An empty optional makes the simulated unit stall the request.
            if (s.bRequest != 1) return std::nullopt;
            return sim::ControlReply{sim::kSuccess, sim::Bytes(answer, 0x5A)};
        });
    }

    // Declared before scopedBus, which refers to it, so that the bus is destroyed after it.
    sim::Bus bus;
    platform::usb::ScopedSimulatedBus scopedBus{bus};
    clk::ScopedDiscrete discrete;
    clk::SimulationThread simulation;
    std::shared_ptr<sim::Device> device;
    UsbDeviceRecord record;
    // Holds the address of record, so the ids that SetUp writes later are seen through it.
    DeviceDescriptorRef ref{kDescriptorUsb, &record};
    int attempts = 0;
    // Length of the reply. A transfer asking for more than this gets a short answer.
    size_t answer = 16;
    sim::SetupPacket lastSetup;
    sim::Bytes lastOut;
};

TEST_F(ControlEndpointTest, RequestTypeBits) {
    // Direction is bit 7, type bits 5 and 6, recipient the low bits: class 0x20, in 0x80 and
    // interface 0x01 give 0xA1. No data counts as host-to-device, leaving bit 7 clear. The last
    // row has three unknown values, and each adds nothing.
    const struct { int32_t type, direction, recipient; uint8_t bits; } cases[] = {
        {kRequestClass, kDirectionIn, kRecipientInterface, 0xA1},
        {kRequestVendor, kDirectionOut, kRecipientEndpoint, 0x42},
        {kRequestStandard, kDirectionNoData, kRecipientOther, 0x03},
        {7, 5, 9, 0x00},
    };
    for (const auto& c : cases) EXPECT_EQ(makeRequestType(c.type, c.direction, c.recipient), c.bits);
}

TEST_F(ControlEndpointTest, RetryRules) {
    JxUsbControlEndpointMsgPort port(kEndpointLibUsb, 1000, 1000, &ref);
    ASSERT_EQ(port.createEndpointItf(), 0);
    ASSERT_EQ(port.open(), 0);
    // A second open is refused with its own code and leaves the port usable, as the transfers
    // below show.
    EXPECT_EQ(port.open(), devicelib::ports::kPortAlreadyOpen);
    EXPECT_EQ(port.vendorId(), kVid);
    EXPECT_EQ(port.productId(), kPid);
    uint8_t data[16] = {};

    // Answered in full: done at once.
    EXPECT_EQ(port.controlTransfer(1, kRequestVendor, kDirectionIn, kRecipientDevice, 7, 3, data, 16), 0);
    EXPECT_EQ(attempts, 1);
    EXPECT_EQ(data[15], 0x5A);
    EXPECT_EQ(lastSetup.bmRequestType, 0xC0);
    EXPECT_EQ(lastSetup.wValue, 7);
    EXPECT_EQ(lastSetup.wIndex, 3);

    // A short answer is not retried.
    attempts = 0;
    // Half of the 16 bytes asked for: a partial answer is a failure, not a partial success.
    answer = 8;
    EXPECT_EQ(port.controlTransfer(1, kRequestVendor, kDirectionIn, kRecipientDevice, 0, 0, data, 16), -9108);
    EXPECT_EQ(attempts, 1);

    // Empty answers are asked again every 20 ms.
    attempts = 0;
    // The last number is how many transfers on endpoint 0 the fault hits, here three before the
    // handler answers.
    device->injectFault(0, {sim::Fault::Empty, 0, 0, 3});
    answer = 16;
    uint64_t start = clk::nowNs();
    EXPECT_EQ(port.controlTransfer(1, kRequestVendor, kDirectionIn, kRecipientDevice, 0, 0, data, 16), 0);
    // Three empty answers cost three pauses of 20 ms; the fourth try is answered without adding
    // simulated time.
    EXPECT_EQ(clk::nowNs() - start, 60'000'000u);
    EXPECT_EQ(attempts, 1);   // the three empty answers never reached the unit's handler

    // Nine time-outs and then an answer; ten time-outs give up.
    device->injectFault(0, {sim::Fault::Timeout, 0, 0, 9});
    start = clk::nowNs();
    EXPECT_EQ(port.controlTransfer(1, kRequestVendor, kDirectionIn, kRecipientDevice, 0, 0, data, 16), 0);
    // Each failed try costs its 5 s time-out plus the 20 ms pause: 9 × 5.02 s = 45.18 s, and the
    // tenth try succeeds.
    EXPECT_EQ(clk::nowNs() - start, 9 * (5000'000'000ull + 20'000'000ull));
    // One fault more than the ten tries allowed, so an eleventh try would show up as extra time.
    device->injectFault(0, {sim::Fault::Timeout, 0, 0, 11});
    start = clk::nowNs();
    EXPECT_EQ(port.controlTransfer(1, kRequestVendor, kDirectionIn, kRecipientDevice, 0, 0, data, 16), -9108);
    // No pause follows the last try, hence ten time-outs but nine pauses: 50.18 s.
    EXPECT_EQ(clk::nowNs() - start, 10 * 5000'000'000ull + 9 * 20'000'000ull);
    // One of the eleven faults is still pending and would hit the next transfer.
    device->clearFaults(0);

    // A stall ends at once.
    attempts = 0;
    EXPECT_EQ(port.controlTransfer(9, kRequestVendor, kDirectionIn, kRecipientDevice, 0, 0, data, 16), -9108);
    EXPECT_EQ(attempts, 1);

    // Host-to-device data reaches the unit; a request without data stage sends none.
    uint8_t out[4] = {1, 2, 3, 4};
    EXPECT_EQ(port.controlTransfer(1, kRequestClass, kDirectionOut, kRecipientInterface, 0, 0, out, 4), 0);
    EXPECT_EQ(lastOut, (sim::Bytes{1, 2, 3, 4}));
    EXPECT_EQ(lastSetup.bmRequestType, 0x21);
    // A buffer and a length of 4 are passed on purpose: the direction wins and wLength goes out as
    // 0.
    EXPECT_EQ(port.controlTransfer(1, kRequestClass, kDirectionNoData, kRecipientInterface, 0, 0, out, 4), 0);
    EXPECT_EQ(lastSetup.wLength, 0);

    EXPECT_EQ(port.close(), 0);
    EXPECT_EQ(port.controlTransfer(1, kRequestVendor, kDirectionIn, kRecipientDevice, 0, 0, data, 16), -9108);
}

struct DestroyCounter : devicelib::ports::IDevicePortObserver {
    // Atomic because retire notifies on the owner thread while the test thread reads the count.
    std::atomic<int> willDestroy{0};
    void portNotification(devicelib::ports::IDevicePort*, const char* name, const JxVariant&) override {
        if (std::strcmp(name, "WillDestroy") == 0) ++willDestroy;
    }
};

// Retiring lets a transfer in flight end on a whole handle, then tells the
// observers and waits for every pin; afterwards nothing goes to the unit.
TEST_F(ControlEndpointTest, RetireWaitsForTransfersAndPins) {
    std::mutex gate;
    std::condition_variable gateCv;
    bool inTransfer = false, released = false;
    // Replaces the fixture's handler with one that blocks until released. It captures locals by
    // reference, so no transfer may outlive the test body.
    device->setControlHandler([&](const sim::SetupPacket&, const sim::Bytes&) -> std::optional<sim::ControlReply> {
        ++attempts;
        std::unique_lock<std::mutex> lock(gate);
        inTransfer = true;
        gateCv.notify_all();
        // The wait gives up the gate while blocked, which lets the test thread take it to set
        // released.
        gateCv.wait(lock, [&] { return released; });
        return sim::ControlReply{sim::kSuccess, sim::Bytes(4, 0x5A)};
    });
    JxUsbControlEndpointMsgPort port(kEndpointLibUsb, 1000, 1000, &ref);
    ASSERT_EQ(port.createEndpointItf(), 0);
    ASSERT_EQ(port.open(), 0);
    DestroyCounter observer;
    port.addObserver(&observer);

    // Starts at 1 so that a 0 can only come from the transfer. It is a plain int, read after the
    // join.
    int32_t transferResult = 1;
    std::thread transfer([&] {
        uint8_t data[4] = {};
        transferResult = port.controlTransfer(1, kRequestVendor, kDirectionIn, kRecipientDevice, 0, 0, data, 4);
    });
    {
        // Makes sure the handler is running before retire starts; otherwise retire could find no
        // transfer to wait for.
        std::unique_lock<std::mutex> lock(gate);
        gateCv.wait(lock, [&] { return inTransfer; });
    }
    // Taken before the owner thread exists, so retire cannot finish until the unpin below.
    port.pin();
    std::atomic<bool> retired{false}, ownerWaits{false};
    std::thread owner([&] {
        // Reports through ownerWaits when this thread parks on the clock. It is detached again
        // once retire returns.
        clk::watchParking(&ownerWaits);
        port.retire();
        clk::watchParking(nullptr);
        retired = true;
    });
    // Until the retire waits on the clock, or went through.
    const auto ownerStopped = [&] {
        while (!ownerWaits.load() && !retired.load()) std::this_thread::yield();
    };
    // Either flag ends the spin, so a retire that wrongly returned at once fails the next check
    // instead of hanging the test.
    ownerStopped();
    EXPECT_FALSE(retired.load());
    EXPECT_EQ(observer.willDestroy.load(), 0);   // the transfer is not over yet
    {
        std::lock_guard<std::mutex> lock(gate);
        released = true;
        gateCv.notify_all();
    }
    transfer.join();
    EXPECT_EQ(transferResult, 0);
    // The notification comes from the owner thread some time after the transfer ends, so it is
    // polled for; the next line checks that it came once.
    EXPECT_TRUE(testsupport::eventually([&] { return observer.willDestroy.load() != 0; }));
    EXPECT_EQ(observer.willDestroy.load(), 1);
    // The owner told the observers awake; it waits again for the pin.
    ownerStopped();
    EXPECT_FALSE(retired.load());   // the pin holds it
    uint8_t data[4] = {};
    // Holding a pin keeps the port alive but not usable: both calls fail, and attempts stays at 1.
    EXPECT_EQ(port.controlTransfer(1, kRequestVendor, kDirectionIn, kRecipientDevice, 0, 0, data, 4), -9108);
    EXPECT_EQ(port.resetDevice(), -9108);
    EXPECT_EQ(attempts, 1);
    port.unpin();
    owner.join();
    EXPECT_TRUE(retired.load());
    // The observer is declared after the port and so destroyed first; it has to be detached before
    // that.
    port.removeObserver(&observer);
}

TEST_F(ControlEndpointTest, OpenFailures) {
    JxUsbControlEndpointMsgPort noItf(kEndpointLibUsb, 0, 0, &ref);
    // Without createEndpointItf there is no interface to open.
    EXPECT_EQ(noItf.open(), -9108);
    // The Vuvizuvivi's interface is made for a USB record, but opens no pipe on it.
    JxUsbControlEndpointMsgPort pipeKind(kEndpointVuvizuvivi, 0, 0, &ref);
    ASSERT_EQ(pipeKind.createEndpointItf(), 0);
    EXPECT_EQ(pipeKind.open(), -9108);
    JxUsbControlEndpointMsgPort other(3, 0, 0, &ref);
    EXPECT_EQ(other.createEndpointItf(), -2);

    UsbDeviceRecord absent;
    absent.vid = kVid;
    absent.pid = 1;
    DeviceDescriptorRef absentRef{kDescriptorUsb, &absent};
    JxUsbControlEndpointMsgPort missing(kEndpointLibUsb, 0, 0, &absentRef);
    // Creating the interface does not look for the unit, so an absent product id shows up at open.
    ASSERT_EQ(missing.createEndpointItf(), 0);
    EXPECT_EQ(missing.open(), -9108);

    device->setInterfaceHeldElsewhere(0, true);
    JxLibUsbControlEndpointItf held;
    held.setDescriptor(&ref);
    // Used directly, the interface returns the libusb error itself, here busy.
    EXPECT_EQ(held.open(), platform::usb::LIBUSB_ERROR_BUSY);

    // No reference: opens nothing, and transfers fail.
    JxLibUsbControlEndpointItf bare;
    EXPECT_EQ(bare.open(), 0);
    uint8_t data[1];
    EXPECT_EQ(bare.controlTransfer(1, kRequestVendor, kDirectionIn, kRecipientDevice, 0, 0, data, 1), -9108);
    EXPECT_EQ(bare.vendorId(), 0);
}

TEST_F(ControlEndpointTest, DfuDescriptorFromTheConfiguration) {
    LibUsbContext usb;
    platform::usb::libusb_device_descriptor d{};
    DfuFunctionalDescriptor dfu;
    ASSERT_EQ(readDfuFunctionalDescriptor(usb, kVid, kPid, d, dfu), 0);
    EXPECT_EQ(d.idProduct, kPid);
    EXPECT_EQ(dfu.bmAttributes, 0x0B);
    EXPECT_EQ(dfu.wDetachTimeOut, 0);
    EXPECT_EQ(dfu.wTransferSize, 0x0400);
    EXPECT_EQ(dfu.bcdDFUVersion, 0x0110);
    // The reader leaves no context behind in the caller's object.
    EXPECT_EQ(usb.context, nullptr);
    // An absent unit gives -9108, distinct from the -9210 of a unit that has no DFU descriptor.
    EXPECT_EQ(readDfuFunctionalDescriptor(usb, kVid, 1, d, dfu), -9108);
}

TEST_F(ControlEndpointTest, DfuDescriptorFromTheDfuInterfaceOrNone) {
    // The fixture's unit has the same ids and carries the descriptor in its configuration, so it
    // must be gone before its replacement is looked up.
    bus.unplug(device);
    // Only another class descriptor before the interfaces: found in the DFU interface.
    auto inInterface = makeDevice({0x05, 0x24, 0x01, 0x02, 0x03}, kDfuDescriptor);
    bus.plug(inInterface);
    LibUsbContext usb;
    platform::usb::libusb_device_descriptor d{};
    DfuFunctionalDescriptor dfu;
    ASSERT_EQ(readDfuFunctionalDescriptor(usb, kVid, kPid, d, dfu), 0);
    EXPECT_EQ(dfu.wTransferSize, 0x0400);
    bus.unplug(inInterface);
    auto none = makeDevice({0x05, 0x24, 0x01, 0x02, 0x03});
    bus.plug(none);
    EXPECT_EQ(readDfuFunctionalDescriptor(usb, kVid, kPid, d, dfu), -9210);
}

TEST(DfuDescriptor, Walk) {
    // The walk steps by each bLength until type 0x21. "after another" skips 3 bytes and copies 9;
    // a cut descriptor yields the 4 bytes present; one of 12 is capped at the structure's 9. A
    // zero bLength would never advance, so it ends the walk with 0.
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        int32_t copied;
    } cases[] = {
        {"alone", kDfuDescriptor, 9},
        {"after another", {3, 0x24, 0, 0x09, 0x21, 0x0B, 0, 0, 0, 4, 0x10, 1}, 9},
        {"cut at the end", {0x09, 0x21, 0x0B, 0x00}, 4},
        {"bLength zero", {0, 0x24, 0x09, 0x21}, 0},
        {"one byte", {0x09}, 1 - 1},
        {"longer than nine", {12, 0x21, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 9},
        {"others only", {3, 0x24, 0, 2, 0x25}, 0},
    };
    for (const auto& c : cases) {
        DfuFunctionalDescriptor dfu;
        EXPECT_EQ(findDfuFunctionalDescriptor(c.bytes.data(), int32_t(c.bytes.size()), dfu), c.copied) << c.name;
    }
    DfuFunctionalDescriptor dfu;
    // A null buffer gives 0 even with a non-zero length.
    EXPECT_EQ(findDfuFunctionalDescriptor(nullptr, 9, dfu), 0);
}

}  // namespace
