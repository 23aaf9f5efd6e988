/*
 * Replaces the loaded vendor library with an in-process double: constructing the object installs a
 * binding whose load step fills a function table, and the entries of that table reach the live
 * object through one static pointer. A message from the driver is logged by id, passed to the
 * handler stored for that id, and the handler's bytes are copied back as the reply. Tests steer
 * the outcome by changing fields or replacing handlers between calls. Since the pointer is shared,
 * one object may exist at a time, and it has to outlive the drivers that use it.
 */
#pragma once

// A Vuvizuvivi of the tests' own, put in the installed one's place: its
// units, its replies to each message (scripted per id) and its callback
// registration, with the region in ordinary memory.

#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "asio/AsioDriver.h"
#include "driverprotocol/AsioRegion.h"
#include "driverprotocol/Protocol.h"
#include "vuvizuvivi/api/Vuvizuvivi.h"

namespace asio_test {

struct FakeVuvizuvivi {
    // The reply to a request; empty: the call fails.
    using Handler = std::function<std::vector<uint8_t>(const uint8_t* request)>;

    std::vector<uint32_t> productIds{0x4247};
    std::map<uint32_t, Handler> handlers;
    std::vector<uint32_t> sent;          // ids, in order
    // Stays at ~0u until a pipe is opened, so a test can tell that no unit was chosen.
    uint32_t openedDevice = ~0u;
    vuvizuvivi::VuvizuviviCallback callback = nullptr;
    void* callbackContext = nullptr;
    std::vector<uint8_t> region = std::vector<uint8_t>(vuvizuvivi::region::kSize);
    uint32_t bits = 24, rate = 48000, ppq = 2;
    int loads = 0;
    int failRegistrations = 0;  // the next ones fail
    bool failDescriptors = false;
    int closes = 0;

    static inline FakeVuvizuvivi* current = nullptr;

    FakeVuvizuvivi() {
        current = this;
        asio::setVuvizuviviBindingForTesting(&kBinding);
        // Builds a well-formed reply: total size at 0, id at 4, four zero bytes at 8, then the
        // payload from 12. Three words give 12 + 4 * 3 = 24 bytes.
        const auto words = [](uint32_t id, std::vector<uint32_t> w) {
            std::vector<uint8_t> r(12 + 4 * w.size());
            vuvizuvivi::writeU32(r.data(), static_cast<uint32_t>(r.size()));
            vuvizuvivi::writeU32(r.data() + 4, id);
            for (size_t i = 0; i < w.size(); ++i) vuvizuvivi::writeU32(r.data() + 12 + 4 * i, w[i]);
            return r;
        };
        using namespace vuvizuvivi;
        // The fields are read through this when the request arrives, so a test that changes bits
        // or rate affects the next reply; words is a local of the constructor and has to be copied
        // in.
        handlers[IM_ASIO_GET_FORMAT] = [=, this](const uint8_t*) { return words(IM_ASIO_GET_FORMAT, {bits, rate}); };
        handlers[IM_ASIO_GET_BUFFER_BOUNDS] = [=](const uint8_t*) { return words(IM_ASIO_GET_BUFFER_BOUNDS, {64, 2048, 512}); };
        handlers[IM_ASIO_GET_LATENCIES] = [=](const uint8_t*) { return words(IM_ASIO_GET_LATENCIES, {100, 200}); };
        handlers[IM_AUDIO_GET_PPQ] = [=, this](const uint8_t*) { return words(IM_AUDIO_GET_PPQ, {ppq}); };
        handlers[IM_ASIO_GET_SHARED_BUFFER] = [=, this](const uint8_t*) {
            std::vector<uint8_t> r = words(IM_ASIO_GET_SHARED_BUFFER, {vuvizuvivi::region::kSize, 0, 0});
            // The 64-bit address overwrites the two zero words after the size, at 12 + 4 = 16, and
            // the reply stays 24 bytes long.
            writeU64(r.data() + 16, reinterpret_cast<uintptr_t>(region.data()));
            return r;
        };
        handlers[IM_ASIO_SHARED_BUFFER_READY] = [=, this](const uint8_t*) {
            // Readiness shows in two places: the mark stored in the region and a reply with no
            // payload.
            vuvizuvivi::region::store(region.data(), vuvizuvivi::region::kReadyAt, vuvizuvivi::region::kReadyMark);
            return words(IM_ASIO_SHARED_BUFFER_READY, {});
        };
        for (uint32_t id : {IM_GET_DRIVER_DASHBOARD, IM_ASIO_START, IM_ASIO_STOP, IM_ASIO_SET_FORMAT}) {
            handlers[id] = [=](const uint8_t*) { return words(id, {0, 0, 0}); };
        }
    }
    ~FakeVuvizuvivi() {
        asio::setVuvizuviviBindingForTesting(nullptr);
        current = nullptr;
    }
    size_t count(uint32_t id) const { return std::count(sent.begin(), sent.end(), id); }

