/*
 * Sends numbered MessagePack requests to a device port and holds the caller until a matching
 * reply, a timeout or an abort ends the wait. A fixed pool of tokens moves between a free and a
 * busy list under mutex_, while the freeSlots_ semaphore queues callers for a token. sendRequest
 * runs on the caller's thread; the two reply handlers take decoded messages and wake it through
 * the token's own semaphore. start must come before any request, and stop aborts those still
 * waiting.
 */
#include "services/CorvaneXferEngine.h"

#include <algorithm>
#include <mutex>
#include <new>

#include "corelib/containers/JxBuffer.h"
#include "corelib/serialization/JxMsgPack.h"
#include "corelib/threads/JxPendingWork.h"
#include "services/ServiceFrame.h"
#include "wire/TagKey.h"

namespace {

using Locked = std::lock_guard<JxMutex>;

// False means a reply or an abort has already taken the token off the list.
bool takeFrom(std::vector<corvaneXferToken*>& list, corvaneXferToken* token) {
    auto it = std::find(list.begin(), list.end(), token);
    if (it == list.end()) {
        return false;
    }
    list.erase(it);
    return true;
}

}  // namespace

CorvaneXferEngine::CorvaneXferEngine() {
    freeTokens_.reserve(kTokenCount);
    busyTokens_.reserve(kTokenCount);
}

CorvaneXferEngine::~CorvaneXferEngine() {
    stop();
}

// A call while started returns 0 and keeps the port it already has. After a stop the same tokens
// serve again, since they are built only once.
int32_t CorvaneXferEngine::start(devicelib::ports::IDevicePort* port) {
    Locked hold(mutex_);
    if (started_) {
        return 0;
    }
    port_ = port;
    if (!everStarted_) {
        // Tokens and their semaphores are made once and live until destruction.
        try {
            tokens_.reserve(kTokenCount);
            for (uint32_t i = 0; i < kTokenCount; ++i) {
                auto token = std::make_unique<corvaneXferToken>();
                if (!token->signal.create(1)) {
                    return kNoMemory;
                }
                tokens_.push_back(std::move(token));
            }
        } catch (const std::bad_alloc&) {
            tokens_.clear();
            return kNoMemory;
        }
        for (auto& t : tokens_) {
            freeTokens_.push_back(t.get());
        }
        if (!freeSlots_.create(int32_t(kTokenCount))) {
            return kNoMemory;
        }
        everStarted_ = true;
    }
    tokenCount_ = kTokenCount;
    started_ = true;
    return 0;
}

// Waiting senders wake with kAborted. One still queued for a slot finds started_ false when it
// gets the slot, and leaves too.
void CorvaneXferEngine::stop() {
    Locked hold(mutex_);
    abortBusyTokens();
    started_ = false;
    port_ = nullptr;
}

bool CorvaneXferEngine::started() {
    Locked hold(mutex_);
    return started_;
}

// reply is filled only when the unit's result is 0 or more. args must not be the same object as
// reply, which is cleared before args is packed.
int32_t CorvaneXferEngine::sendRequest(uint16_t service, uint8_t op, const JxVariant& args, JxVariant& reply) {
    const jxpendingwork::Scope pending;
    reply.setNull();
    uint16_t seq = 0;
    devicelib::ports::IDevicePort* port = nullptr;
    {
        Locked hold(mutex_);
        if (!started_ || port_ == nullptr) {
            return kAborted;
        }
        port = port_;
        seq = nextSequence_++;
        // 0 marks "no request" in replies; a request numbered 0 could only time out.
        if (nextSequence_ == 0) {
            nextSequence_ = 1;
        }
    }

    JxVariant request;
    request.makeDictionary();
    request[makeTagKey(0, kTagSequence)] = JxVariant(seq);
    request[makeTagKey(1, kTagOperation)] = JxVariant(op);
    request[makeTagKey(2, kTagArguments)] = args;
    JxBuffer body;
    if (!writeMsgPack(request, body, 0) || body.length() == 0) {
        return kPackFailed;
    }
    ServiceFrameHeader header;
    header.kind = 1;
    header.service = service;
    header.length = body.length();
    uint8_t headerBytes[kServiceFrameHeaderSize];
    encodeServiceFrameHeader(header, headerBytes);

    // Waited for without mutex_, or no token could be returned while callers queue here.
    freeSlots_.wait(-1);
    corvaneXferToken* token = nullptr;
    {
        Locked hold(mutex_);
        // The engine may have stopped during the wait. The slot is given back so the next queued
        // caller can wake and leave as well.
        if (!started_) {
            freeSlots_.signal();
            return kAborted;
        }
        if (freeTokens_.empty()) {
            freeSlots_.signal();
            return kNoFreeToken;
        }
        token = freeTokens_.front();
        freeTokens_.erase(freeTokens_.begin());
        token->sequence = seq;
        // A reply can land just after the previous user timed out, leaving a signal nobody took.
        // Undrained, it would wake this request at once with an empty response.
        while (token->signal.wait(0)) {
        }
        token->response.setNull();
        token->result = 0;
        // Listed before the bytes go out, because the reply can arrive before write returns.
        busyTokens_.push_back(token);
    }

    int32_t result = 0;
    bool signalled = false;
    if (port->write(headerBytes, int32_t(kServiceFrameHeaderSize)) != int32_t(kServiceFrameHeaderSize) ||
        port->write(body.data(), int32_t(body.length())) != int32_t(body.length())) {
        result = kShortWrite;
    } else if (token->signal.wait(int32_t(kReplyTimeoutMs))) {
        signalled = true;
        Locked hold(mutex_);
        result = token->result;
        if (result >= 0) {
            reply = token->response;
        }
    } else {
        result = kTimedOut;
    }

    {
        Locked hold(mutex_);
        // Whoever signals a token also takes it off the busy list. After a timeout or a short
        // write it may still be there, and would be listed twice once reused.
        if (!signalled) {
            takeFrom(busyTokens_, token);
        }
        token->response.setNull();
        token->result = 0;
        freeTokens_.push_back(token);
    }
    // Signalled after the token is back on the list, so a woken caller finds one.
    freeSlots_.signal();
    return result;
}

