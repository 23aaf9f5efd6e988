#pragma once

// Test fixture (needs simunit and platform_usbsim): the simulated unit on the
// simulated bus, opened through platform/usb, its bulk channel routed in a
// live router on a manual clock, completions on an event thread.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "devicelib/bsp/BspRouter.h"
#include "devicelib/usb/JxUsbBulkMsgChannel.h"
#include "devicelib/usb/UsbEventThread.h"
#include "platform/clock/Clock.h"
#include "platform/clock/testing/Steps.h"
#include "platform/usb/Usb.h"
#include "platform/usb/UsbTesting.h"
#include "platform/usbsim/Bus.h"
#include "simunit/SimUnit.h"
#include "simunit/UnitBulkPipe.h"
#include "simunit/UnitUsbFace.h"

namespace devicelib::usb::testing {

// Runs fn on a thread of its own while the clock moves on in steps until fn
// returns, each step once the threads that run on the clock wait again.
// registered: fn blocks only in clock waits, so every step also waits for
// it to act; otherwise fn may block on a bare join or lock, so its own
// thread never holds a step back, only the threads it waits for do. Time
// then moves on while fn's thread waits for a core: only for a fn that
// itself opens, closes or asks nothing a time-out watches.
template <class Fn>
void whileAdvancing(Fn fn, uint64_t stepMs = 10, bool registered = true) {
    namespace clk = platform::clock;
    std::atomic<bool> done{false};
    if (registered) {
        clk::expectSimulationThread();
    }
    std::thread t([&] {
        if (registered) {
            clk::SimulationThread simulation(true);
            fn();
        } else {
            clk::setCountedAwake(false);
            fn();
        }
        done = true;
    });
    clk::testing::NotCountedHere self;
    while (!done.load()) {
        if (clk::testing::quiet()) clk::advanceMs(stepMs);
        std::this_thread::yield();
    }
    t.join();
}

class UnitOnBus : public ::testing::Test {
protected:
    static constexpr int kRow = 2;
    static constexpr uint8_t kUnitNode = 4 * kRow + 3;  // 0x0B

    void SetUp() override { setUpUnit(speed()); }
    virtual platform::usbsim::Speed speed() const { return platform::usbsim::Speed::High; }

    void setUpUnit(platform::usbsim::Speed speed, bool start = true) {
        namespace pu = platform::usb;
        router = bsp::BspRouter::acquire();
        ASSERT_NE(router, nullptr);
        platform::clock::advanceMs(bsp::kBspHousekeepingMs);
        face = std::make_unique<simunit::UnitUsbFace>(speed);
        face->plug(bus);
        simunit::SimUnitConfig config;
        config.largestPacket = face->bulkPacketSize();
        unit = std::make_unique<simunit::SimUnit>(config);
        pipe = std::make_unique<simunit::UnitBulkPipe>(*face, *unit);
        unit->startClockThread();

        ASSERT_EQ(pu::libusb_init(&ctx), pu::LIBUSB_SUCCESS);
        pu::libusb_device** list = nullptr;
        const ssize_t n = pu::libusb_get_device_list(ctx, &list);
        for (ssize_t i = 0; i < n; ++i) {
            pu::libusb_device_descriptor d{};
            pu::libusb_get_device_descriptor(list[i], &d);
            if (d.idVendor == simunit::UnitUsbFace::kVendorId && !handle) {
                ASSERT_EQ(pu::libusb_open(list[i], &handle), pu::LIBUSB_SUCCESS);
            }
        }
        pu::libusb_free_device_list(list, 1);
        ASSERT_NE(handle, nullptr);
        ASSERT_EQ(pu::libusb_claim_interface(handle, simunit::UnitUsbFace::kVendorInterface), 0);

        events = std::make_unique<UsbEventThread>(ctx);
        events->start();
        channel = std::make_unique<JxUsbBulkMsgChannel>(router, handle, simunit::UnitUsbFace::kBulkIn,
                                                        simunit::UnitUsbFace::kBulkOut, face->bulkPacketSize());
        ASSERT_EQ(channel->allocateTransfers(uint16_t((kUnitNode & 0xFC) << 8)), 0);
        ASSERT_EQ(bsp::BspRouteTable::addRoute(&router->runtime.table, uint16_t(kUnitNode << 8), channel->link()),
                  0);
        if (start) {
            startChannel();
        }
    }

    void startChannel() {
        int32_t rc = -1;
        whileAdvancing([&] { rc = channel->start(); });
        ASSERT_EQ(rc, 0);
        ASSERT_EQ(channel->state(), JxUsbBulkMsgChannel::kRunning);
    }

    // Things the test made over the channel go first.
    virtual void beforeTeardown() {}

    void TearDown() override {
        beforeTeardown();
        destroyChannel();
        if (events) {
            events->requestStop();
            whileAdvancing([&] { events->join(); }, 200, false);
            events.reset();
        }
        if (handle) {
            platform::usb::libusb_close(handle);
        }
        if (ctx) {
            platform::usb::libusb_exit(ctx);
        }
        if (unit) {
            unit->stopClockThread();
        }
        pipe.reset();
        unit.reset();
        face.reset();
        if (router) {
            bsp::BspRouter::release();
        }
    }

    void destroyChannel() {
        if (channel) {
            whileAdvancing([&] { channel.reset(); });
        }
    }

    platform::clock::ScopedManual manual{1'000'000'000u};
    platform::usbsim::Bus bus;
    platform::usb::ScopedSimulatedBus simulated{bus};
    bsp::BspRouter* router = nullptr;
    std::unique_ptr<simunit::UnitUsbFace> face;
    std::unique_ptr<simunit::SimUnit> unit;
    std::unique_ptr<simunit::UnitBulkPipe> pipe;
    platform::usb::libusb_context* ctx = nullptr;
    platform::usb::libusb_device_handle* handle = nullptr;
    std::unique_ptr<UsbEventThread> events;
    std::unique_ptr<JxUsbBulkMsgChannel> channel;
};

}  // namespace devicelib::usb::testing
