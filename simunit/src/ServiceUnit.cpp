/*
 * Simulates the device end of a framed MessagePack request and reply protocol, with a separate
 * stream of notifications. ServiceEndpoint::feed() gathers bytes and cuts out complete frames;
 * handleFrame() decodes each one, runs the operation registered for it and builds the replies that
 * a queued mode or an armed fault calls for. They leave through the sender, either at once or from
 * the answer thread when a delay is set. NotifySource queues its frames and lets one caller at a
 * time send them in order. Each class calls its sender with its own mutex released, because
 * sending may lead straight back into it.
 */
#include "simunit/ServiceUnit.h"

#include "platform/clock/Clock.h"

#include "UnitSupport.h"

#include <msgpack.h>

#include <cstring>
#include <utility>

namespace simunit {
namespace {

// Two bytes of kind, two of service, four of body length, all low byte first.
constexpr size_t kHeader = 8;
constexpr uint16_t kTagSeq = 102, kTagOp = 100, kTagArgs = 101, kTagStatus = 103, kTagValue = 104;

using support::put16;
using support::put32;

// The value of a key in an unpacked map, or null.
const msgpack_object* lookup(const msgpack_object& map, uint64_t tag) {
    // Anything but a map is treated like a map without the key.
    if (map.type != MSGPACK_OBJECT_MAP) {
        return nullptr;
    }
    // The first match wins if a key is repeated. The result points into the unpacked data and dies
    // with it.
    for (uint32_t i = 0; i < map.via.map.size; ++i) {
        const msgpack_object& k = map.via.map.ptr[i].key;
        if (k.type == MSGPACK_OBJECT_POSITIVE_INTEGER && k.via.u64 == tag) {
            return &map.via.map.ptr[i].val;
        }
    }
    return nullptr;
}

// A missing, negative or non-integer value reads as 0, so callers need no null check.
uint64_t asUInt(const msgpack_object* o) {
    return o != nullptr && o->type == MSGPACK_OBJECT_POSITIVE_INTEGER ? o->via.u64 : 0;
}

}  // namespace

// --- UnitPacker ---------------------------------------------------------------

struct UnitPacker::Impl {
    msgpack_sbuffer buffer;
    msgpack_packer packer;
};

UnitPacker::UnitPacker() : impl_(new Impl) {
    msgpack_sbuffer_init(&impl_->buffer);
    // The packer keeps the buffer's address, which is why both live in one heap object that does
    // not move.
    msgpack_packer_init(&impl_->packer, &impl_->buffer, msgpack_sbuffer_write);
}

UnitPacker::~UnitPacker() {
    msgpack_sbuffer_destroy(&impl_->buffer);
    delete impl_;
}

// Writes only the map header. The caller must follow with n keys and n values, so map(3) needs six
// items, a nested map counting as one.
UnitPacker& UnitPacker::map(uint32_t n) { msgpack_pack_map(&impl_->packer, n); return *this; }
UnitPacker& UnitPacker::array(uint32_t n) { msgpack_pack_array(&impl_->packer, n); return *this; }
UnitPacker& UnitPacker::key(uint16_t tag) { msgpack_pack_uint16(&impl_->packer, tag); return *this; }
UnitPacker& UnitPacker::u32(uint32_t v) { msgpack_pack_uint32(&impl_->packer, v); return *this; }
UnitPacker& UnitPacker::i32(int32_t v) { msgpack_pack_int32(&impl_->packer, v); return *this; }
UnitPacker& UnitPacker::boolean(bool v) {
    v ? msgpack_pack_true(&impl_->packer) : msgpack_pack_false(&impl_->packer);
    return *this;
}
UnitPacker& UnitPacker::f32(float v) { msgpack_pack_float(&impl_->packer, v); return *this; }
UnitPacker& UnitPacker::nil() { msgpack_pack_nil(&impl_->packer); return *this; }
// The terminating zero is stored and counted: "ab" takes three bytes of content.
UnitPacker& UnitPacker::str(const std::string& text) {
    // The old raw family: str types in msgpack-c's v4-compatible mode.
    msgpack_pack_v4raw(&impl_->packer, text.size() + 1);
    msgpack_pack_v4raw_body(&impl_->packer, text.c_str(), text.size() + 1);
    return *this;
}
UnitPacker& UnitPacker::raw(std::span<const uint8_t> bytes) {
    msgpack_pack_v4raw(&impl_->packer, bytes.size());
    msgpack_pack_v4raw_body(&impl_->packer, bytes.data(), bytes.size());
    return *this;
}
// The value must already be one complete MessagePack item, as it is copied in unchanged. Empty
// input becomes nil, so that a key before it still gets a value.
UnitPacker& UnitPacker::packed(std::span<const uint8_t> value) {
    if (value.empty()) {
        return nil();
    }
    msgpack_sbuffer_write(&impl_->buffer, reinterpret_cast<const char*>(value.data()), value.size());
    return *this;
}
// Empties the buffer too, so the same packer can build another body.
std::vector<uint8_t> UnitPacker::take() {
    std::vector<uint8_t> out(impl_->buffer.data, impl_->buffer.data + impl_->buffer.size);
    msgpack_sbuffer_clear(&impl_->buffer);
    return out;
}

// The length is written as given, which lets a caller announce a body that it does not send.
std::vector<uint8_t> unitFrameHeader(uint16_t kind, uint16_t service, uint32_t length) {
    std::vector<uint8_t> out;
    put16(out, kind);
    put16(out, service);
    put32(out, length);
    return out;
}

std::vector<uint8_t> unitFrame(uint16_t kind, uint16_t service, std::span<const uint8_t> body) {
    std::vector<uint8_t> out = unitFrameHeader(kind, service, uint32_t(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// --- ServiceEndpoint -----------------------------------------------------------

ServiceEndpoint::ServiceEndpoint(uint16_t serviceId) : serviceId_(serviceId) {}

// Joins after releasing the lock, which the answer thread needs to leave its wait. Answers still
// held are dropped.
ServiceEndpoint::~ServiceEndpoint() {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        answerStop_ = true;
        platform::clock::notifyAll(answerCv_);
    }
    if (answerThread_.joinable()) answerThread_.join();
}

// The thread is started by the first finite delay and kept from then on. A new delay applies to
// frames handled later; answers already held keep their due time.
void ServiceEndpoint::setAnswerDelayMs(uint64_t delayMs) {
    std::lock_guard<std::mutex> hold(mutex_);
    answerDelayMs_ = delayMs;
    if (delayMs != 0 && delayMs != kNeverAnswer && !answerThread_.joinable()) {
        // Counted before it starts, so time cannot move before it first parks.
        platform::clock::expectSimulationThread();
        answerThread_ = std::thread([this] { answerLoop(); });
    }
}

// Counts answers held by the delay, not those that ReplyMode::Late keeps for releaseLate().
size_t ServiceEndpoint::heldAnswers() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return delayed_.size();
}

// Sends the held answers from the front of the queue, each once its due time is reached, and
// sleeps in between.
void ServiceEndpoint::answerLoop() {
    platform::clock::SimulationThread simulation(true);
    std::unique_lock<std::mutex> lock(mutex_);
    while (!answerStop_) {
        const uint64_t due = delayed_.empty() ? platform::clock::kNever : delayed_.front().first;
        if (due != platform::clock::kNever && platform::clock::nowNs() >= due) {
            std::vector<uint8_t> frame = std::move(delayed_.front().second);
            delayed_.pop_front();
            // Copied so that it can be called unlocked, while setSender() may replace the
            // original.
            const Sender sender = sender_;
            lock.unlock();
            if (sender) sender(std::move(frame));
            lock.lock();
            continue;
        }
        // With an empty queue due is kNever, so the first frame to arrive counts as earlier and
        // ends the wait. When the time runs out, the next turn of the loop sends the frame.
        platform::clock::waitUntil(answerCv_, lock, due, [&] {
            return answerStop_ || (!delayed_.empty() && delayed_.front().first < due);
        });
    }
}

void ServiceEndpoint::setSender(Sender sender) {
    std::lock_guard<std::mutex> hold(mutex_);
    sender_ = std::move(sender);
}

// The handler runs with mutex_ held, so it must not call methods here that lock it. An operation
// without a handler still gets a normal reply, with nil as its value.
void ServiceEndpoint::setOperation(uint8_t op, Operation handler) {
    std::lock_guard<std::mutex> hold(mutex_);
    operations_[op] = std::move(handler);
}

// Each queued mode serves one request, in order; with none queued the mode is Normal. A request
// hit by an armed fault uses none up.
void ServiceEndpoint::queueMode(ReplyMode mode) {
    std::lock_guard<std::mutex> hold(mutex_);
    modes_.push_back(mode);
}

// The source is not owned and must stay alive while it is set. Null makes ViaNotify send nothing.
void ServiceEndpoint::setNotifyRoute(NotifySource* source, uint32_t code) {
    std::lock_guard<std::mutex> hold(mutex_);
    notify_ = source;
    notifyCode_ = code;
}

std::vector<UnitRequest> ServiceEndpoint::requests() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return requests_;
}

size_t ServiceEndpoint::requestCount() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return requests_.size();
}