    static int32_t load(vuvizuvivi::VuvizuviviLibrary& l) {
        ++current->loads;
        l = vuvizuvivi::VuvizuviviLibrary{};
        l.module = current;
        l.init = [] { return int32_t{0}; };
        l.cleanup = [] { return int32_t{0}; };
        l.getVersion = [](uint32_t* v) { *v = 1; return int32_t{0}; };
        l.getDescriptorCount = [](int32_t* c, int32_t* s) {
            *c = static_cast<int32_t>(current->productIds.size());
            *s = 532;
            return int32_t{0};
        };
        l.getDescriptors = [](void* buffer, uint32_t length) {
            // The buffer must hold all records at 532 bytes each, so two units need 1064.
            if (current->failDescriptors || length < current->productIds.size() * 532) {
                return vuvizuvivi::kVzBadArgument;
            }
            auto* b = static_cast<uint8_t*>(buffer);
            for (size_t i = 0; i < current->productIds.size(); ++i) {
                // Device ids are 10 plus the index, which lets openedDevice reveal the unit
                // chosen: the second of three units is 11.
                vuvizuvivi::writeU32(b + 532 * i + 4, static_cast<uint32_t>(10 + i));
                vuvizuvivi::writeU32(b + 532 * i + 12, current->productIds[i]);
            }
            return int32_t{0};
        };
        l.openPipe = [](uint32_t device, vuvizuvivi::VuvizuviviPipe* p) {
            current->openedDevice = device;
            *p = current;
            return int32_t{0};
        };
        l.closePipe = [](vuvizuvivi::VuvizuviviPipe) {
            ++current->closes;
            return int32_t{0};
        };
        l.getApplicationId = [](vuvizuvivi::VuvizuviviPipe, uint32_t* id) { *id = 1; return int32_t{0}; };
        l.getDevCapsSize = [](vuvizuvivi::VuvizuviviPipe, uint32_t* s) { *s = 156; return int32_t{0}; };
        l.getDevCaps = [](vuvizuvivi::VuvizuviviPipe, void*, uint32_t) { return int32_t{0}; };
        l.registerCallback = [](vuvizuvivi::VuvizuviviPipe, vuvizuvivi::VuvizuviviCallback cb, void* ctx, int32_t,
                                int32_t) {
            // A null callback, which clears the registration, neither fails nor uses up a scripted
            // failure.
            if (cb && current->failRegistrations > 0) {
                --current->failRegistrations;
                return vuvizuvivi::kVzNotSupported;
            }
            current->callback = cb;
            current->callbackContext = ctx;
            return int32_t{0};
        };
        l.message = [](vuvizuvivi::VuvizuviviPipe, const void* request, void* reply, uint32_t size, uint32_t* bytes) {
            const auto* r = static_cast<const uint8_t*>(request);
            const uint32_t id = vuvizuvivi::readU32(r + 4);
            // Logged before the handler is looked up, so count() includes requests that then fail.
            current->sent.push_back(id);
            auto it = current->handlers.find(id);
            if (it == current->handlers.end()) return vuvizuvivi::kVzFailure;
            const std::vector<uint8_t> out = it->second(r);
            if (out.empty()) return vuvizuvivi::kVzFailure;
            // A long reply is cut to the caller's buffer while its own size word stays as
            // scripted.
            const uint32_t n = std::min<uint32_t>(size, static_cast<uint32_t>(out.size()));
            if (reply && n) std::memcpy(reply, out.data(), n);
            if (bytes) *bytes = reply ? n : 0;
            return int32_t{0};
        };
        return vuvizuvivi::kVzOk;
    }
    static void unload(vuvizuvivi::VuvizuviviLibrary& l) { l = vuvizuvivi::VuvizuviviLibrary{}; }
    static inline const asio::VuvizuviviBinding kBinding{&FakeVuvizuvivi::load, &FakeVuvizuvivi::unload};
};

// A driver object made as the class factory makes it, released at scope end.
struct DriverRef {
    asio::AsioZuRovuzuziviDrv* d;
    DriverRef() {
        platform::com::HResult hr = 0;
        d = new asio::AsioZuRovuzuziviDrv(nullptr, &hr, &asio::kKasmoAsioConfig);
        // Takes the reference that the destructor gives back.
        d->AddRef();
    }
    ~DriverRef() { d->Release(); }
    asio::AsioZuRovuzuziviDrv* operator->() { return d; }
};

}  // namespace asio_test
