#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "corelib/serialization/JxMsgPack.h"
#include "edlib/notifications/JxEdLibNotificationCenter.h"
#include "edlib/notifications/JxEdLibNotificationHandler.h"
#include "platform/clock/Clock.h"
#include "services/KasmoLibrarianService.h"
#include "services/KasmoNotifyService.h"
#include "services/testing/FakeDevicePort.h"
#include "services/testing/Eventually.h"
#include "services/testing/SimulatedRun.h"
#include "simunit/LibrarianUnit.h"
#include "simunit/ServiceUnit.h"
#include "testsupport/Recorder.h"
#include "services/testing/UnitServicePort.h"

// The librarian notifications posted, in order, with their payloads.
class LibrarianPosts : public JxEdLibNotificationHandler {
public:
    struct Post {
        std::string name;
        JxVariant payload;
    };
    explicit LibrarianPosts(JxEdLibNotificationCenter& c) : centre_(c) {
        for (const char* n : names()) centre_.addObserver(this, JxString(n), nullptr);
    }
    ~LibrarianPosts() override {
        for (const char* n : names()) centre_.removeObserver(this, JxString(n), nullptr);
    }
    void handleNotification(const JxString& name, const JxVariant& payload, void*) override {
        posts_.add({name.cString(), payload});
    }
    std::vector<Post> take() { return posts_.take(); }
    std::vector<std::string> takeNames() {
        std::vector<std::string> out;
        for (auto& p : take()) out.push_back(p.name);
        return out;
    }

private:
    static std::vector<const char*> names() {
        return {kLibrarianPresetChanged, kLibrarianPresetRenamed, kLibrarianPresetMoved, kLibrarianSetlistRenamed,
                kLibrarianIRChanged, kLibrarianIRRenamed, kLibrarianIRDeleted};
    }
    JxEdLibNotificationCenter& centre_;
    testsupport::Recorder<Post> posts_;
};

// The unit's notifications that passed the Notify service's filters, and the
// librarian's routing of replies that arrive as notifications.
class PassedNotifications : public KasmoNotifySvcDelegate {
public:
    KasmoLibrarianService* service = nullptr;
    void onLibrarianReply(const JxVariant& data) override {
        if (service && service->engine()) service->engine()->handleNotifiedReply(data);
    }
    void onSetlistRenamed(const JxVariant&) override { codes_.add(2); }
    void onPresetSaved(const JxVariant&) override { codes_.add(4); }
    void onPresetChanged(const JxVariant&) override { codes_.add(5); }
    void onPresetRenamed(const JxVariant&) override { codes_.add(6); }
    void onPresetMoved(const JxVariant&) override { codes_.add(7); }
    std::vector<uint32_t> take() { return codes_.take(); }

private:
    testsupport::Recorder<uint32_t> codes_;
};

// The Librarian service on an in-memory port against the simulated unit's
// library, with the unit's Notify port delivering straight into a Notify
// service. The clock is manual; the unit answers on the writer's thread and
// the reader is a simulation thread, so runSimulated can drive time.
struct LibrarianRig {
    explicit LibrarianRig(uint32_t deviceId = 0x210007, bool openNow = true)
        : service(&centre, &port, deviceId, 0x301, 0) {
        endpoint.setNotifyRoute(&notifySource, 1);
        notifySource.setSender([this](std::vector<uint8_t> frame) {
            notify.handleNotification(frame.data() + 8, uint32_t(frame.size() - 8));
        });
        passed.service = &service;
        service.setReaderIsSimulationThread(true);
        if (openNow) {
            EXPECT_EQ(0, service.open());
            service.setNotify(&notify);
        }
    }
    ~LibrarianRig() { service.close(); }

    // Requests of one operation the unit received.
    size_t requests(uint8_t op) const { return librarianSide.requests(op); }
    size_t allRequests() const { return librarianSide.allRequests(); }
    // The argument map of the last request of op, unpacked.
    JxVariant lastArgs(uint8_t op) const { return librarianSide.lastArgs(op); }
    std::vector<std::string> unitPresetNames(uint32_t setlist = 0) const {
        std::vector<std::string> out;
        const auto lists = unit.setlists();
        for (auto& p : lists.at(setlist).presets) out.push_back(p.name);
        return out;
    }

    platform::clock::ScopedManual clock{1000000000ull};
    JxEdLibNotificationCenter centre;
    LibrarianPosts posts{centre};
    PassedNotifications passed;
    UnitServicePort librarianSide{2};
    FakeDevicePort& port = librarianSide.port;
    simunit::ServiceEndpoint& endpoint = librarianSide.endpoint;
    simunit::NotifySource notifySource;
    simunit::LibrarianUnit unit{endpoint, &notifySource};
    KasmoNotifyService notify{nullptr, nullptr, 0x210007, 0x301, 0, &passed};
    KasmoLibrarianService service;
};

inline JxVariant u32key(uint32_t k) { return JxVariant(k); }