uint32_t ServiceEndpoint::badFrames() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return badFrames_;
}

// The value must be packed MessagePack already; an empty one goes out as nil.
std::vector<uint8_t> ServiceEndpoint::reply(uint16_t seq, uint32_t status, std::span<const uint8_t> value) {
    UnitPacker p;
    p.map(3).key(kTagSeq).u32(seq).key(kTagStatus).u32(status).key(kTagValue).packed(value);
    const std::vector<uint8_t> body = p.take();
    return unitFrame(1, serviceId_, body);
}

// Counts from the requests recorded so far: after five of them, n = 0 strikes the very next one,
// at index 5. Only one fault is armed at a time, and a new call replaces it.
void ServiceEndpoint::faultAtRequest(uint32_t n, RequestFault fault) {
    std::lock_guard<std::mutex> hold(mutex_);
    faultArmed_ = true;
    faultStruck_ = false;
    faultIndex_ = requests_.size() + n;
    fault_ = fault;
}

// Called by feed() after the lock is released and the immediate replies are sent.
void ServiceEndpoint::setDisconnectHook(std::function<void()> hook) {
    std::lock_guard<std::mutex> hold(mutex_);
    disconnectHook_ = std::move(hook);
}

bool ServiceEndpoint::faultStruck() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return faultStruck_;
}

