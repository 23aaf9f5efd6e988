// The device side end to end: the unit plugged on the simulated bus, the
// centre admits and connects it, a device manager activates it, the
// librarian's three services run over its ports, and unplugging ends them.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "CentreRig.h"
#include "devicelib/bsp/BspPacket.h"
#include "devicelib/ports/JxMsgPort.h"
#include "edlib/notifications/JxEdLibNotificationHandler.h"
#include "services/KasmoEditorService.h"
#include "services/KasmoLibrarianService.h"
#include "services/KasmoNotifyService.h"
#include "services/testing/StandInLibrarian.h"

namespace {

using namespace usbdevice_testing;
namespace clk = platform::clock;
using simunit::EditorUnit;

// The librarian's part: makes the three services on the unit's ports, runs
// the handshake chain under the connect-time suppress window and ends it;
// records the knob codes and the services' closing.
class LibrarianStandIn : public StandInLibrarian {
public:
    ~LibrarianStandIn() override { disconnect(); }

    int32_t connect(JxDeviceCenter_Win& centre, uint32_t handle) {
        center().addObserver(this, JxString(kServiceClosing), nullptr);
        center().addObserver(this, JxString(kServiceAborting), nullptr);
        auto* editorPort = centre.getDevicePort(handle, 2);
        auto* librarianPort = centre.getDevicePort(handle, 3);
        auto* notifyPort = centre.getDevicePort(handle, 5);
        if (editorPort == nullptr || librarianPort == nullptr || notifyPort == nullptr) return -1;
        editor = std::make_unique<KasmoEditorService>(&center(), editorPort, 0x210007, 0x301, 0);
        librarian = std::make_unique<KasmoLibrarianService>(&center(), librarianPort, 0x210007, 0x301, 0);
        notify = std::make_unique<KasmoNotifyService>(&center(), notifyPort, 0x210007, 0x301, 0, this);
        setServices(editor.get(), librarian.get(), notify.get());
        notify->beginSuppress(KasmoNotifyService::kUntilCleared);
        const int32_t rc = editor->open();
        if (rc != 0) return rc;
        if (chainedNotify() != notify.get()) return -2;
        editor->setNotify(notify.get());
        librarian->setNotify(notify.get());
        notify->endSuppress();
        return 0;
    }
    void disconnect() {
        if (!editor) return;
        setServices(nullptr, nullptr, nullptr);
        notify.reset();
        librarian.reset();
        editor.reset();
        center().removeObserver(this, JxString(kServiceClosing), nullptr);
        center().removeObserver(this, JxString(kServiceAborting), nullptr);
    }

    void onFlowChanged(uint32_t code, const JxVariant&) override {
        std::lock_guard hold(mutex_);
        flowCodes_.push_back(code == 2022 ? 30 : code);
    }
    void handleNotification(const JxString& name, const JxVariant& payload, void* sender) override {
        if (name == JxString(kServiceClosing) || name == JxString(kServiceAborting)) {
            std::lock_guard hold(mutex_);
            ends_.push_back({sender, name == JxString(kServiceClosing) ? 0 : payload.toInt32()});
            return;
        }
        StandInLibrarian::handleNotification(name, payload, sender);
    }
    std::vector<uint32_t> flowCodes() {
        std::lock_guard hold(mutex_);
        return flowCodes_;
    }
    // How a service reported its end: 0 for "Service_Closing", the error of
    // "Service_Aborting"; one entry per report.
    std::vector<int32_t> endsOf(KasmoServiceBase* service) {
        std::lock_guard hold(mutex_);
        std::vector<int32_t> out;
        for (auto& [sender, code] : ends_) {
            if (sender == service) out.push_back(code);
        }
        return out;
    }

