/*
 * Carries a port from opening to retirement in three layers: an observer list behind a
 * reader/writer gate, a port over a BSP connection, and a port that asks the unit for a service
 * once connected. apiMutex_ guards the open state, stateMutex_ the gate's counters, and
 * callsMutex_ the count of reads, writes and pins under way. Reads and writes hold apiMutex_ just
 * while being counted in, which lets close() reach a connection whose reader is blocked.
 * Retirement closes, announces, then waits for the count, and the connection is destroyed last.
 */
#include "devicelib/ports/JxMsgPort.h"

#include <cstring>

#include "corelib/containers/JxVariant.h"
#include "devicelib/ports/ReplyLimit.h"
#include "platform/clock/Clock.h"

namespace devicelib::ports {

using bsp::BspConnection;
using bsp::BspLocalNode;

JxMsgPort::JxMsgPort(int32_t portId, int32_t timeoutMs, int32_t heartbeatMs)
    : timeoutMs_(timeoutMs), heartbeatMs_(heartbeatMs), portId_(portId) {}

// For a BSP port retire() has already made the announcement and it is not repeated. Entering as a
// writer lets running notifications finish before the list is emptied.
JxMsgPort::~JxMsgPort() {
    announceDestroy();
    writerEnter();
    observers_.removeAll();
    writerLeave();
}

int32_t JxMsgPort::getPortId() {
    return portId_.load();
}

// Returns with stateMutex_ held and changes_ at 0, so the caller can raise its own counter before
// another change slips in. The lock is dropped for the wait because writerLeave() needs it to
// lower the count.
void JxMsgPort::waitForNoChangesLocked() {
    while (changes_ > 0) {
        stateMutex_.unlock();
        changesDone_.wait(-1);
        stateMutex_.lock();
        changesDone_.reset();
    }
}

void JxMsgPort::readerEnter() {
    stateMutex_.lock();
    waitForNoChangesLocked();
    ++notifications_;
    stateMutex_.unlock();
}

void JxMsgPort::readerLeave() {
    stateMutex_.lock();
    if (--notifications_ == 0) {
        notificationsDone_.set();
    }
    stateMutex_.unlock();
}

void JxMsgPort::writerEnter() {
    stateMutex_.lock();
    waitForNoChangesLocked();
    // Raised before waiting for notifications, so new ones stop at the gate and a steady flow of
    // them cannot hold the change off for ever. As a writer first waits for 0, changes_ never goes
    // above 1.
    ++changes_;
    // The event may still be set from readers that left while no writer was waiting. The wait then
    // returns at once, the reset clears it, and the loop sees notifications_ still at, say, 1 and
    // waits again.
    while (notifications_ > 0) {
        stateMutex_.unlock();
        notificationsDone_.wait(-1);
        stateMutex_.lock();
        notificationsDone_.reset();
    }
    stateMutex_.unlock();
}

void JxMsgPort::writerLeave() {
    stateMutex_.lock();
    if (--changes_ == 0) {
        changesDone_.set();
    }
    stateMutex_.unlock();
}

void JxMsgPort::addObserver(IDevicePortObserver* observer) {
    writerEnter();
    // Null and repeats are ignored, so an observer added twice is told once and is gone after one
    // removal.
    if (observer && observers_.indexOf(observer) < 0) {
        observers_.append(observer);
    }
    writerLeave();
}

// Once this returns, no notification from this port is still running in the observer, so its owner
// may then delete it.
void JxMsgPort::removeObserver(IDevicePortObserver* observer) {
    writerEnter();
    const int32_t at = observers_.indexOf(observer);
    if (at >= 0) {
        observers_.removeAt(uint32_t(at));
    }
    writerLeave();
}

void JxMsgPort::notifyObservers(const char* name, const JxVariant& args) {
    // The callbacks run with the gate entered but stateMutex_ free: notifications of other threads
    // may overlap, while the list cannot change under the loop.
    readerEnter();
    for (uint32_t i = 0; i < observers_.count(); ++i) {
        observers_.at(i)->portNotification(this, name, args);
    }
    readerLeave();
}

uint32_t JxMsgPort::observerCount() {
    readerEnter();
    const uint32_t n = observers_.count();
    readerLeave();
    return n;
}

void JxMsgPort::post(const char* name) {
    notifyObservers(name, JxVariant());
}

void JxMsgPort::announceDestroy() {
    if (!destroyAnnounced_) {
        // Set before posting, so that retire() and the base destructor can both come here and
        // observers hear it once.
        destroyAnnounced_ = true;
        post("WillDestroy");
    }
}

// --- BSP port ------------------------------------------------------------

JxBspMsgPort::JxBspMsgPort(int32_t portId, uint16_t localPort, uint16_t remoteAddress, int32_t timeoutMs,
                           int32_t heartbeatMs)
    : JxMsgPort(portId, timeoutMs, heartbeatMs),
      localPort_(localPort),
      remoteAddress_(remoteAddress),
      connection_(bsp::bspCreateConnection()) {}

void JxBspMsgPort::retire() {
    // Closed, the connection sends every blocked read and write back; the
    // observers (a service's reader) let go of the port while it is whole.
    close();
    announceDestroy();
    std::unique_lock<std::mutex> hold(callsMutex_);
    // Set under callsMutex_ before the wait, because leaveCall() wakes nobody without it. When the
    // destructor retires a port its owner has already retired, nothing is open, announced or
    // counted any more and it passes straight through.
    destroying_ = true;
    platform::clock::waitUntil(callsDone_, hold, platform::clock::kNever, [this] { return calls_ == 0; });
}

JxBspMsgPort::~JxBspMsgPort() {
    retire();
    apiMutex_.lock();
    if (connection_ && bsp::BspRouter::current()) {
        BspConnection::destroy(connection_);
    }
    connection_ = nullptr;
    apiMutex_.unlock();
}

bool JxBspMsgPort::isOpen() {
    apiMutex_.lock();
    const bool open = open_;
    apiMutex_.unlock();
    return open;
}

void JxBspMsgPort::abort() {
    // Set first, so an open() that has not yet reached its check is refused. Nothing in this class
    // clears it again.
    aborted_ = true;
    // Failed, the connection sends a connect or read back at once, without
    // the lock the open holds; the close then ends what the open made.
    if (connection_) BspConnection::abort(connection_);
    close();
}

int32_t JxBspMsgPort::open() {
    apiMutex_.lock();
    if (open_) {
        apiMutex_.unlock();
        return kPortAlreadyOpen;
    }
    if (aborted_) {
        apiMutex_.unlock();
        return kPortAborted;
    }
    if (!connection_) {
        apiMutex_.unlock();
        return 0;
    }
    post("WillOpen");
    BspConnection::setAutoFlush(connection_);
    BspConnection::setTimeouts(connection_, timeoutMs_, heartbeatMs_);
    // The same connection object serves later opens too, so a local port bound by an earlier one
    // is let go before binding.
    BspLocalNode::unbindPort(connection_);
    int32_t rc = BspLocalNode::bindPort(connection_, localPort_);
    if (rc >= 0) {
        rc = BspConnection::connect(connection_, remoteAddress_);
    }
    if (rc >= 0) {
        BspConnection::setTimeouts(connection_, timeoutMs_, heartbeatMs_);
        // Posted before open_ is set but with apiMutex_ held, so another thread that reacts by
        // reading waits in enterCall() until the port counts as open. A failed bind or connect
        // posts nothing after "WillOpen".
        post("DidOpen");
        open_ = true;
        // Any value from 0 up counts as success above, but JxCorvaneMsgPort::open() takes
        // everything except 0 for a failure.
        rc = 0;
    }
    apiMutex_.unlock();
    return rc;
}

int32_t JxBspMsgPort::close() {
    apiMutex_.lock();
    if (!open_ || closing_) {
        apiMutex_.unlock();
        return 0;
    }
    // Keeps a second close out while the lock is free for the post. open_ stays true meanwhile, so
    // reads and writes still get through during "WillClose".
    closing_ = true;
    apiMutex_.unlock();
    post("WillClose");
    apiMutex_.lock();
    BspConnection::close(connection_);
    open_ = false;
    closing_ = false;
    apiMutex_.unlock();
    post("DidClose");
    return 0;
}

bool JxBspMsgPort::enterCall() {
    apiMutex_.lock();
    const bool open = connection_ != nullptr && open_;
    if (open) {
        // Counted before apiMutex_ is let go, so no close can come between the check and the
        // count. A true result has to be paired with leaveCall().
        std::lock_guard<std::mutex> hold(callsMutex_);
        ++calls_;
    }
    apiMutex_.unlock();
    return open;
}

void JxBspMsgPort::pin() {
    // Counted as a call, so a retire waits for it like for a read.
    std::lock_guard<std::mutex> hold(callsMutex_);
    ++calls_;
}

void JxBspMsgPort::leaveCall() {
    std::lock_guard<std::mutex> hold(callsMutex_);
    if (--calls_ == 0 && destroying_) {
        // Notified with callsMutex_ held: the retiring thread may delete the port once it wakes,
        // and it cannot go on before this lock is released.
        platform::clock::notifyAll(callsDone_);
    }
}

int32_t JxBspMsgPort::read(void* buffer, int32_t count) {
    if (!enterCall()) {
        return kPortNotOpen;
    }
    const int32_t rc = BspConnection::read(connection_, buffer, count);
    leaveCall();
    return rc;
}

int32_t JxBspMsgPort::readExact(void* buffer, int32_t count) {
    // One read, no loop: 5 bytes where 8 were asked give kPortShortRead, while a negative code
    // passes unchanged.
    const int32_t rc = read(buffer, count);
    return rc >= 0 && rc != count ? kPortShortRead : rc;
}

int32_t JxBspMsgPort::write(const void* buffer, int32_t count) {
    if (!enterCall()) {
        return kPortNotOpen;
    }
    const int32_t rc = BspConnection::write(connection_, buffer, count);
    leaveCall();
    return rc;
}

// --- Corvane port ----------------------------------------------------------

namespace {

// What a port mode is called in the request to the unit. kind 0 marks the mode that gets no reply,
// so requestPortMode() returns without reading.
struct ModeFrame {
    uint16_t kind;
    uint16_t service;
};

// Index: port mode 1..5.
constexpr ModeFrame kModeFrames[6] = {{0, 0}, {0, 3}, {1, 6}, {1, 2}, {1, 5}, {1, 4}};

}  // namespace

JxCorvaneMsgPort::JxCorvaneMsgPort(int32_t portMode, uint16_t localPort, uint16_t remoteAddress,
                                   int32_t timeoutMs, int32_t heartbeatMs)
    : JxBspMsgPort(portMode, localPort, remoteAddress, timeoutMs, heartbeatMs) {}

int32_t JxCorvaneMsgPort::open() {
    const int32_t rc = JxBspMsgPort::open();
    if (rc == kPortAlreadyOpen || rc == kPortAborted) {
        return rc;
    }
    // An abort while connecting or asking shows as whatever it cut short.
    if (rc != 0) {
        return aborted_ ? kPortAborted : kPortConnectFailed;
    }
    if (!isOpen()) {
        return aborted_ ? kPortAborted : 0;  // no connection: nothing to ask for
    }
    // The port id is the construction mode at first, but a granted change replaces it, so a port
    // opened again asks for the mode it last had.
    const int32_t mode = changePortMode(getPortId());
    return mode != 0 && aborted_ ? kPortAborted : mode;
}

int32_t JxCorvaneMsgPort::changePortMode(int32_t mode) {
    JxVariant args;
    args.makeDictionary();
    args["oldMode"] = JxVariant(int32_t(getPortId()));
    args["newMode"] = JxVariant(mode);
    notifyObservers("WillChangePortMode", args);
    if (mode < 1 || mode > 5) {
        return kPortModeRefused;
    }
    const int32_t current = getPortId();
    // Modes 1, 3 and 4 may change into one another; 2 and 5 can just be asked for again. From 3,
    // mode 4 is allowed and mode 2 refused; from 2, nothing but 2 is.
    const bool sharedFamily = current == 1 || current == 3 || current == 4;
    bool allowed = false;
    switch (mode) {
    case 2: allowed = current == 2; break;
    case 5: allowed = current == 5; break;
    default: allowed = sharedFamily; break;
    }
    if (!allowed) {
        return kPortModeRefused;
    }
    const int32_t rc = requestPortMode(mode);
    if (rc == 0) {
        portId_ = mode;
        notifyObservers("DidChangePortMode", args);
    }
    return rc;
}

int32_t JxCorvaneMsgPort::requestPortMode(int32_t mode) {
    if (mode < 1 || mode > 5) {
        return kPortModeRefused;
    }
    const ModeFrame f = kModeFrames[mode];
    // Two bytes of kind, two of service, four of payload length (1), then the service again as the
    // payload. Mode 4 sends kind 1, service 5, length 1 and a last byte of 5.
    uint8_t request[9];
    bsp::bspStore16(request, f.kind);
    bsp::bspStore16(request + 2, f.service);
    bsp::bspStore32(request + 4, 1);
    request[8] = uint8_t(f.service);
    if (write(request, sizeof request) != int32_t(sizeof request)) {
        return kPortModeShortRequest;
    }
    if (f.kind == 0) {
        // The updater answers nothing; give it a moment to switch.
        platform::clock::sleepMs(50);
        return 0;
    }
    // Clears the previous reply, so a short or failed one does not leave old bytes in
    // replyBuffer().
    std::memset(reply_, 0, sizeof reply_);
    ReplyLimit limit(this);
    if (!limit.started()) {
        close();
        return kPortModeNoReply;
    }
    const int32_t got = read(reply_, 8);
    if (got != 8) {
        // Asked before looking at got: when the limit closes the port the read fails as well, and
        // the cause to report is the silence, not the read's error.
        if (limit.stop()) {
            return kPortModeNoReply;
        }
        // A failed read (the unit gone, the port closed) is no reply at all.
        return got < 0 ? got : kPortModeShortReply;
    }
    const uint32_t length = bsp::bspLoad32(reply_ + 4);
    if (length == 0) {
        return kPortModeEmptyReply;
    }
    // Longer would not fit behind the header.
    if (length > kMaxReplyPayload) {
        // A length of 4088 still fits, as 8 + 4088 fills the 4096-byte buffer; 4089 is refused
        // before any payload is read.
        return kPortModeReplyTooLarge;
    }
    read(reply_ + 8, int32_t(length));
    return limit.stop() ? kPortModeNoReply : 0;
}

}  // namespace devicelib::ports