void ServiceEndpoint::feed(std::span<const uint8_t> bytes) {
    std::vector<std::vector<uint8_t>> out;
    // Taken once, so all frames completed by this call share one due time.
    const uint64_t arrived = platform::clock::nowNs();
    Sender sender;
    std::function<void()> disconnect;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        pending_.insert(pending_.end(), bytes.begin(), bytes.end());
        // One chunk may complete several frames or only part of one; the remainder waits in
        // pending_.
        while (pending_.size() >= kHeader) {
            const uint16_t kind = uint16_t(pending_[0] | (pending_[1] << 8));
            const uint32_t length = uint32_t(pending_[4]) | (uint32_t(pending_[5]) << 8) |
                                    (uint32_t(pending_[6]) << 16) | (uint32_t(pending_[7]) << 24);
            // The loop condition keeps this subtraction from wrapping, whereas adding the header
            // to a huge length could. With 20 bytes pending and a length of 16, 12 is less than 16
            // and the frame waits.
            if (pending_.size() - kHeader < length) {
                break;
            }
            std::vector<uint8_t> body(pending_.begin() + kHeader, pending_.begin() + kHeader + length);
            pending_.erase(pending_.begin(), pending_.begin() + kHeader + length);
            if (answerDelayMs_ == 0) {
                handleFrame(kind, body, out);
                continue;
            }
            std::vector<std::vector<uint8_t>> answers;
            handleFrame(kind, body, answers);
            // The request has still been recorded and its operation run; only the answer is thrown
            // away.
            if (answerDelayMs_ == kNeverAnswer) continue;
            const bool wasEmpty = delayed_.empty();
            // Milliseconds to nanoseconds: a delay of 5 adds 5,000,000 to the arrival time.
            for (auto& a : answers) delayed_.emplace_back(arrived + answerDelayMs_ * 1000000u, std::move(a));
            // If answers were already held, the thread is waiting for the front one, which goes
            // first anyway.
            if (wasEmpty && !answers.empty()) platform::clock::notifyAll(answerCv_);
        }
        sender = sender_;
        if (disconnectNow_) {
            // Cleared so that one fault calls the hook once.
            disconnectNow_ = false;
            disconnect = disconnectHook_;
        }
    }
    if (sender) {
        for (auto& bytesOut : out) {
            sender(std::move(bytesOut));
        }
    }
    if (disconnect) disconnect();
}

