#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "corelib/serialization/JxMsgPack.h"
#include "platform/clock/Clock.h"
#include "services/KasmoEditorService.h"
#include "services/KasmoNotifyService.h"
#include "services/testing/FakeDevicePort.h"
#include "services/testing/SimulatedRun.h"
#include "services/testing/StandInLibrarian.h"
#include "simunit/EditorUnit.h"
#include "simunit/ServiceUnit.h"
#include "testsupport/Eventually.h"
#include "testsupport/Recorder.h"
#include "services/testing/UnitServicePort.h"

// The librarian's part for the Editor service: the confirmations of codes 4
// and 5 go to the service, notify is attached when the Notify service
// completes, and every delivered notification is recorded by code.
class EditorLibrarian : public StandInLibrarian {
public:
    KasmoEditorService* editor = nullptr;

    void onPresetSaved(const JxVariant& d) override {
        if (editor) editor->confirmSelect(d[JxVariant(uint32_t(107))].toInt32(), d[JxVariant(uint32_t(108))].toInt32());
        record(4);
    }
    void onPresetChanged(const JxVariant& d) override {
        if (editor) editor->confirmStore(d[JxVariant(uint32_t(107))].toInt32(), d[JxVariant(uint32_t(108))].toInt32());
        record(5);
    }
    void handleNotification(const JxString& name, const JxVariant& payload, void* sender) override {
        StandInLibrarian::handleNotification(name, payload, sender);
        if (chainedNotify() != nullptr && editor != nullptr && editor->notify() == nullptr) {
            editor->setNotify(chainedNotify());
        }
    }
    void onNotification3(const JxVariant&) override { record(3); }
    void onSettingChanged(const JxVariant&) override { record(22); }
    void onEqSettingChanged(const JxVariant&) override { record(22); }
    void onFlowChanged(uint32_t code, const JxVariant&) override { record(code == 2022 ? 30 : code); }
    void onIoChanged(const JxVariant&) override { record(27); }
    void onFootswitchAssigned(const JxVariant&) override { record(31); }
    void onCursorChanged(const JxVariant&) override { record(39); }
    void onSnapshotRenamed(const JxVariant&) override { record(43); }
    void onSnapshotPasted(const JxVariant&) override { record(44); }
    void onSnapshotColorChanged(const JxVariant&) override { record(48); }
    void onSnapshotBypassChanged(const JxVariant&) override { record(51); }

    std::vector<uint32_t> delivered() { return delivered_.all(); }
    void forget() { delivered_.clear(); }

private:
    void record(uint32_t code) { delivered_.add(code); }
    testsupport::Recorder<uint32_t> delivered_;
};

// Editor and Notify services on in-memory ports, the simulated unit's
// Editor model and Notify port on the far side, on the manual clock. The
// unit answers on the writer's thread and both readers are simulation
// threads, so runSimulated can drive time.
struct EditorRig {
    explicit EditorRig(bool attachNotify = true)
        : model(unit, source),
          editor(&librarian.center(), &editorPort, 0x210007, 0x301, 0),
          notify(&librarian.center(), &notifyPort, 0x210007, 0x301, 0, &librarian) {
        source.setSender([this](std::vector<uint8_t> b) { notifyPort.push(b); });
        librarian.editor = &editor;
        librarian.setServices(&editor, nullptr, &notify);
        editor.setReaderIsSimulationThread(true);
        notify.setReaderIsSimulationThread(true);
        EXPECT_EQ(0, editor.open());
        if (attachNotify) {
            EXPECT_EQ(0, notify.open());
            EXPECT_EQ(&notify, editor.notify());
        }
    }
    ~EditorRig() {
        editor.close();
        notify.close();
    }

    // Request bodies the host wrote, in order.
    std::vector<std::vector<uint8_t>> bodies() { return editorSide.bodies(); }
    size_t requestCount() { return editorSide.allRequests(); }

    // Waits until the Notify service has handled everything sent so far.
    void drainNotifications() {
        const auto before = librarian.delivered().size();
        source.send(3, {});
        const bool delivered = testsupport::eventually([&] {
            const auto d = librarian.delivered();
            for (size_t k = before; k < d.size(); ++k) {
                if (d[k] == 3) return true;
            }
            return false;
        });
        if (!delivered) ADD_FAILURE() << "notifications were not delivered";
    }
    // Codes delivered to the delegate, the marker left out.
    std::vector<uint32_t> deliveredEchoes() {
        std::vector<uint32_t> out;
        for (uint32_t c : librarian.delivered()) {
            if (c != 3) out.push_back(c);
        }
        return out;
    }

    platform::clock::ScopedManual clock;
    EditorLibrarian librarian;
    // The unit's echo goes before the reply of its request: the reply is
    // handed over once the Notify reader has handled the echo.
    UnitServicePort editorSide{6, true};
    FakeDevicePort& editorPort = editorSide.port;
    simunit::ServiceEndpoint& unit = editorSide.endpoint;
    FakeDevicePort notifyPort;
    simunit::NotifySource source;
    simunit::EditorUnit model;
    KasmoEditorService editor;
    KasmoNotifyService notify;
};

inline JxVariant tag(uint32_t t) {
    return JxVariant(t);
}