    std::unique_ptr<KasmoEditorService> editor;
    std::unique_ptr<KasmoLibrarianService> librarian;
    std::unique_ptr<KasmoNotifyService> notify;

private:
    std::mutex mutex_;
    std::vector<uint32_t> flowCodes_;
    std::vector<std::pair<void*, int32_t>> ends_;
};

class DeviceSideEndToEnd : public CentreOnBus {
protected:
    void beforeTeardown() override {
        if (standIn) whileAdvancing([&] { standIn->disconnect(); }, 10);
    }
    std::unique_ptr<LibrarianStandIn> standIn = std::make_unique<LibrarianStandIn>();
};

TEST_F(DeviceSideEndToEnd, PlugServeUnplug) {
    SimulatedKasmo& kasmo = addUnit();
    simunit::UnitServices& unit = *kasmo.onPorts;
    EditorUnit::Block block;
    block.present = true;
    block.model = 5;
    block.type = 2;
    block.params = {EditorUnit::Value::real(0.1f), EditorUnit::Value::real(0.2f)};
    unit.editor.setBlock(3, block);
    unit.librarian.addSetlist("Gigs", 4);
    unit.librarian.addSetlist("Studio", 4);

    kasmo.face.plug(bus);
    ASSERT_EQ(start(), 0);
    JxKasmoDevice* device = onlyDevice();
    ASSERT_NE(device, nullptr);
    const uint32_t handle = device->deviceHandle();
    EXPECT_TRUE(recorder.saw("DeviceConnect " + std::to_string(handle)));

    // The device manager's part.
    int32_t rc = -1;
    whileAdvancing([&] { rc = centre->activateDevice(handle); }, 10);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(kasmo.services[0]->mode(), 2);
    EXPECT_EQ(kasmo.services[1]->mode(), 3);
    EXPECT_EQ(kasmo.services[2]->mode(), 5);

    // The librarian's: services, handshake chain, suppress window ended.
    whileAdvancing([&] { rc = standIn->connect(*centre, handle); }, 10);
    ASSERT_EQ(rc, 0);
    EXPECT_TRUE(standIn->editor->isHandshaken());
    EXPECT_TRUE(standIn->librarian->isHandshaken());
    EXPECT_FALSE(standIn->notify->suppressing());

    // A knob turned on the unit reaches the delegate as code 30.
    unit.notify.knobBurst(1);
    clk::testing::stepUntil([&] { return !standIn->flowCodes().empty(); }, 10, 20'000);
    EXPECT_EQ(standIn->flowCodes(), (std::vector<uint32_t>{30}));

    // Editor op 30 and Librarian op 0 round trip.
    standIn->editor->setBlockAtSlot(3, 7);
    whileAdvancing([&] { rc = standIn->editor->setBlockParam(7, true, 1, JxVariant(0.75f)); }, 10);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(unit.editor.block(3).params.at(1), EditorUnit::Value::real(0.75f));
    uint32_t setlists = 0;
    whileAdvancing([&] { rc = standIn->librarian->getSetlistCount(setlists); }, 10);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(setlists, 2u);
    JxString name;
    whileAdvancing([&] { rc = standIn->librarian->getSetlistName(1, name); }, 10);
    EXPECT_EQ(rc, 0);
    EXPECT_STREQ(name.cString(), "Studio");

    // A request the unit never answers is in flight when the unit goes.
    standIn->librarian->clearSetlistCache();
    unit.librarianEndpoint.queueMode(simunit::ReplyMode::None);
    std::atomic<bool> answered{false};
    int32_t inFlight = 0;
    uint32_t count = 99;
    const size_t before = unit.librarianEndpoint.requests().size();
    // Counted by the clock, so the clock moves on only once the request is
    // on its way, however late this thread runs.
    clk::expectSimulationThread();
    std::thread requester([&] {
        clk::SimulationThread simulation(true);
        inFlight = standIn->librarian->getSetlistCount(count);
        answered = true;
    });
    ASSERT_TRUE(
        clk::testing::stepUntil([&] { return unit.librarianEndpoint.requests().size() > before; }, 1, 2000));
    recorder.take();
    kasmo.face.unplug();
    settle();
    clk::testing::stepUntil([&] { return answered.load(); }, 1, 4000);
    requester.join();
    EXPECT_TRUE(recorder.saw("DeviceDisconnect " + std::to_string(handle)));
    EXPECT_LT(inFlight, 0);
    EXPECT_NE(inFlight, -8212);  // failed by the loss, not by its time-out
    EXPECT_EQ(count, 0u);
    // Each service reports its end once: aborting on the lost link or on a
    // connection the device closed under the reader, closing when the
    // connection was closed before the reader read again, or aborting with
    // "not open" when the device closed the port between two of its reads.
    for (KasmoServiceBase* service : std::initializer_list<KasmoServiceBase*>{
             standIn->editor.get(), standIn->librarian.get(), standIn->notify.get()}) {
        const std::vector<int32_t> ends = standIn->endsOf(service);
        ASSERT_EQ(ends.size(), 1u) << service->name().cString();
        EXPECT_TRUE(ends[0] == 0 || ends[0] == devicelib::bsp::kBspLinkLost || ends[0] == devicelib::bsp::kBspBadState ||
                    ends[0] == devicelib::ports::kPortNotOpen)
            << ends[0];
    }
    EXPECT_FALSE(standIn->librarian->isHandshaken());
    whileAdvancing([&] { standIn->disconnect(); }, 10);
}

}  // namespace