// Called with mutex_ held. Replies are appended to out for the caller to send or delay, except
// those that a mode keeps back or routes elsewhere.
void ServiceEndpoint::handleFrame(uint16_t kind, const std::vector<uint8_t>& body,
                                  std::vector<std::vector<uint8_t>>& out) {
    msgpack_unpacked unpacked;
    msgpack_unpacked_init(&unpacked);
    size_t offset = 0;
    const bool ok = kind == 1 &&
                    msgpack_unpack_next(&unpacked, reinterpret_cast<const char*>(body.data()), body.size(),
                                        &offset) == MSGPACK_UNPACK_SUCCESS &&
                    unpacked.data.type == MSGPACK_OBJECT_MAP;
    // A wrong kind, undecodable bytes or a body that is not a map is only counted. There is no
    // reply, as no sequence number could be trusted.
    if (!ok) {
        ++badFrames_;
        msgpack_unpacked_destroy(&unpacked);
        return;
    }
    UnitRequest request;
    request.service = serviceId_;
    request.sequence = uint16_t(asUInt(lookup(unpacked.data, kTagSeq)));
    request.op = uint8_t(asUInt(lookup(unpacked.data, kTagOp)));
    // The arguments are packed again into bytes of their own, because the decoded objects are
    // destroyed below. Without arguments they stay empty.
    if (const msgpack_object* args = lookup(unpacked.data, kTagArgs)) {
        msgpack_sbuffer sb;
        msgpack_sbuffer_init(&sb);
        msgpack_packer pk;
        msgpack_packer_init(&pk, &sb, msgpack_sbuffer_write);
        msgpack_pack_object(&pk, *args);
        request.args.assign(sb.data, sb.data + sb.size);
        msgpack_sbuffer_destroy(&sb);
    }
    msgpack_unpacked_destroy(&unpacked);
    requests_.push_back(request);

    // The request was recorded just above, so its index is the size less one. A struck request
    // never reaches its operation.
    if (faultArmed_ && requests_.size() - 1 == faultIndex_) {
        faultArmed_ = false;
        faultStruck_ = true;
        if (fault_ == RequestFault::Failure) {
            UnitPacker p;
            p.map(1).key(111).i32(failureCode_);
            out.push_back(reply(request.sequence, 7, p.take()));
        } else if (fault_ == RequestFault::Disconnect) {
            disconnectNow_ = true;
        }
        return;
    }

    ReplyMode mode = ReplyMode::Normal;
    if (!modes_.empty()) {
        mode = modes_.front();
        modes_.pop_front();
    }
    std::vector<uint8_t> value;
    auto op = operations_.find(request.op);
    // Reset before the handler runs, so that a refusal counts only for the request that caused it.
    refused_ = false;
    if (op != operations_.end()) {
        value = op->second(request);
    }
    // A refusal decides the reply in Normal mode only; any other queued mode takes precedence.
    if (refused_ && mode == ReplyMode::Normal) {
        refused_ = false;
        UnitPacker p;
        p.map(1).key(111).i32(refusal_);
        out.push_back(reply(request.sequence, 7, p.take()));
        return;
    }
    refused_ = false;
    switch (mode) {
    case ReplyMode::Normal:
        out.push_back(reply(request.sequence, 0, value));
        break;
    case ReplyMode::Interim:
        // Two frames with the same sequence number: status 1 with a nil value, then the final
        // status 0 with the result.
        out.push_back(reply(request.sequence, 1, {}));
        out.push_back(reply(request.sequence, 0, value));
        break;
    case ReplyMode::Failure:
        out.push_back(reply(request.sequence, 7, {}));
        break;
    case ReplyMode::FailureCode111: {
        UnitPacker p;
        p.map(1).key(111).i32(failureCode_);
        out.push_back(reply(request.sequence, 7, p.take()));
        break;
    }
    case ReplyMode::Late:
        late_.push_back(reply(request.sequence, 0, value));
        break;
    case ReplyMode::None:
        break;
    case ReplyMode::ViaNotify: {
        if (notify_ != nullptr) {
            UnitPacker p;
            // Packs the same three keys as an ordinary reply, but as the data of a notification.
            p.map(3).key(kTagSeq).u32(request.sequence).key(kTagStatus).u32(0).key(kTagValue).packed(value);
            const std::vector<uint8_t> data = p.take();
            NotifySource* source = notify_;
            const uint32_t code = notifyCode_;
            // Sent from here: the Notify port is another stream.
            source->send(code, data);
        }
        break;
    }
    case ReplyMode::Garbage: {
        // 0xc1 is a byte that MessagePack never uses, so the frame is well formed while its body
        // cannot be decoded.
        const uint8_t junk[] = {0xc1, 0xc1, 0xff, 0x00, 0x13};
        out.push_back(unitFrame(1, serviceId_, junk));
        break;
    }
    case ReplyMode::Oversized:
        // Announces 2,147,483,632 bytes and sends none of them.
        out.push_back(unitFrameHeader(1, serviceId_, 0x7FFFFFF0u));
        break;
    }
}

