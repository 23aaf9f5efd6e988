#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "services/testing/FakeDevicePort.h"
#include "corelib/serialization/JxMsgPack.h"
#include "edlib/notifications/JxEdLibNotificationCenter.h"
#include "platform/clock/testing/Steps.h"
#include "services/KasmoServiceBase.h"
#include "services/testing/Eventually.h"
#include "simunit/ServiceUnit.h"

// A service with the Editor and Librarian services' reply path and a
// scripted handshake.
class ReplyService : public KasmoServiceBase {
public:
    ReplyService(JxEdLibNotificationCenter* centre, devicelib::ports::IDevicePort* port)
        : KasmoServiceBase(centre, port, 0x210007, 0x301, 0) {
        name_.assign("Editor");
    }
    ~ReplyService() override { finalClose(); }
    std::atomic<int32_t> handshakeResult{0};
    std::atomic<int> frames{0};
    int32_t handshake() override { return handshakeResult.load(); }
    int32_t handleMessage(const ServiceFrameHeader& header, const uint8_t* body) override {
        ++frames;
        if (body == nullptr || header.length == 0) {
            return 0;
        }
        JxVariant value;
        if (readMsgPack(body, header.length, value, false) != 0 && !value.isNull() && engine() != nullptr) {
            engine()->handleReply(value);
        }
        return 0;
    }
    // As a derived service's request: refused unless handshaken.
    int32_t request(uint8_t op, const JxVariant& args, JxVariant& reply) {
        RequestHold hold(*this);
        if (!hold.ready()) {
            return -8207;
        }
        return engine()->sendRequest(6, op, args, reply);
    }
};

// Every post on a centre, by name, with int32 payloads.
class Posts : public JxEdLibNotificationHandler {
public:
    explicit Posts(JxEdLibNotificationCenter& c) : centre_(c) {
        for (const char* n : {kServiceHandshakeComplete, kServiceAborting, kServiceClosing}) {
            centre_.addObserver(this, JxString(n), nullptr);
        }
    }
    ~Posts() override {
        for (const char* n : {kServiceHandshakeComplete, kServiceAborting, kServiceClosing}) {
            centre_.removeObserver(this, JxString(n), nullptr);
        }
    }
    void handleNotification(const JxString& name, const JxVariant& payload, void*) override {
        std::lock_guard<std::mutex> hold(mutex_);
        seen_.push_back({std::string(name.cString()), payload.toInt32()});
    }
    std::vector<std::pair<std::string, int32_t>> all() {
        std::lock_guard<std::mutex> hold(mutex_);
        return seen_;
    }
    int count(const std::string& n) {
        int c = 0;
        for (auto& p : all()) c += p.first == n;
        return c;
    }

private:
    JxEdLibNotificationCenter& centre_;
    std::mutex mutex_;
    std::vector<std::pair<std::string, int32_t>> seen_;
};

// Moves the manual clock on in steps until f is ready, so a waiter that
// parks late still sees its deadline pass; each step once the service's
// threads wait again, so a reply being handled beats its time-out.
template <class T>
T advanceUntilReady(std::future<T>& f, uint64_t stepMs = 250) {
    platform::clock::testing::stepUntil(
        [&] { return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, stepMs, 2000 * stepMs);
    return f.get();
}

// Service, port and unit endpoint joined; unit bytes go straight to the port.
struct Rig {
    Rig() : unit(6), service(&centre, &port) {
        port.setUnit([this](std::span<const uint8_t> b) { unit.feed(b); });
        unit.setSender([this](std::vector<uint8_t> b) { port.push(b); });
    }
    platform::clock::ScopedManual clock;
    JxEdLibNotificationCenter centre;
    Posts posts{centre};
    FakeDevicePort port;
    simunit::ServiceEndpoint unit;
    ReplyService service;
};
