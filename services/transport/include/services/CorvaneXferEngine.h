#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "corelib/containers/JxVariant.h"
#include "corelib/threads/JxMutex.h"
#include "corelib/threads/JxSemaphore.h"
#include "devicelib/ports/IDevicePort.h"

// One request in flight: the caller parks on `signal` until its reply (or an
// abort) arrives. Owned by the engine.
struct corvaneXferToken {
    uint16_t sequence = 0;
    JxSemaphore signal;
    JxVariant response;
    int32_t result = 0;
};

// The request/reply transport of one service: numbers requests, writes their
// frames to the port and matches replies to waiting callers through 32
// tokens. Callers serialise their requests per service (the service mutex);
// replies arrive on a reader thread; abortAll and stop may come from any
// thread. `mutex` guards the lists and every token's fields and is never held
// while writing or waiting.
class CorvaneXferEngine {
public:
    static constexpr uint32_t kTokenCount = 32;
    static constexpr uint32_t kReplyTimeoutMs = 5000;
    static constexpr uint16_t kFirstSequence = 1000;

    // Results besides a reply's own code 111.
    enum : int32_t {
        kNoMemory = -9,         // start: tokens cannot be made
        kNoFreeToken = -19,     // the free list disagreed with the slot count
        kShortWrite = -25,      // the port took fewer bytes than the header or body
        kTimedOut = -28,        // no reply within kReplyTimeoutMs
        kAborted = -41,         // abortAll or stop ended the wait, or the engine is stopped
        kFailedReply = -1000,   // status neither 0 nor (own port) 1, and no negative code 111
        kPackFailed = -2000,    // the request map cannot be packed
    };

    CorvaneXferEngine();
    ~CorvaneXferEngine();
    CorvaneXferEngine(const CorvaneXferEngine&) = delete;
    CorvaneXferEngine& operator=(const CorvaneXferEngine&) = delete;

    // 0, also when already started.
    int32_t start(devicelib::ports::IDevicePort* port);
    // Wakes waiting requests with kAborted and refuses new ones; the tokens
    // live on until destruction, so a sender still parked never touches freed
    // memory. Forgets the port.
    void stop();
    bool started();

    // One synchronous request. reply is null unless the result is >= 0.
    int32_t sendRequest(uint16_t service, uint8_t op, const JxVariant& args, JxVariant& reply);
    // Wakes every waiting request with kAborted. Returns 0.
    int32_t abortAll();
    // A reply read on the service's own port (status 1 is interim and dropped).
    int32_t handleReply(const JxVariant& message);
    // A reply delivered inside a notification (codes 1 and 20).
    int32_t handleNotifiedReply(const JxVariant& message);

    // For tests and waitUntilIdle.
    uint32_t freeTokenCount();
    uint32_t busyTokenCount();
    uint16_t nextSequence();

private:
    int32_t matchReply(const JxVariant& message, bool ownPort);
    // Ends every waiting transfer with kAborted; mutex_ held.
    void abortBusyTokens();

    devicelib::ports::IDevicePort* port_ = nullptr;
    JxMutex mutex_;
    std::vector<std::unique_ptr<corvaneXferToken>> tokens_;
    std::vector<corvaneXferToken*> freeTokens_;
    std::vector<corvaneXferToken*> busyTokens_;
    JxSemaphore freeSlots_;
    bool started_ = false;
    bool everStarted_ = false;
    uint32_t tokenCount_ = 0;
    uint16_t nextSequence_ = kFirstSequence;
};