// Sends the replies kept by ReplyMode::Late in their original order. Without a sender they are
// discarded.
void ServiceEndpoint::releaseLate() {
    std::vector<std::vector<uint8_t>> late;
    Sender sender;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        late.swap(late_);
        sender = sender_;
    }
    if (sender) {
        for (auto& l : late) {
            sender(std::move(l));
        }
    }
}

void ServiceEndpoint::PortHandler::opened(BspPeer&) {}

void ServiceEndpoint::PortHandler::received(BspPeer& peer) {
    // Set before feeding, so that replies made during feed() have a way out, and set on each
    // receipt, so that they go to the peer that spoke last.
    endpoint_.setSender([&peer](std::vector<uint8_t> bytes) { peer.write(bytes); });
    const std::vector<uint8_t> bytes = peer.read(peer.available());
    endpoint_.feed(bytes);
}

// --- NotifySource ----------------------------------------------------------------

void NotifySource::setSender(Sender sender) {
    std::lock_guard<std::mutex> hold(mutex_);
    sender_ = std::move(sender);
}

// May be called again from inside the sender. The inner call only queues its frame, and the outer
// loop sends it afterwards, which keeps the order.
void NotifySource::send(uint32_t code, std::span<const uint8_t> data) {
    UnitPacker p;
    p.map(2).key(105).u32(code).key(106).packed(data);
    const std::vector<uint8_t> body = p.take();
    std::unique_lock<std::mutex> lock(mutex_);
    // Counts each notification, including those dropped for want of a sender.
    ++sent_;
    queued_.push_back(unitFrame(1, 4, body));
    if (sending_) {
        return;
    }
    // The sender writes to the peer, whose drain may serve an Editor request
    // that notifies again: it must run without the lock.
    sending_ = true;
    while (!queued_.empty()) {
        std::vector<uint8_t> frame = std::move(queued_.front());
        queued_.pop_front();
        // Read again for each frame, so a replaced sender takes effect with the next one. Without
        // a sender the frame is dropped.
        Sender sender = sender_;
        if (!sender) {
            continue;
        }
        lock.unlock();
        try {
            sender(std::move(frame));
        } catch (...) {
            // Frames queued behind the failed one stay queued: the next send
            // takes them, instead of finding the port busy for ever.
            lock.lock();
            sending_ = false;
            throw;
        }
        lock.lock();
    }
    sending_ = false;
}

