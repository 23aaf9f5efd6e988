/*
 * Plays the device side of a connection that opens with a fixed-size request: the kind and service
 * number in it pick a mode, the mode's reply goes out, and the connection is then turned over to
 * whatever serves that mode. Bytes enter through received(), takeRequest() gathers them until a
 * request is complete, and finishRequest() replies before it passes on what followed. Mode 4
 * leaves the connection ready for another request, while any other outcome sends later bytes to
 * the sink or, without one, into stream_. State shared with the delay threads is guarded by
 * mutex_, which is released before the peer is written or the sink runs.
 */
#include "simunit/PortModeService.h"

#include "UnitSupport.h"

#include "platform/clock/Clock.h"

#include <utility>

namespace simunit {
namespace {

struct ModeEntry {
    int mode;
    uint16_t kind;
    uint16_t service;
};
// Rows are mode, kind, service. Each kind and service pair occurs once, so a request matches at
// most one row: kind 1 with service 5 gives mode 4.
constexpr ModeEntry kModes[] = {{1, 0, 3}, {2, 1, 6}, {3, 1, 2}, {4, 1, 5}, {5, 1, 4}};

using support::put16;
using support::put32;
// Low byte first whatever the host's byte order: 0x34, 0x12 reads as 0x1234. The caller must have
// checked that two bytes are there.
uint16_t get16(const uint8_t* p) {
    return uint16_t(p[0] | (p[1] << 8));
}
uint32_t get32(const uint8_t* p) {
    return uint32_t(get16(p)) | (uint32_t(get16(p + 2)) << 16);
}

}  // namespace

PortModeService::PortModeService(BspPeer& peer) : peer_(peer) {
    // The running image: product, version 3.1.0 build 1234, the rest zero.
    std::vector<uint8_t> identity;
    put32(identity, 0x4247);
    put32(identity, 0x00030100);
    put32(identity, 1234);
    identity.resize(kIdentitySize, 0);
    replies_[4] = identity;
    // Mode 1 gets no entry because finishRequest() sends no reply for it.
    for (int m : {2, 3, 5}) {
        replies_[m] = {uint8_t(m), 'o', 'k', 0};
    }
    peer_.setHandler(this);
}

// The threads are joined without the lock, since each one needs mutex_ to return from its wait and
// see ending_.
PortModeService::~PortModeService() {
    peer_.setHandler(nullptr);
    std::vector<std::thread> held;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        ending_ = true;
        platform::clock::notifyAll(heldWake_);
        held.swap(held_);
    }
    for (std::thread& t : held) t.join();
}

// Applies to requests completed afterwards, and only in modes 2, 3 and 5; zero replies on the
// receiving thread.
void PortModeService::setServiceDelayMs(uint32_t ms) {
    std::lock_guard<std::mutex> hold(mutex_);
    serviceDelayMs_ = ms;
}

void PortModeService::setRefuseServices(bool refuse) {
    std::lock_guard<std::mutex> hold(mutex_);
    refuseServices_ = refuse;
}

int PortModeService::mode() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return mode_;
}

uint32_t PortModeService::requests() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return requests_;
}

// Modes outside 2 to 5 are ignored; setting mode 4 replaces the identity.
void PortModeService::setReply(int mode, std::vector<uint8_t> payload) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (mode >= 2 && mode <= 5) {
        replies_[mode] = std::move(payload);
    }
}

// Stays in force for each later reply until it is set again.
void PortModeService::setFault(PortModeFault fault) {
    std::lock_guard<std::mutex> hold(mutex_);
    fault_ = fault;
}

std::vector<uint8_t> PortModeService::takeStream() {
    std::lock_guard<std::mutex> hold(mutex_);
    return std::exchange(stream_, {});
}

// The body is one byte that repeats the service number; takeRequest() recognises no request
// without it.
std::vector<uint8_t> PortModeService::request(uint16_t kind, uint16_t service) {
    std::vector<uint8_t> r;
    put16(r, kind);
    put16(r, service);
    put32(r, 1);
    r.push_back(uint8_t(service));
    return r;
}

void PortModeService::setStreamSink(StreamSink sink) {
    std::lock_guard<std::mutex> hold(mutex_);
    sink_ = std::move(sink);
}

// Drops a half-received request and unread stream bytes of the previous connection. Replies,
// faults and the request count carry over.
void PortModeService::opened(BspPeer&) {
    std::lock_guard<std::mutex> hold(mutex_);
    pending_.clear();
    stream_.clear();
    mode_ = 0;
}

