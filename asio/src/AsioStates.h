#pragma once

// The driver's states. Each exists exactly while the driver is in it and
// gives back what it took when it is destroyed; each lives inside the state
// it needs: loaded > session (initialized) > prepared > running.

#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "asio/AsioDriver.h"
#include "driverprotocol/AsioRegion.h"

namespace asio {

// The unit started and the multimedia timer armed for the quantum the start
// chose. Destruction kills the timer synchronously (except from its own tick)
// and ends the period it began.
struct AsioZuRovuzuziviDrv::Running {
    Running() = default;
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
    ~Running();
    uint32_t timerId = 0;
    uint32_t periodBegun = 0;  // the period a timeBeginPeriod holds, 0 for none
};

// The host's buffers laid out in the unit's region, with what the running
// half needs to fill and switch them. The region stays the unit's.
struct AsioZuRovuzuziviDrv::Prepared {
    Prepared() = default;
    Prepared(const Prepared&) = delete;
    Prepared& operator=(const Prepared&) = delete;
    ~Prepared();  // stops running first, then closes the dump files

    uint32_t headerWord(uint32_t at) const { return vuvizuvivi::region::load(header, at); }
    void setHeaderWord(uint32_t at, uint32_t v) { vuvizuvivi::region::store(header, at, v); }
    // Half 0 next, the input ring read from its start.
    void resetInputPositions();

    uint8_t* region = nullptr;
    uint8_t* header = nullptr;
    uint8_t* channelTable = nullptr;
    uint32_t inputs = 0, outputs = 0, bytesPerHalf = 0, frames = 0;
    // Outputs only: the driver's own input paces the switches.
    pa::AsioBufferInfo hiddenInput{1, 0, {nullptr, nullptr}};
    uint8_t inputActive[kMaxConfigChannels] = {};
    uint8_t outputActive[kMaxConfigChannels] = {};
    // The host asked for bufferSwitchTimeInfo; asioTime is what it is given.
    bool timeInfoMode = false;
    pa::AsioTime asioTime{};
    uint32_t debugFlags = 0;
    std::FILE* dumps[4] = {};
    uint8_t* dumpEntries[4] = {};
    std::unique_ptr<Running> running;
};

// Initialized: a pipe to the chosen unit with the device callback registered
// on it (the callback's context is this object). Destruction drops the
// prepared state, unregisters, waits for the callbacks in flight other than
// the caller's own, and closes the pipe.
struct AsioZuRovuzuziviDrv::Session {
    // The callback registered for this session; unregisters when it goes.
    struct Registration {
        // Spelled out: clang before 16 builds no aggregate from parentheses (optional::emplace).
        explicit Registration(Session& s) : session(s) {}
        Session& session;
        ~Registration();
    };

    Session(AsioZuRovuzuziviDrv& driver, const vuvizuvivi::VuvizuviviLibrary& lib, vuvizuvivi::VuvizuviviPipe pipe)
        : driver(driver), lib(lib), pipe(pipe) {}
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session();

    int32_t send(const void* request, void* reply, uint32_t replySize, uint32_t* replyBytes) const;
    // The device callbacks in flight other than the caller's own (a host may
    // stop or dispose from inside the message the callback brought it).
    int othersInFlight() const;
    // Waits, with `l` held on callbackLock, until only the caller's own callback is in flight.
    void waitForOthers(std::unique_lock<std::mutex>& l);

    AsioZuRovuzuziviDrv& driver;
    const vuvizuvivi::VuvizuviviLibrary& lib;
    const vuvizuvivi::VuvizuviviPipe pipe;
    std::optional<Registration> registration;
    std::vector<uint8_t> devCaps;
    // The threads of the device callbacks in flight; destruction waits for
    // them and admits no more.
    std::mutex callbackLock;
    std::condition_variable callbackDone;
    std::vector<std::thread::id> inFlight;
    bool closing = false;
    std::unique_ptr<Prepared> prepared;
};

// The installed Vuvizuvivi, loaded; its own init done once it succeeded (a
// failed init of the driver keeps both for the next try). Destruction closes
// the session, cleans the library up and unloads it.
struct AsioZuRovuzuziviDrv::Loaded {
    // The library's init succeeded; its cleanup runs when this goes.
    struct Started {
        explicit Started(const vuvizuvivi::VuvizuviviLibrary& l) : lib(l) {}
        const vuvizuvivi::VuvizuviviLibrary& lib;
        ~Started() {
            if (lib.cleanup) lib.cleanup();
        }
    };

    Loaded() = default;
    Loaded(const Loaded&) = delete;
    Loaded& operator=(const Loaded&) = delete;
    ~Loaded();

    vuvizuvivi::VuvizuviviLibrary lib;
    std::optional<Started> started;
    std::vector<uint8_t> descriptors;
    uint32_t descriptorCount = 0, descriptorSize = 0;
    const uint8_t* chosenDescriptor = nullptr;
    std::unique_ptr<Session> session;
};

}  // namespace asio