// The caller holds mutex_. Tokens do not go to the free list here: each woken sender returns its
// own after reading the result.
void CorvaneXferEngine::abortBusyTokens() {
    for (corvaneXferToken* token : busyTokens_) {
        token->response.setNull();
        token->result = kAborted;
        token->signal.signal();
    }
    busyTokens_.clear();
}

int32_t CorvaneXferEngine::abortAll() {
    Locked hold(mutex_);
    abortBusyTokens();
    return 0;
}

int32_t CorvaneXferEngine::handleReply(const JxVariant& message) {
    return matchReply(message, true);
}

int32_t CorvaneXferEngine::handleNotifiedReply(const JxVariant& message) {
    return matchReply(message, false);
}

// With ownPort, status 1 is ignored and the request keeps waiting; in a notified reply it counts
// as a failure. Returns 0 in every case, matched or not.
int32_t CorvaneXferEngine::matchReply(const JxVariant& message, bool ownPort) {
    if (message.asDictionary() == nullptr) {
        return 0;
    }
    const uint16_t seq = message[JxVariant(uint32_t(kTagSequence))].toUInt16();
    if (seq == 0) {
        return 0;
    }
    const uint32_t status = message[JxVariant(uint32_t(kTagStatus))].toUInt32();
    if (ownPort && status == 1) {
        return 0;
    }
    const JxVariant& value = message[JxVariant(uint32_t(kTagValue))];
    bool hasCode = false;
    int32_t code = 0;
    if (const JxVariantDictionary* d = value.asDictionary()) {
        auto it = d->find(JxVariant(uint32_t(kTagResultCode)));
        if (!it.atEnd()) {
            hasCode = true;
            code = it.value().toInt32();
        }
    }

    Locked hold(mutex_);
    auto it = std::find_if(busyTokens_.begin(), busyTokens_.end(),
                           [seq](corvaneXferToken* t) { return t->sequence == seq; });
    if (it == busyTokens_.end()) {
        return 0;   // late (timed out) or never sent
    }
    corvaneXferToken* token = *it;
    busyTokens_.erase(it);
    // Status 0 with code 5 gives result 5 and hands over the value. Status 2 with code 5 gives
    // kFailedReply, and with code -3 gives -3.
    if (status == 0) {
        token->response = value;
        token->result = hasCode ? code : 0;
    } else {
        token->response.setNull();
        // A failure status is never success, whatever code it carries.
        token->result = hasCode && code < 0 ? code : kFailedReply;
    }
    token->signal.signal();
    return 0;
}

uint32_t CorvaneXferEngine::freeTokenCount() {
    Locked hold(mutex_);
    return uint32_t(freeTokens_.size());
}

uint32_t CorvaneXferEngine::busyTokenCount() {
    Locked hold(mutex_);
    return uint32_t(busyTokens_.size());
}

uint16_t CorvaneXferEngine::nextSequence() {
    Locked hold(mutex_);
    return nextSequence_;
}