uint32_t NotifySource::sent() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return sent_;
}

// Key 1 cycles through 0 to 9 while key 2 keeps counting: the twelfth notification carries 1 and
// 11.
void NotifySource::knobBurst(int count, uint32_t kind) {
    for (int i = 0; i < count; ++i) {
        UnitPacker p;
        p.map(2).key(121).u32(kind).key(106).map(2).key(1).u32(uint32_t(i % 10)).key(2).i32(i);
        send(30, p.take());
    }
}

void NotifySource::presetLoad(uint32_t subCode) {
    UnitPacker p;
    p.map(1).key(23).u32(subCode);
    send(23, p.take());
}

// The type appears twice, under key 121 and inside the nested map under key 106.
void NotifySource::flowChange(uint32_t code, uint32_t group, uint32_t type) {
    UnitPacker p;
    p.map(3).key(82).u32(group).key(121).u32(type).key(106).map(1).key(1).u32(type);
    send(code, p.take());
}

// A fixed sequence of five: code 42, three of code 30 numbered 0 to 2, then 46 if stored or 47 if
// not.
void NotifySource::snapshotBurst(bool stored) {
    UnitPacker p;
    p.map(1).key(1).u32(0);
    send(42, p.take());
    for (int i = 0; i < 3; ++i) {
        UnitPacker v;
        v.map(1).key(1).u32(uint32_t(i));
        send(30, v.take());
    }
    UnitPacker end;
    end.map(1).key(1).u32(stored ? 1 : 0);
    send(stored ? 46 : 47, end.take());
}

// Sends a pair: sw under code 33, then its successor under code 31, so 3 is followed by 4.
void NotifySource::footswitchMove(uint32_t sw) {
    UnitPacker a;
    a.map(1).key(1).u32(sw);
    send(33, a.take());
    UnitPacker b;
    b.map(1).key(1).u32(sw + 1);
    send(31, b.take());
}

void NotifySource::controller(uint32_t block) {
    UnitPacker p;
    p.map(1).key(1).u32(block);
    send(34, p.take());
}

void NotifySource::cursor(uint32_t position) {
    UnitPacker p;
    p.map(1).key(106).map(1).key(1).u32(position);
    send(39, p.take());
}

void NotifySource::setting(uint16_t id, int32_t value) {
    UnitPacker p;
    p.map(1).key(106).map(2).key(118).u32(id).key(119).i32(value);
    send(22, p.take());
}

// Has no data, so key 106 carries nil.
void NotifySource::refresh() {
    send(32, {});
}

void NotifySource::midiClock(bool on) {
    UnitPacker p;
    p.map(1).key(59).boolean(on);
    send(50, p.take());
}

void NotifySource::presetPlaying(int32_t setlist, int32_t preset) {
    UnitPacker p;
    p.map(1).key(106).map(2).key(107).i32(setlist).key(108).i32(preset);
    send(4, p.take());
}

// Same layout as presetPlaying(); only the code, 5 instead of 4, tells them apart.
void NotifySource::presetStored(int32_t setlist, int32_t preset) {
    UnitPacker p;
    p.map(1).key(106).map(2).key(107).i32(setlist).key(108).i32(preset);
    send(5, p.take());
}

}  // namespace simunit