void PortModeService::received(BspPeer& peer) {
    const std::vector<uint8_t> bytes = peer.read(peer.available());
    StreamSink sink;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        // The identity answer leaves the connection waiting for the next
        // request; every other mode turns it over to its service.
        if (mode_ != 0 && mode_ != 4) {
            if (!sink_) {
                stream_.insert(stream_.end(), bytes.begin(), bytes.end());
                return;
            }
            sink = sink_;
        }
    }
    if (sink) {
        sink(peer, bytes);
        return;
    }
    takeRequest(peer, bytes);
}

void PortModeService::takeRequest(BspPeer& peer, const std::vector<uint8_t>& bytes) {
    uint16_t kind = 0;
    uint16_t service = 0;
    int mode = 0;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        pending_.insert(pending_.end(), bytes.begin(), bytes.end());
        // Too short so far: the part stays in pending_ and the next bytes are appended to it.
        if (pending_.size() < kRequestSize) {
            return;
        }
        ++requests_;
        kind = get16(pending_.data());
        service = get16(pending_.data() + 2);
        const uint32_t length = get32(pending_.data() + 4);
        // Remains -1 if no row matches. That is not 0, so received() treats the request phase as
        // over.
        mode_ = -1;
        if (length == 1 && pending_[8] == service) {
            for (const ModeEntry& e : kModes) {
                if (e.kind == kind && e.service == service) {
                    mode_ = e.mode;
                }
            }
        }
        pending_.erase(pending_.begin(), pending_.begin() + kRequestSize);
        // Bytes behind the request already belong to the service. After mode 4 they stay in
        // pending_ as the start of the next request.
        if (mode_ != 4) {
            stream_.assign(pending_.begin(), pending_.end());
            pending_.clear();
        }
        mode = mode_;
        if (mode < 1) {
            return;
        }
        if (serviceDelayMs_ > 0 && mode != 1 && mode != 4) {
            const uint64_t deadline = platform::clock::deadlineAfterMs(serviceDelayMs_);
            platform::clock::expectSimulationThread();
            // The thread refers to both this object and the peer, so the peer must outlive the
            // delay.
            held_.emplace_back([this, &peer, kind, service, mode, deadline] {
                platform::clock::SimulationThread simulation(true);
                {
                    std::unique_lock<std::mutex> hold(mutex_);
                    platform::clock::waitUntil(heldWake_, hold, deadline, [this] { return ending_; });
                    if (ending_) return;
                }
                finishRequest(peer, kind, service, mode);
            });
            return;
        }
    }
    finishRequest(peer, kind, service, mode);
}

void PortModeService::finishRequest(BspPeer& peer, uint16_t kind, uint16_t service, int mode) {
    // The updater answers nothing, but what followed its request is its own.
    if (mode != 1) {
        answer(peer, kind, service, mode);
    }
    std::vector<uint8_t> rest;
    StreamSink sink;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        sink = sink_;
        if (sink) {
            // Without a sink the bytes stay in stream_ for takeStream().
            rest.swap(stream_);
        }
    }
    if (sink && !rest.empty()) {
        sink(peer, std::move(rest));
    }
}

void PortModeService::answer(BspPeer& peer, uint16_t kind, uint16_t service, int mode) {
    std::vector<uint8_t> reply;
    put16(reply, kind);
    put16(reply, service);
    PortModeFault fault;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        fault = fault_;
        // A refusal overrides the configured fault, but the identity in mode 4 is still given.
        if (refuseServices_ && mode != 4) fault = PortModeFault::ShortHeader;
        const std::vector<uint8_t>& payload = replies_[mode];
        switch (fault) {
        case PortModeFault::EmptyReply:
            put32(reply, 0);
            break;
        case PortModeFault::OversizeReply:
            // The length field is truthful here: 4089 filler bytes really follow the header.
            put32(reply, 4089);
            reply.resize(reply.size() + 4089, 0x5A);
            break;
        case PortModeFault::ShortHeader:
            // One byte in place of the four-byte length; the close below then ends the reply
            // there.
            reply.push_back(0);
            break;
        case PortModeFault::None:
            put32(reply, uint32_t(payload.size()));
            reply.insert(reply.end(), payload.begin(), payload.end());
            break;
        }
    }
    peer.write(reply);
    if (fault == PortModeFault::ShortHeader) {
        peer.close();
    }
}

}  // namespace simunit
