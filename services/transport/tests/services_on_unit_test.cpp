// The services over the whole device stack: message ports, BSP connections,
// the router and the bulk channel on the simulated bus, against the
// simulated unit's service frames and Notify port.
#include <gtest/gtest.h>

#include "ServiceTestKit.h"
#include "devicelib/ports/JxMsgPort.h"
#include "devicelib/usb/testing/UnitOnBus.h"
#include "services/KasmoNotifyService.h"
#include "simunit/PortModeService.h"

namespace {

namespace clk = platform::clock;
using devicelib::usb::testing::whileAdvancing;

class Knobs : public KasmoNotifySvcDelegate {
public:
    std::atomic<int> count{0};
    void onFlowChanged(uint32_t, const JxVariant&) override { ++count; }
};

class ServicesOnUnit : public devicelib::usb::testing::UnitOnBus {
protected:
    void SetUp() override {
        UnitOnBus::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        for (size_t i = 0; i < unit->portCount(); ++i) {
            modes.push_back(std::make_unique<simunit::PortModeService>(unit->port(i)));
        }
        editorUnit.setSender([this](std::vector<uint8_t> b) { unit->port(0).write(b); });
        modes[0]->setStreamSink([this](simunit::BspPeer&, std::vector<uint8_t> b) { editorUnit.feed(b); });
        notifyUnit.setSender([this](std::vector<uint8_t> b) { unit->port(2).write(b); });
        editorUnit.setNotifyRoute(&notifyUnit, 20);
        editorPort = makePort(2, 0);
        notifyPort = makePort(5, 2);
    }
    void beforeTeardown() override {
        whileAdvancing([&] { ports.clear(); });
        modes.clear();
    }
    devicelib::ports::JxCorvaneMsgPort* makePort(int32_t mode, size_t i) {
        const uint16_t remote = uint16_t((kUnitNode << 8) | (unit->port(i).address() & 0xFF));
        ports.push_back(std::make_unique<devicelib::ports::JxCorvaneMsgPort>(mode, 0, remote, 4000, 1000));
        return ports.back().get();
    }

    std::vector<std::unique_ptr<simunit::PortModeService>> modes;
    std::vector<std::unique_ptr<devicelib::ports::JxCorvaneMsgPort>> ports;
    simunit::ServiceEndpoint editorUnit{6};
    simunit::NotifySource notifyUnit;
    devicelib::ports::JxCorvaneMsgPort* editorPort = nullptr;
    devicelib::ports::JxCorvaneMsgPort* notifyPort = nullptr;
};

TEST_F(ServicesOnUnit, RequestsAndNotificationsCrossTheStack) {
    JxEdLibNotificationCenter centre;
    Knobs knobs;
    ReplyService editor(&centre, editorPort);
    KasmoNotifyService notify(&centre, notifyPort, 0x210007, 0x301, 0, &knobs);
    editorUnit.setOperation(12, [](const simunit::UnitRequest&) {
        simunit::UnitPacker p;
        p.map(1).key(1).str("Plexi");
        return p.take();
    });
    int32_t rc = -1;
    whileAdvancing([&] { rc = editor.open(); });
    ASSERT_EQ(0, rc);
    whileAdvancing([&] { rc = notify.open(); });
    ASSERT_EQ(0, rc);

    JxVariant reply;
    whileAdvancing([&] { rc = editor.request(12, JxVariant(), reply); });
    EXPECT_EQ(0, rc);
    EXPECT_STREQ("Plexi", reply[JxVariant(uint32_t(1))].bufferToString().cString());

    // Knob notifications reach the delegate in order.
    notifyUnit.knobBurst(30);
    whileAdvancing([&] {
        while (knobs.count.load() < 30) {
            clk::sleepMs(10);
        }
    });
    EXPECT_EQ(30, knobs.count.load());

    whileAdvancing([&] {
        editor.close();
        notify.close();
    });
    EXPECT_FALSE(editor.readerRunning());
    EXPECT_FALSE(notify.readerRunning());
}

// As an unplug does: the link fails under a reader parked in its port and
// the port is destroyed at once. The reader gets off the port before the
// port goes, and the service reports its end once.
TEST_F(ServicesOnUnit, PortDestroyedUnderTheReader) {
    const uint16_t remote = uint16_t((kUnitNode << 8) | (unit->port(2).address() & 0xFF));
    JxEdLibNotificationCenter centre;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        Posts posts(centre);
        auto port = std::make_unique<devicelib::ports::JxCorvaneMsgPort>(5, 0, remote, 4000, 1000);
        ReplyService service(&centre, port.get());
        service.setReaderIsSimulationThread(true);
        int32_t rc = -1;
        whileAdvancing([&] { rc = service.open(); });
        ASSERT_EQ(0, rc);
        clk::settle();  // the reader is parked in the port's read
        devicelib::bsp::BspConnection::abort(static_cast<devicelib::bsp::BspConnection*>(port->getTransport()));
        port->retire();  // as the device does before it deletes its ports
        port.reset();
        EXPECT_EQ(nullptr, service.port());
        ASSERT_TRUE(eventually([&] { return !service.readerRunning(); }));
        const int ends = posts.count(kServiceClosing) + posts.count(kServiceAborting);
        EXPECT_EQ(1, ends);
        if (posts.count(kServiceAborting) == 1) {
            EXPECT_EQ(devicelib::bsp::kBspAborted, posts.all().back().second);
        }
        const size_t before = posts.all().size();
        service.close();
        EXPECT_EQ(before, posts.all().size());
    }
}


