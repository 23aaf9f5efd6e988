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
#include "testsupport/Eventually.h"
#include "simunit/EditorUnit.h"
#include "simunit/ServiceUnit.h"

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

    std::vector<uint32_t> delivered() {
        std::lock_guard<std::mutex> hold(mutex_);
        return delivered_;
    }
    void forget() {
        std::lock_guard<std::mutex> hold(mutex_);
        delivered_.clear();
    }

private:
    void record(uint32_t code) {
        std::lock_guard<std::mutex> hold(mutex_);
        delivered_.push_back(code);
    }
    std::mutex mutex_;
    std::vector<uint32_t> delivered_;
};

// Editor and Notify services on in-memory ports, the simulated unit's
// Editor model and Notify port on the far side, on the manual clock. The
// unit answers on the writer's thread and both readers are simulation
// threads, so runSimulated can drive time.
struct EditorRig {
    explicit EditorRig(bool attachNotify = true)
        : unit(6),
          model(unit, source),
          editor(&librarian.center(), &editorPort, 0x210007, 0x301, 0),
          notify(&librarian.center(), &notifyPort, 0x210007, 0x301, 0, &librarian) {
        editorPort.setUnit([this](std::span<const uint8_t> b) {
            {
                std::lock_guard<std::mutex> hold(wireMutex);
                wire.insert(wire.end(), b.begin(), b.end());
            }
            unit.feed(b);
        });
        // The unit sends an echo before the reply of its request; the reply
        // is handed over once the Notify reader has handled what came first,
        // as the echo filters expect.
        unit.setSender([this](std::vector<uint8_t> b) {
            platform::clock::settle();
            editorPort.push(b);
        });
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
    std::vector<std::vector<uint8_t>> bodies() {
        std::lock_guard<std::mutex> hold(wireMutex);
        std::vector<std::vector<uint8_t>> out;
        size_t at = 0;
        while (wire.size() - at >= 8) {
            const uint32_t n = uint32_t(wire[at + 4]) | uint32_t(wire[at + 5]) << 8 | uint32_t(wire[at + 6]) << 16 |
                               uint32_t(wire[at + 7]) << 24;
            out.emplace_back(wire.begin() + long(at + 8), wire.begin() + long(at + 8 + n));
            at += 8 + n;
        }
        return out;
    }
    size_t requestCount() { return unit.requests().size(); }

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
    FakeDevicePort editorPort;
    FakeDevicePort notifyPort;
    simunit::ServiceEndpoint unit;
    simunit::NotifySource source;
    simunit::EditorUnit model;
    KasmoEditorService editor;
    KasmoNotifyService notify;
    std::mutex wireMutex;
    std::vector<uint8_t> wire;
};

inline JxVariant tag(uint32_t t) {
    return JxVariant(t);
}
