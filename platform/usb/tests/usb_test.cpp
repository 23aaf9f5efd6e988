/*
 * Checks the libusb calls that platform/usb offers, mostly against a simulated bus on a clock
 * moved by hand. While a ScopedSimulatedBus stands, contexts see the devices plugged into its Bus;
 * a test then opens a device, claims an interface and submits transfers. feedIn plays the device
 * sending, takeOut reads back what the host sent, and a callback runs when some thread handles
 * events, either the test itself through pump or an event thread. Time-outs fall due when the
 * clock is advanced, so nothing here waits in real time for one. The last test installs no
 * simulated bus and runs on the real backend.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include "platform/clock/Clock.h"
#include "platform/usb/Usb.h"
#include "platform/usb/UsbTesting.h"
#include "platform/usbsim/Bus.h"

namespace platform::usb {
namespace {

using usbsim::Bytes;
using usbsim::ConfigurationBuilder;

// Bit 7 of an endpoint address is its direction, so 0x81 and 0x01 are the IN and OUT endpoints
// that share number 1.
constexpr uint8_t kIn = 0x81;
constexpr uint8_t kOut = 0x01;

// The order of the calls matters, since extra bytes belong to whatever descriptor precedes them.
// The lengths add up to 9+4 for the configuration, 9+3+7+3+7 for interface 0 and 9+9+9+7 for
// interface 1, 76 bytes in all; the malformed cases below index into this layout, so a change here
// moves their offsets.
Bytes configuration() {
    return ConfigurationBuilder(1, 0x80, 100)
        .extra({4, 0x0B, 0, 2})  // before any interface: the configuration's extra bytes
        .interface(0, 0, 0xFF, 0, 0)
        .extra({3, 0x24, 1})  // the interface's
        .endpoint(kIn, usbsim::kBulk, 64, 0)
        .extra({3, 0x25, 2})  // the endpoint's
        .endpoint(kOut, usbsim::kBulk, 64, 0)
        .interface(1, 0, 0x01, 0x02, 0)
        .interface(1, 1, 0x01, 0x02, 0)
        .endpoint(0x82, usbsim::kIsochronous, 192, 1, true)
        .extra({7, 0x25, 1, 0, 0, 0, 0})
        .build();
}

// Devices made here differ in product id alone; vendor, configuration and speed are shared, so a
// test has to pick its device by product id.
std::shared_ptr<usbsim::Device> makeDevice(uint16_t pid) {
    usbsim::DeviceDescriptorFields f;
    f.idVendor = 0x0E41;
    f.idProduct = pid;
    return std::make_shared<usbsim::Device>(usbsim::deviceDescriptorBytes(f), std::vector<Bytes>{configuration()},
                                            usbsim::Speed::Full);
}

// Filled by onDone on the thread that handles events, without a lock. A test with an event thread
// therefore reads it only after the clock has settled or been advanced, when that thread is parked
// again.
struct Done {
    std::vector<std::pair<libusb_transfer_status, int>> results;
    int completed = 0;
};

// The transfer's user_data must point to a Done that is still alive when events are handled; a
// transfer filled with a null user_data must be freed before its callback can run.
void onDone(libusb_transfer* t) {
    auto* d = static_cast<Done*>(t->user_data);
    d->results.emplace_back(t->status, t->actual_length);
    d->completed = 1;
}

// Two devices are plugged in, so that finding one by product id is a real search. Members are
// destroyed in reverse order, which takes the simulated backend away before the bus it refers to,
// and the clock last.
class UsbSimTest : public ::testing::Test {
protected:
    void SetUp() override {
        bus.plug(device);
        bus.plug(makeDevice(0x1111));
        ASSERT_EQ(libusb_init(&ctx), LIBUSB_SUCCESS);
    }
    void TearDown() override {
        // The order is fixed: the event thread uses the context, so it is joined first, and the
        // handle must be closed before the context it belongs to exits.
        stopEvents();
        if (handle) {
            libusb_close(handle);
        }
        libusb_exit(ctx);
    }
    // Opens the device with the given product id, as the device object does.
    int openByPid(uint16_t pid) {
        libusb_device** list = nullptr;
        const ssize_t n = libusb_get_device_list(ctx, &list);
        EXPECT_EQ(n, static_cast<ssize_t>(bus.devices().size()));
        int status = LIBUSB_ERROR_NOT_FOUND;
        // If nothing matches, status keeps its initial NOT_FOUND and handle stays null. The open
        // comes before the list is freed because freeing drops the list's references; an open
        // handle holds its own reference to the device.
        for (ssize_t i = 0; i < n; ++i) {
            libusb_device_descriptor d{};
            EXPECT_EQ(libusb_get_device_descriptor(list[i], &d), LIBUSB_SUCCESS);
            if (d.idVendor == 0x0E41 && d.idProduct == pid) {
                status = libusb_open(list[i], &handle);
                break;
            }
        }
        libusb_free_device_list(list, 1);
        return status;
    }
    // The zero time-out makes this handle what is already due and return without waiting.
    // Callbacks run on the calling thread, so their results can be read as soon as it returns.
    void pump(int* completed = nullptr) {
        timeval tv{0, 0};
        ASSERT_EQ(libusb_handle_events_timeout_completed(ctx, &tv, completed), LIBUSB_SUCCESS);
    }

    // An event thread as the device object runs one, each wait up to wait
    // (none: no limit), parked once this returns.
    void startEvents(std::optional<timeval> wait) {
        clock::expectSimulationThread();
        events = std::thread([this, wait] {
            clock::SimulationThread simulation(true);
            while (running) {
                // Rebuilt on each pass because the call takes a pointer to it. Without a wait the
                // call gets null instead, and then nothing but a wake-up ends it.
                timeval tv = wait.value_or(timeval{});
                libusb_handle_events_timeout_completed(ctx, wait ? &tv : nullptr, nullptr);
            }
        });
        clock::settle();
    }
    void stopEvents() {
        // A joined thread is no longer joinable, so a test may call this before freeing its
        // transfers and TearDown may call it again.
        if (events.joinable()) {
            // Cleared before the interrupt, so that the woken thread finds it false. The other way
            // round it could go back into a wait, and with no limit on that wait the join would
            // hang. Nothing sets it true again, so a test can start events once.
            running = false;
            libusb_interrupt_event_handler(ctx);
            events.join();
        }
    }

    clock::ScopedManual manual{0};
    usbsim::Bus bus;
    ScopedSimulatedBus simulated{bus};
    std::shared_ptr<usbsim::Device> device = makeDevice(0x4247);
    libusb_context* ctx = nullptr;
    // Null means there is nothing to close. A test that closes the handle itself must put null
    // back, or TearDown would close it a second time.
    libusb_device_handle* handle = nullptr;
    std::atomic<bool> running{true};
    std::thread events;
};

TEST_F(UsbSimTest, ConfigurationDescriptorCarriesExtraBytesWhereLibusbPutsThem) {
    libusb_device** list = nullptr;
    ASSERT_EQ(libusb_get_device_list(ctx, &list), 2);
    libusb_config_descriptor* c = nullptr;
    // Both plugged devices carry the same configuration, so the first in the list will do,
    // whichever it is.
    ASSERT_EQ(libusb_get_config_descriptor(list[0], 0, &c), LIBUSB_SUCCESS);
    libusb_config_descriptor* none = nullptr;
    // The device has one configuration, at index 0, so index 1 is the first one out of range.
    EXPECT_EQ(libusb_get_config_descriptor(list[0], 1, &none), LIBUSB_ERROR_NOT_FOUND);
    libusb_free_device_list(list, 1);  // the descriptor outlives the list

    EXPECT_EQ(c->wTotalLength, configuration().size());
    EXPECT_EQ(c->bNumInterfaces, 2);
    ASSERT_EQ(c->extra_length, 4);
    // Extra bytes keep their own descriptor headers: [0] is the length, here 4, and [1] the type.
    EXPECT_EQ(c->extra[1], 0x0B);
    const libusb_interface_descriptor& vendor = c->interface[0].altsetting[0];
    EXPECT_EQ(c->interface[0].num_altsetting, 1);
    EXPECT_EQ(vendor.bInterfaceClass, LIBUSB_CLASS_VENDOR_SPEC);
    ASSERT_EQ(vendor.extra_length, 3);
    EXPECT_EQ(vendor.extra[1], 0x24);
    ASSERT_EQ(vendor.bNumEndpoints, 2);
    EXPECT_EQ(vendor.endpoint[0].bEndpointAddress, kIn);
    EXPECT_EQ(vendor.endpoint[0].wMaxPacketSize, 64);
    ASSERT_EQ(vendor.endpoint[0].extra_length, 3);
    EXPECT_EQ(vendor.endpoint[0].extra[2], 2);
    // The second endpoint is followed directly by the next interface, so nothing may be left over
    // from the first endpoint's extra bytes.
    EXPECT_EQ(vendor.endpoint[1].extra_length, 0);
    ASSERT_EQ(c->interface[1].num_altsetting, 2);
    const libusb_interface_descriptor& streaming = c->interface[1].altsetting[1];
    EXPECT_EQ(streaming.bNumEndpoints, 1);
    // The audio form of an endpoint descriptor has two bytes more than the usual 7. The parser has
    // to step by the stated length, or the 7 extra bytes after it would be read from the wrong
    // place.
    EXPECT_EQ(streaming.endpoint[0].bLength, 9);
    EXPECT_EQ(streaming.endpoint[0].wMaxPacketSize, 192);
    EXPECT_EQ(streaming.endpoint[0].extra_length, 7);
    libusb_free_config_descriptor(c);
}

// Each case changes one thing in a good configuration, or builds a small bad one, and reads it
// through a fresh context. The bus is shared by all cases, so each device is unplugged before the
// next is plugged and the list always holds one.
TEST(UsbConfigParse, MalformedDescriptorsAreIoErrors) {
    usbsim::Bus bus;
    ScopedSimulatedBus simulated{bus};
    Bytes good = configuration();
    Bytes wrongCount = good;
    // Offset 17 is the 9-byte header, the 4 extra bytes and then byte 4 of the interface
    // descriptor. It now promises three endpoints where two follow.
    wrongCount[9 + 4 + 4] = 3;  // vendor interface's bNumEndpoints
    Bytes zeroLength = good;
    // Byte 9 is the length of the first descriptor after the header. A parser that steps by this
    // length would never move on from a zero.
    zeroLength[9] = 0;
    // An endpoint ahead of any interface has nothing to belong to.
    Bytes endpointFirst = ConfigurationBuilder().endpoint(0x81, 2, 64, 0).build();
    // A count of interfaces above those present is not trusted: callers
    // index interface[] by it.
    {
        Bytes more = good;
        // Byte 4 of the header is bNumInterfaces. It claims 7 while the bytes describe 2, and the
        // parsed count must come out as 2 without an error, unlike the endpoint count above.
        more[4] = 7;
        // A device descriptor of 18 zero bytes has the right length and is enough, since only the
        // configuration is read here.
        auto d = std::make_shared<usbsim::Device>(Bytes(18, 0), std::vector<Bytes>{more}, usbsim::Speed::Full);
        bus.plug(d);
        libusb_context* ctx = nullptr;
        ASSERT_EQ(libusb_init(&ctx), LIBUSB_SUCCESS);
        libusb_device** list = nullptr;
        ASSERT_EQ(libusb_get_device_list(ctx, &list), 1);
        libusb_config_descriptor* c = nullptr;
        ASSERT_EQ(libusb_get_config_descriptor(list[0], 0, &c), LIBUSB_SUCCESS);
        EXPECT_EQ(c->bNumInterfaces, 2);
        libusb_free_config_descriptor(c);
        libusb_free_device_list(list, 1);
        libusb_exit(ctx);
        bus.unplug(d);
    }
    Bytes totalTooShort = good;
    // Bytes 2 and 3 are wTotalLength, low byte first, so the total becomes 1, less than the 9-byte
    // header itself.
    totalTooShort[2] = 1;
    totalTooShort[3] = 0;
    // The last case is cut short: its header gives a length of 9 but only four bytes are there.
    for (const Bytes& bad : {wrongCount, zeroLength, endpointFirst, totalTooShort, Bytes{9, 2, 9, 0}}) {
        auto d = std::make_shared<usbsim::Device>(Bytes(18, 0), std::vector<Bytes>{bad}, usbsim::Speed::Full);
        bus.plug(d);
        libusb_context* ctx = nullptr;
        ASSERT_EQ(libusb_init(&ctx), LIBUSB_SUCCESS);
        libusb_device** list = nullptr;
        ASSERT_EQ(libusb_get_device_list(ctx, &list), 1);
        libusb_config_descriptor* c = nullptr;
        EXPECT_EQ(libusb_get_config_descriptor(list[0], 0, &c), LIBUSB_ERROR_IO);
        // A failed call leaves the pointer null, so there is no descriptor to free on this path.
        EXPECT_EQ(c, nullptr);
        libusb_free_device_list(list, 1);
        libusb_exit(ctx);
        bus.unplug(d);
    }
}

TEST_F(UsbSimTest, BulkTransfersCompleteInEventHandling) {
    ASSERT_EQ(openByPid(0x4247), LIBUSB_SUCCESS);
    ASSERT_EQ(libusb_claim_interface(handle, 0), LIBUSB_SUCCESS);

    Done done;
    unsigned char inBuffer[64];
    libusb_transfer* in = libusb_alloc_transfer(0);
    // The buffer holds one full packet of 64 bytes. Three bytes fed are a short packet, which
    // completes the transfer with an actual length of 3.
    libusb_fill_bulk_transfer(in, handle, kIn, inBuffer, sizeof inBuffer, onDone, &done, 100);
    ASSERT_EQ(libusb_submit_transfer(in), LIBUSB_SUCCESS);
    device->feedIn(kIn, Bytes{1, 2, 3});
    EXPECT_TRUE(done.results.empty());  // callbacks run only while events are handled
    pump();
    ASSERT_EQ(done.results.size(), 1u);
    EXPECT_EQ(done.results[0], std::make_pair(LIBUSB_TRANSFER_COMPLETED, 3));
    EXPECT_EQ(inBuffer[2], 3);

    // Resubmitted, it times out on the clock with nothing fed.
    ASSERT_EQ(libusb_submit_transfer(in), LIBUSB_SUCCESS);
    // The clock moves by exactly the transfer's 100 ms, so a time-out is due at its limit and not
    // only after it.
    clock::advanceMs(100);
    pump();
    ASSERT_EQ(done.results.size(), 2u);
    EXPECT_EQ(done.results[1].first, LIBUSB_TRANSFER_TIMED_OUT);

    unsigned char outBuffer[5] = {5, 4, 3, 2, 1};
    libusb_transfer* out = libusb_alloc_transfer(0);
    libusb_fill_bulk_transfer(out, handle, kOut, outBuffer, sizeof outBuffer, onDone, &done, 5000);
    ASSERT_EQ(libusb_submit_transfer(out), LIBUSB_SUCCESS);
    // Nothing has to be fed for an OUT transfer: the simulated device accepts the bytes and keeps
    // them until takeOut.
    pump();
    ASSERT_EQ(done.results.size(), 3u);
    EXPECT_EQ(done.results[2], std::make_pair(LIBUSB_TRANSFER_COMPLETED, 5));
    EXPECT_EQ(device->takeOut(kOut), (Bytes{5, 4, 3, 2, 1}));

    // Cancelled: the callback still comes, with its status.
    ASSERT_EQ(libusb_submit_transfer(in), LIBUSB_SUCCESS);
    EXPECT_EQ(libusb_cancel_transfer(in), LIBUSB_SUCCESS);
    // The first cancel already took the transfer out of flight, although its callback has not run
    // yet, so a second one finds nothing to cancel.
    EXPECT_EQ(libusb_cancel_transfer(in), LIBUSB_ERROR_NOT_FOUND);
    pump();
    EXPECT_EQ(done.results.back().first, LIBUSB_TRANSFER_CANCELLED);

    // Gone from the bus: the pending transfer ends, the next submit fails.
    ASSERT_EQ(libusb_submit_transfer(in), LIBUSB_SUCCESS);
    bus.unplug(device);
    pump();
    EXPECT_EQ(done.results.back().first, LIBUSB_TRANSFER_NO_DEVICE);
    // A failed submit leaves the transfer out of flight with no callback to come, which is why it
    // can be freed below without another pump.
    EXPECT_EQ(libusb_submit_transfer(in), LIBUSB_ERROR_NO_DEVICE);
    EXPECT_EQ(libusb_release_interface(handle, 0), LIBUSB_ERROR_NO_DEVICE);

    libusb_free_transfer(in);
    libusb_free_transfer(out);
}

// A completion's re-arm (the event thread) and a close (another thread) may
// submit and cancel one transfer at once. The two threads here are ordered
// only by a relaxed flag, which orders nothing for ThreadSanitizer: the cancel
// comes first and finds nothing in flight, then the submit goes ahead. Only
// the transfer's own order makes the submit's copy of its fields follow the
// cancel's look at them (ThreadSanitizer reports the race without it).
TEST_F(UsbSimTest, ASubmitAndACancelOfOneTransferFromTwoThreadsAreOrdered) {
    ASSERT_EQ(openByPid(0x4247), LIBUSB_SUCCESS);
    ASSERT_EQ(libusb_claim_interface(handle, 0), LIBUSB_SUCCESS);
    Done done;
    unsigned char buffer[64];
    libusb_transfer* in = libusb_alloc_transfer(0);
    // A time-out of 0 means none, so each round ends by the data fed and does not depend on the
    // clock.
    libusb_fill_bulk_transfer(in, handle, kIn, buffer, sizeof buffer, onDone, &done, 0);
    // One full round comes first, so that the cancel below meets a transfer that has been in
    // flight and is now finished.
    ASSERT_EQ(libusb_submit_transfer(in), LIBUSB_SUCCESS);
    device->feedIn(kIn, Bytes{1});
    pump();
    ASSERT_EQ(done.results.size(), 1u);

    std::atomic<bool> cancelled{false};
    int cancelStatus = 0, submitStatus = 0;
    std::thread closer([&] {
        cancelStatus = libusb_cancel_transfer(in);
        cancelled.store(true, std::memory_order_relaxed);
    });
    std::thread rearm([&] {
        // Spinning on the relaxed flag fixes the order of the two calls in time without giving the
        // threads a happens-before edge, which a mutex, a join or an acquire load would add and so
        // hide the race.
        while (!cancelled.load(std::memory_order_relaxed)) {
            std::this_thread::yield();
        }
        submitStatus = libusb_submit_transfer(in);
    });
    // cancelStatus and submitStatus are plain ints; the joins are what make them readable here.
    closer.join();
    rearm.join();
    EXPECT_EQ(cancelStatus, LIBUSB_ERROR_NOT_FOUND);
    ASSERT_EQ(submitStatus, LIBUSB_SUCCESS);
    // Two bytes this time, so that the second result cannot be mistaken for the first and shows
    // that the submit really armed the transfer.
    device->feedIn(kIn, Bytes{1, 2});
    pump();
    ASSERT_EQ(done.results.size(), 2u);
    EXPECT_EQ(done.results[1], std::make_pair(LIBUSB_TRANSFER_COMPLETED, 2));
    libusb_free_transfer(in);
}

TEST_F(UsbSimTest, OpenClaimControlAndReset) {
    // The failed search leaves handle null, so the next open starts clean.
    EXPECT_EQ(openByPid(0x9999), LIBUSB_ERROR_NOT_FOUND);
    ASSERT_EQ(openByPid(0x4247), LIBUSB_SUCCESS);
    device->setInterfaceHeldElsewhere(0, true);
    EXPECT_EQ(libusb_claim_interface(handle, 0), LIBUSB_ERROR_BUSY);
    device->setInterfaceHeldElsewhere(0, false);
    EXPECT_EQ(libusb_claim_interface(handle, 0), LIBUSB_SUCCESS);
    EXPECT_EQ(libusb_claim_interface(handle, 5), LIBUSB_ERROR_NOT_FOUND);
    // Interface 1 exists but this handle has not claimed it, and that is reported like the missing
    // interface 5 above.
    EXPECT_EQ(libusb_release_interface(handle, 1), LIBUSB_ERROR_NOT_FOUND);

    device->setControlHandler([](const usbsim::SetupPacket& s, const Bytes&) -> std::optional<usbsim::ControlReply> {
        // wValue chooses the length of the reply, so one handler serves both the full and the
        // short case. No reply stands for a stall, which the caller sees as LIBUSB_ERROR_PIPE.
        if (s.bRequest == 0x42) {
            return usbsim::ControlReply{0, Bytes(s.wValue, 0xAB)};
        }
        return std::nullopt;
    });
    unsigned char data[16] = {};
    const uint8_t vendorIn = LIBUSB_ENDPOINT_IN | LIBUSB_REQUEST_TYPE_VENDOR | LIBUSB_RECIPIENT_DEVICE;
    EXPECT_EQ(libusb_control_transfer(handle, vendorIn, 0x42, 16, 0, data, 16, 5000), 16);
    // The device answers with 8 bytes where 16 were asked for; the return value is what arrived,
    // not the size of the buffer.
    EXPECT_EQ(libusb_control_transfer(handle, vendorIn, 0x42, 8, 0, data, 16, 5000), 8);
    EXPECT_EQ(libusb_control_transfer(handle, vendorIn, 0x43, 8, 0, data, 16, 5000), LIBUSB_ERROR_PIPE);
    // A standard GET_DESCRIPTOR for the device descriptor. The handler has no answer for request
    // 0x06, so the simulated device answers by itself, cut to the 16 bytes asked for out of 18.
    EXPECT_EQ(libusb_control_transfer(handle, 0x80, 0x06, 0x0100, 0, data, 16, 5000), 16);
    // idProduct sits at offsets 10 and 11, low byte first: 0x47 | 0x42 << 8 gives 0x4247.
    EXPECT_EQ(data[10] | data[11] << 8, 0x4247);

    EXPECT_EQ(libusb_reset_device(handle), LIBUSB_SUCCESS);
    bus.unplug(device);
    EXPECT_EQ(libusb_reset_device(handle), LIBUSB_ERROR_NO_DEVICE);
    EXPECT_EQ(libusb_control_transfer(handle, vendorIn, 0x42, 16, 0, data, 16, 5000), LIBUSB_ERROR_NO_DEVICE);
}

TEST_F(UsbSimTest, RefusesWhatTheSeamDoesNotCarry) {
    // A count above zero asks for isochronous packets, and the result is null instead of a
    // transfer that could not be submitted.
    EXPECT_EQ(libusb_alloc_transfer(4), nullptr);
    ASSERT_EQ(openByPid(0x4247), LIBUSB_SUCCESS);
    libusb_transfer* t = libusb_alloc_transfer(0);
    unsigned char buffer[8];
    // user_data is null and onDone would dereference it, so this test also depends on no callback
    // running for these transfers.
    libusb_fill_bulk_transfer(t, handle, kIn, buffer, 8, onDone, nullptr, 0);
    t->type = LIBUSB_TRANSFER_TYPE_ISOCHRONOUS;
    EXPECT_EQ(libusb_submit_transfer(t), LIBUSB_ERROR_NOT_SUPPORTED);
    t->type = LIBUSB_TRANSFER_TYPE_BULK;
    t->flags = 1;
    EXPECT_EQ(libusb_submit_transfer(t), LIBUSB_ERROR_INVALID_PARAM);
    // Type and flags are put back one at a time, so each refusal has a single cause and the
    // accepted submit shows that nothing else was wrong.
    t->flags = 0;
    ASSERT_EQ(libusb_submit_transfer(t), LIBUSB_SUCCESS);
    EXPECT_EQ(libusb_submit_transfer(t), LIBUSB_ERROR_BUSY);  // still in flight
    // Closing ends it; freed before events are handled, it is never reported.
    libusb_close(handle);
    // Keeps TearDown from closing the old handle again should the open below fail.
    handle = nullptr;
    libusb_free_transfer(t);
    pump();
    ASSERT_EQ(openByPid(0x4247), LIBUSB_SUCCESS);
    t = libusb_alloc_transfer(0);
    // An isochronous endpoint of an alternate setting not selected.
    libusb_fill_bulk_transfer(t, handle, 0x82, buffer, 8, onDone, nullptr, 0);
    EXPECT_EQ(libusb_submit_transfer(t), LIBUSB_ERROR_NOT_FOUND);
    libusb_free_transfer(t);
}

// The event thread, parked in a long wait, wakes for a completion and for a
// transfer whose time-out ends before that wait, never for one due later.
TEST_F(UsbSimTest, EventThreadWakesOnlyForWhatFallsDueDuringItsWait) {
    ASSERT_EQ(openByPid(0x4247), LIBUSB_SUCCESS);
    ASSERT_EQ(libusb_claim_interface(handle, 0), LIBUSB_SUCCESS);
    // The 10 s wait is far longer than the time-outs used below, so a result that arrives before
    // the clock has moved that far shows that the thread was woken for it.
    startEvents(timeval{10, 0});

    Done quiet, out, timed;
    unsigned char inBuffer[64];
    unsigned char outBuffer[8] = {1, 2, 3};
    libusb_transfer* in = libusb_alloc_transfer(0);
    libusb_fill_bulk_transfer(in, handle, kIn, inBuffer, 64, onDone, &quiet, 0);
    // Taken while the event thread is parked, so any increase after the submit would be a wake-up
    // the submit caused.
    uint64_t wakes = clock::wakeCount();
    ASSERT_EQ(libusb_submit_transfer(in), LIBUSB_SUCCESS);
    clock::settle();
    EXPECT_EQ(clock::wakeCount(), wakes) << "an IN without a time-out woke the event thread";

    libusb_transfer* sent = libusb_alloc_transfer(0);
    libusb_fill_bulk_transfer(sent, handle, kOut, outBuffer, 3, onDone, &out, 1000);
    ASSERT_EQ(libusb_submit_transfer(sent), LIBUSB_SUCCESS);
    clock::settle();
    ASSERT_EQ(out.results.size(), 1u);
    EXPECT_EQ(out.results[0], std::make_pair(LIBUSB_TRANSFER_COMPLETED, 3));

    // With parentheses, Bytes(5, 7) is five bytes of value 7, not the two bytes 5 and 7.
    ASSERT_EQ(device->feedIn(kIn, Bytes(5, 7)), usbsim::kSuccess);
    clock::settle();
    ASSERT_EQ(quiet.results.size(), 1u);
    EXPECT_EQ(quiet.results[0], std::make_pair(LIBUSB_TRANSFER_COMPLETED, 5));

    // The transfer has been reported and is out of flight, so it may be filled again, now with
    // another result and a time-out of 100 ms.
    libusb_fill_bulk_transfer(in, handle, kIn, inBuffer, 64, onDone, &timed, 100);
    ASSERT_EQ(libusb_submit_transfer(in), LIBUSB_SUCCESS);
    // At 99 ms nothing may be reported; the next millisecond reaches the 100 ms limit exactly.
    // This also shows that the parked thread took the new, earlier deadline into account.
    clock::advanceMs(99);
    EXPECT_TRUE(timed.results.empty());
    clock::advanceMs(1);
    ASSERT_EQ(timed.results.size(), 1u);
    EXPECT_EQ(timed.results[0].first, LIBUSB_TRANSFER_TIMED_OUT);

    // The event thread is joined before the transfers are freed, so it can no longer be working on
    // them.
    stopEvents();
    libusb_free_transfer(in);
    libusb_free_transfer(sent);
}

// The bus takes these OUT transfers at once. Sent in a batch, their
// completions wake the event thread once, when the batch closes; a batch
// never holds back more than the limit, so a long burst gets its transfers
// back while it goes on; and it never holds back data.
TEST_F(UsbSimTest, ABatchOfSubmitsWakesTheEventThreadOnce) {
    ASSERT_EQ(openByPid(0x4247), LIBUSB_SUCCESS);
    ASSERT_EQ(libusb_claim_interface(handle, 0), LIBUSB_SUCCESS);
    // With no limit on its wait the thread cannot come round by itself, so a completion that
    // nobody announces would stay unreported and the counts below would show it.
    startEvents(std::nullopt);

    // Static because the callback must be a lambda without captures to turn into a C function
    // pointer. Atomic because the event thread adds to it while the test reads it.
    static std::atomic<int> completed{0};
    unsigned char bytes[4] = {1, 2, 3, 4};
    auto submitOne = [&] {
        libusb_transfer* t = libusb_alloc_transfer(0);
        libusb_fill_bulk_transfer(t, handle, kOut, bytes, 4, [](libusb_transfer* done) {
            if (done->status == LIBUSB_TRANSFER_COMPLETED) completed.fetch_add(1);
        }, nullptr, 1000);
        EXPECT_EQ(libusb_submit_transfer(t), LIBUSB_SUCCESS);
        return t;
    };
    // What one completion costs the event thread, in the clock's count.
    completed = 0;
    uint64_t wakes = clock::wakeCount();
    libusb_transfer* single = submitOne();
    clock::settle();
    // One wake-up may count as more than one on the clock, so its cost is measured here and used
    // as the yardstick instead of a fixed 1.
    const uint64_t oneWake = clock::wakeCount() - wakes;
    EXPECT_EQ(completed.load(), 1);
    EXPECT_GT(oneWake, 0u);
    // Each takeOut returns the bytes of one transfer, so the loops below call it once per
    // transfer, which also leaves the endpoint empty for the next round.
    EXPECT_EQ(device->takeOut(kOut), (Bytes{1, 2, 3, 4}));
    libusb_free_transfer(single);

    // One burst meant to stay below the limit and one that passes it twice.
    for (const int burst : {3, 2 * kCompletionBatchLimit + 4}) {
        SCOPED_TRACE(burst);
        completed = 0;
        std::vector<libusb_transfer*> sent;
        wakes = clock::wakeCount();
        int duringBatch = 0;
        {
            CompletionBatch batch;
            for (int i = 0; i < burst; ++i) {
                sent.push_back(submitOne());
            }
            // Gives the event thread its chance to run while the batch is still open. Without it,
            // a count of 0 could merely mean that the thread had not got round to it yet.
            clock::settle();
            duringBatch = completed.load();
        }
        clock::settle();
        EXPECT_EQ(completed.load(), burst) << "a completion held back by the batch was lost";
        if (burst < kCompletionBatchLimit) {
            EXPECT_EQ(duringBatch, 0);
            EXPECT_EQ(clock::wakeCount() - wakes, oneWake);
        } else {
            // At most the limit less one may still be held. With a limit of L the burst is 2L + 4,
            // so at least L + 5 completions must be back before the batch closes.
            EXPECT_GE(duringBatch, burst - (kCompletionBatchLimit - 1));
        }
        for (libusb_transfer* t : sent) {
            EXPECT_EQ(device->takeOut(kOut), (Bytes{1, 2, 3, 4}));
            libusb_free_transfer(t);
        }
    }

    // Data is never held: an IN completing inside the batch wakes the thread
    // at once, and the OUT completions before it go with it.
    completed = 0;
    static std::atomic<int> received;
    // Statics keep their values if the test is repeated in one process, so the count is set back
    // before use.
    received = 0;
    unsigned char inBuffer[64];
    libusb_transfer* in = libusb_alloc_transfer(0);
    libusb_fill_bulk_transfer(in, handle, kIn, inBuffer, 64, [](libusb_transfer* done) {
        if (done->status == LIBUSB_TRANSFER_COMPLETED) received.fetch_add(done->actual_length);
    }, nullptr, 0);
    ASSERT_EQ(libusb_submit_transfer(in), LIBUSB_SUCCESS);
    std::vector<libusb_transfer*> sent;
    {
        CompletionBatch batch;
        sent.push_back(submitOne());
        sent.push_back(submitOne());
        ASSERT_EQ(device->feedIn(kIn, Bytes(6, 9)), usbsim::kSuccess);
        clock::settle();
        // Both counts are checked with the batch still open; after its scope ends, the held
        // completions would be released anyway and prove nothing.
        EXPECT_EQ(received.load(), 6);
        EXPECT_EQ(completed.load(), 2);
    }
    for (libusb_transfer* t : sent) {
        EXPECT_EQ(device->takeOut(kOut), (Bytes{1, 2, 3, 4}));
        libusb_free_transfer(t);
    }
    libusb_free_transfer(in);

    stopEvents();
}

// As the device object runs it: an event thread handling events every 200 ms
// while transfers are submitted and fed from other threads.
TEST(UsbEventThread, CompletionsArriveOnTheEventThread) {
    clock::ScopedManual manual{0};
    usbsim::Bus bus;
    ScopedSimulatedBus simulated{bus};
    auto device = makeDevice(0x4247);
    bus.plug(device);
    libusb_context* ctx = nullptr;
    ASSERT_EQ(libusb_init(&ctx), LIBUSB_SUCCESS);
    libusb_device** list = nullptr;
    ASSERT_EQ(libusb_get_device_list(ctx, &list), 1);
    libusb_device_handle* handle = nullptr;
    ASSERT_EQ(libusb_open(list[0], &handle), LIBUSB_SUCCESS);
    libusb_free_device_list(list, 1);
    ASSERT_EQ(libusb_claim_interface(handle, 0), LIBUSB_SUCCESS);

    // Only received is atomic. The callback writes thread before it raises received, and the test
    // reads thread after seeing 70, while no data are left and the clock stands still, so no
    // further callback writes it meanwhile.
    struct State {
        std::atomic<int> received{0};
        std::thread::id thread;
        libusb_transfer* transfer = nullptr;
    } state;
    unsigned char buffer[64];
    state.transfer = libusb_alloc_transfer(0);
    libusb_fill_bulk_transfer(
        state.transfer, handle, kIn, buffer, 64,
        [](libusb_transfer* t) {
            auto* s = static_cast<State*>(t->user_data);
            s->thread = std::this_thread::get_id();
            if (t->status == LIBUSB_TRANSFER_COMPLETED && t->actual_length > 0) {
                s->received += t->actual_length;
            }
            // A time-out re-arms too, which keeps the reception going through quiet spells. Loss
            // of the device is the one status that ends the loop.
            if (t->status != LIBUSB_TRANSFER_NO_DEVICE) {
                libusb_submit_transfer(t);  // re-arm, as a reception loop does
            }
        },
        &state, 100);
    ASSERT_EQ(libusb_submit_transfer(state.transfer), LIBUSB_SUCCESS);

    std::atomic<bool> running{true};
    std::atomic<bool> finished{false};
    std::thread events([&] {
        while (running) {
            timeval tv{0, 200000};
            libusb_handle_events_timeout_completed(ctx, &tv, nullptr);
        }
        finished = true;
    });
    for (int i = 0; i < 10; ++i) {
        // Ten feeds of 7 bytes make the 70 awaited below. Bytes are counted, not callbacks, so it
        // does not matter how the feeds fall on the re-armed transfer.
        device->feedIn(kIn, Bytes(7, 1));
    }
    while (state.received < 70) {
        std::this_thread::yield();
    }
    EXPECT_NE(state.thread, std::this_thread::get_id());
    bus.unplug(device);
    running = false;
    // A plain join would block for good, because the thread's wait ends by the clock and this
    // thread is the one that moves it.
    while (!finished) {  // its present wait ends when the clock passes 200 ms
        clock::advanceMs(200);
        std::this_thread::yield();
    }
    events.join();
    libusb_free_transfer(state.transfer);
    libusb_close(handle);
    libusb_exit(ctx);
}

// No simulated bus is installed, so these calls reach the host's own USB system. The test asks
// nothing about which devices are there: an empty list passes.
TEST(UsbRealBackend, InitListsAndExits) {
    libusb_context* ctx = nullptr;
    const int status = libusb_init(&ctx);
    if (status != LIBUSB_SUCCESS) {
        // A machine without usable USB is a reason to skip, not a failure of the code.
        GTEST_SKIP() << "libusb cannot start here: " << status;
    }
    libusb_device** list = nullptr;
    const ssize_t n = libusb_get_device_list(ctx, &list);
    ASSERT_GE(n, 0);
    for (ssize_t i = 0; i < n; ++i) {
        libusb_device_descriptor d{};
        EXPECT_EQ(libusb_get_device_descriptor(list[i], &d), LIBUSB_SUCCESS);
        EXPECT_EQ(d.bDescriptorType, 1);
    }
    libusb_free_device_list(list, 1);
    // The zero time-out keeps this from waiting, since no transfer is pending that could end the
    // call.
    timeval tv{0, 0};
    EXPECT_EQ(libusb_handle_events_timeout_completed(ctx, &tv, nullptr), LIBUSB_SUCCESS);
    libusb_exit(ctx);
}

}  // namespace
}  // namespace platform::usb