// A port whose observer removal stops at a gate the test opens: the spot
// where a closing service's thread can lose the processor.
class GatedRemovalPort : public devicelib::ports::JxCorvaneMsgPort {
public:
    struct Gate {
        std::mutex mutex;
        std::condition_variable cv;
        bool entered = false;
        bool open = false;
    };
    GatedRemovalPort(uint16_t remote, Gate* gate) : JxCorvaneMsgPort(5, 0, remote, 4000, 1000), gate_(gate) {}
    void removeObserver(devicelib::ports::IDevicePortObserver* observer) override {
        Gate* gate = gate_;
        {
            std::unique_lock<std::mutex> hold(gate->mutex);
            gate->entered = true;
            clk::notifyAll(gate->cv);
            clk::waitUntil(gate->cv, hold, clk::kNever, [&] { return gate->open; });
        }
        JxCorvaneMsgPort::removeObserver(observer);
    }

private:
    Gate* gate_;
};

// As an unplug while the librarian tears its services down: the device
// retires and deletes the port while a service's final close is about to
// leave the port's observers. The port must outlive that close.
TEST_F(ServicesOnUnit, PortRetiredUnderAFinalClose) {
    const uint16_t remote = uint16_t((kUnitNode << 8) | (unit->port(2).address() & 0xFF));
    JxEdLibNotificationCenter centre;
    GatedRemovalPort::Gate gate;
    auto port = std::make_unique<GatedRemovalPort>(remote, &gate);
    auto service = std::make_unique<ReplyService>(&centre, port.get());

    clk::expectSimulationThread();
    std::thread teardown([&] {
        clk::SimulationThread simulation(true);
        service.reset();
    });
    clk::settle();
    {
        std::lock_guard<std::mutex> hold(gate.mutex);
        ASSERT_TRUE(gate.entered);
    }
    std::atomic<bool> gone{false};
    clk::expectSimulationThread();
    std::thread device([&] {
        clk::SimulationThread simulation(true);
        port->retire();
        port.reset();
        gone = true;
    });
    clk::settle();  // the device is done with the port, or waits for the close
    EXPECT_FALSE(gone.load());
    {
        std::lock_guard<std::mutex> hold(gate.mutex);
        gate.open = true;
        clk::notifyAll(gate.cv);
    }
    teardown.join();
    device.join();
    EXPECT_TRUE(gone.load());
}

}  // namespace
