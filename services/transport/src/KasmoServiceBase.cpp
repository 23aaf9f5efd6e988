/*
 * Runs one service connection over a device port: it opens the port, starts a reader thread that
 * cuts the byte stream into frames for handleMessage, performs the handshake and takes it all down
 * again. serviceMutex_ covers open, close and held requests. readerPortMutex_ tracks whether the
 * reader is using the port, so a port being destroyed can wait for it, and engineLock_ guards the
 * engine pointer. The reader takes serviceMutex_ itself when it fails or winds down, so it must be
 * joined with that mutex released.
 */
#include "services/KasmoServiceBase.h"

#include <utility>

#include <mutex>
#include <new>
#include <thread>

#include "corelib/threads/JxThreadPool.h"
#include "edlib/notifications/JxEdLibNotificationCenter.h"
#include "platform/clock/Clock.h"
#include "platform/timers/Timers.h"

namespace {

using Locked = std::lock_guard<JxMutex>;

// Milliseconds open waits for the reader to report in before going on without it.
constexpr int32_t kReaderStartWaitMs = 1000;
constexpr uint32_t kAbortGraceMs = 500;

}  // namespace

namespace {
// Port notifications the calling thread is inside (a close from within one must not wait for itself).
thread_local int tNotifyDepth = 0;
}  // namespace

KasmoServiceBase::KasmoServiceBase(JxEdLibNotificationCenter* owner, devicelib::ports::IDevicePort* port,
                                   uint32_t deviceId, uint32_t deviceVersion, uint32_t extraValue)
    : owner_(owner), port_(port), deviceId_(deviceId), deviceVersion_(deviceVersion), extraValue_(extraValue) {
    name_.assign("Undefined");
    // Brings the port's "WillClose" and "WillDestroy" to portNotification until finalClose removes
    // the observer.
    if (port != nullptr) {
        port->addObserver(this);
    }
}

KasmoServiceBase::~KasmoServiceBase() {
    finalClose();
}

// Can run twice, from a derived destructor and then the base one; the second pass finds port_
// null. The port is unpinned only after its last use here.
void KasmoServiceBase::finalClose() {
    // Pinned under serviceMutex, where "WillDestroy" drops port_: a port
    // retired meanwhile waits until this close is done with it.
    devicelib::ports::IDevicePort* p = nullptr;
    {
        Locked hold(serviceMutex_);
        p = port_.load();
        if (p != nullptr) {
            p->pin();
        }
    }
    if (p != nullptr) {
        p->removeObserver(this);
    }
    // The qualified name keeps an override in a derived class from running during destruction.
    KasmoServiceBase::close();
    stopReader();
    setEngine(nullptr);
    port_ = nullptr;
    if (p != nullptr) {
        p->unpin();
    }
    // A port going away may have cleared port_ and still be telling this
    // object so: the object must outlive that call.
    if (tNotifyDepth == 0) {
        std::unique_lock<std::mutex> hold(readerPortMutex_);
        platform::clock::waitUntil(readerOffPort_, hold, platform::clock::kNever, [this] { return notifying_ == 0; });
    }
}

void KasmoServiceBase::post(const char* name, const JxVariant& payload) {
    if (owner_ != nullptr) {
        owner_->postNotification(JxString(name), this, payload);
    }
}

// Returns 0 after a good handshake, kRefused if already open, without a port or without a reader
// thread, and otherwise the code of the step that failed. serviceMutex_ is held through the
// handshake, so a close on another thread waits for it.
int32_t KasmoServiceBase::open() {
    int32_t result = 0;
    bool handshakeRan = false;
    serviceMutex_.lock();
    devicelib::ports::IDevicePort* port = port_.load();
    if (opened_ || port == nullptr) {
        result = kRefused;
    } else if (engineRef() != nullptr && readerRunning_) {
        // A failed handshake left the reader and the engine running: only the
        // handshake is tried again, never a second engine or reader.
        result = 0;
    } else {
        if (engineRef() != nullptr || readerThreadId_ != 0) {
            // The reader ended on its own (port lost): clear what it left.
            serviceMutex_.unlock();
            // The mutex is released for this join: the reader may be waiting for it in
            // abortEngineTransfers or waitUntilIdle.
            stopReader();
            serviceMutex_.lock();
            setEngine(nullptr);
        }
        result = port->open();
        // A positive value from the port also counts as success and is replaced by the transport's
        // result, since the steps below need exactly 0.
        if (result >= 0) {
            result = createTransport();
        }
        if (result == 0) {
            // Reset before the thread exists, or its report could be wiped out.
            readerStarted_.reset();
            uint32_t id = 0;
            // Counted before the thread starts, so time cannot move before it first parks.
            readerSimulated_ = simulatedReader_ && platform::clock::mode() != platform::clock::Mode::Real;
            if (readerSimulated_) {
                platform::clock::expectSimulationThread();
            }
            if (!JxThreadPool::instance()->startThread(&KasmoServiceBase::readerThreadEntry, this, &id)) {
                // The thread announced to the clock will not come, so the announcement is
                // withdrawn.
                if (readerSimulated_) {
                    platform::clock::cancelExpectedSimulationThread();
                }
                result = kRefused;
            } else {
                readerThreadId_ = id;
                if (timeCriticalReader_ && platform::timers::timeCriticalAllowed()) {
                    // Refused, the reader runs on at the level it has.
                    JxThreadPool::instance()->raiseTimeCritical(id);
                }
                // The open goes on whether or not the reader reported in.
                readerStarted_.wait(kReaderStartWaitMs);
            }
        }
    }
    if (result == 0) {
        // The reader has been started by now, so answers to the handshake can be read.
        result = handshake();
        handshakeRan = true;
        const JxVariant payload(result);
        if (devicelib::ports::IDevicePort* p = port_.load()) {
            if (result == 0) {
                handshaken_ = true;
                p->notifyObservers("HandshakeSucceeded", payload);
            } else {
                p->notifyObservers("HandshakeFailed", payload);
            }
        }
        if (result == 0) {
            opened_ = true;
        }
    }
    if (result != kRefused || handshakeRan) {
        portOpen_ = true;
        closeRequested_ = false;
    }
    serviceMutex_.unlock();
    // Posted after the unlock, so a receiver that calls back does not find the mutex held by this
    // open. Without a handshake nothing is posted.
    if (handshakeRan) {
        post(kServiceHandshakeComplete, JxVariant(result));
    }
    return result;
}

// Returns 0 if the service was open or handshaken, else kRefused, though that path still clears
// what a failed handshake left. opened_ alone is enough for the full close, as the reader clears
// handshaken_ when it loses the port.
int32_t KasmoServiceBase::close() {
    serviceMutex_.lock();
    devicelib::ports::IDevicePort* port = port_.load();
    if (!handshaken_ && !opened_) {
        if (port != nullptr && portOpen_ && (readerRunning_ || engineRef() != nullptr)) {
            closeRequested_ = true;
            port->close();
        }
        serviceMutex_.unlock();
        // Unlike a full close the result stays -1, but the engine goes too:
        // a failed handshake must not leak it.
        shutdownTransport();
        return kRefused;
    }
    if (opened_ && port != nullptr && portOpen_) {
        // Set before the close, so the reader takes the end of the stream as wanted and does not
        // post kServiceClosing.
        closeRequested_ = true;
        port->close();
    }
    opened_ = false;
    handshaken_ = false;
    serviceMutex_.unlock();
    shutdownTransport();
    return 0;
}

int32_t KasmoServiceBase::reset() {
    deviceVersion_ = 0;
    return 0;
}

// opened_ stays true after a lost connection until close, so it does not prove by itself that
// requests can go out.
bool KasmoServiceBase::isHandshaken() const {
    return opened_ && handshaken_ && engineRef() != nullptr;
}

// Keeps serviceMutex_ until release, so no open or close on another thread cuts in. The reader can
// still clear handshaken_ meanwhile and abort the request through the engine.
KasmoServiceBase::RequestHold::RequestHold(KasmoServiceBase& service) : service_(service) {
    service_.serviceMutex_.lock();
    ready_ = service_.isHandshaken();
}

// A second call does nothing, so the mutex is unlocked once.
void KasmoServiceBase::RequestHold::release() {
    if (held_) {
        held_ = false;
        service_.serviceMutex_.unlock();
    }
}

// Polls every 100 ms with serviceMutex_ held, which keeps out new RequestHolds while busy tokens
// drain.
int32_t KasmoServiceBase::waitUntilIdle() {
    Locked hold(serviceMutex_);
    const std::shared_ptr<CorvaneXferEngine> engine = engineRef();
    if (opened_ && handshaken_ && engine != nullptr && engine->started()) {
        while (engine->busyTokenCount() != 0) {
            platform::clock::sleepMs(100);
        }
    }
    return 0;
}

int32_t KasmoServiceBase::createTransport() {
    devicelib::ports::IDevicePort* port = port_.load();
    if (port == nullptr) {
        setEngine(nullptr);
        return 0;
    }
    std::shared_ptr<CorvaneXferEngine> engine;
    try {
        engine = std::make_shared<CorvaneXferEngine>();
    } catch (const std::bad_alloc&) {
        return -1;
    }
    // Stored before it starts. If start fails the engine stays in place, and the next open finds
    // it without a running reader and clears it.
    setEngine(engine);
    return engine->start(port);
}

void KasmoServiceBase::setEngine(std::shared_ptr<CorvaneXferEngine> engine) {
    std::shared_ptr<CorvaneXferEngine> old;
    {
        std::lock_guard<std::mutex> hold(engineLock_);
        old = std::exchange(engine_, std::move(engine));
    }
    // The old engine goes with its last holder, outside the lock.
}

void KasmoServiceBase::stopReader() {
    // The exchange gives the id to one caller, so two threads stopping at once join it only once.
    const uint32_t id = readerThreadId_.exchange(0);
    if (id != 0) {
        JxThreadPool::instance()->requestCancel(id);
        JxThreadPool::instance()->joinThread(id, -1);
        readerRunning_ = false;
    }
}

// The first abort runs without the mutex, because a sender keeps serviceMutex_ while it waits;
// locking first would block until its reply timed out. The second catches a request that started
// before the lock was won. Callers clear handshaken_ beforehand, so later holds are not ready.
void KasmoServiceBase::abortEngineTransfers() {
    if (const std::shared_ptr<CorvaneXferEngine> engine = engineRef()) engine->abortAll();
    Locked hold(serviceMutex_);
    if (const std::shared_ptr<CorvaneXferEngine> engine = engineRef()) engine->abortAll();
}

int32_t KasmoServiceBase::shutdownTransport() {
    stopReader();
    if (const std::shared_ptr<CorvaneXferEngine> engine = engineRef()) {
        engine->abortAll();
        // Give woken senders a moment to hand their tokens back; in practice
        // none is left, since they hold serviceMutex while they wait.
        const uint64_t until = platform::clock::nowMs() + kAbortGraceMs;
        // The started() test spares an engine whose start failed the full 500 ms, as its tokens
        // may not all be there.
        while (engine->freeTokenCount() < CorvaneXferEngine::kTokenCount && engine->started() &&
               platform::clock::nowMs() < until) {
            platform::clock::sleepMs(1);
        }
        setEngine(nullptr);
    }
    return 0;
}

int32_t KasmoServiceBase::readerThreadEntry(void* service) {
    auto* self = static_cast<KasmoServiceBase*>(service);
    if (self->readerSimulated_) {
        platform::clock::SimulationThread simulated(true);
        self->readerLoop();
    } else {
        self->readerLoop();
    }
    return 0;
}

// port_ is read and the reader marked under one lock. "WillDestroy" clears port_ before taking
// that lock, so either this returns null or that side sees the mark and waits. Each non-null
// result needs one giveReaderPort.
devicelib::ports::IDevicePort* KasmoServiceBase::takeReaderPort() {
    std::lock_guard<std::mutex> hold(readerPortMutex_);
    devicelib::ports::IDevicePort* port = port_.load();
    if (port != nullptr) {
        readerOnPort_ = std::this_thread::get_id();
    }
    return port;
}

void KasmoServiceBase::giveReaderPort() {
    std::lock_guard<std::mutex> hold(readerPortMutex_);
    readerOnPort_ = std::thread::id();
    // Only a waiting "WillDestroy" depends on the mark; finalClose waits on the same condition,
    // but for notifying_.
    if (portGoing_ > 0) {
        platform::clock::notifyAll(readerOffPort_);
    }
}

// A negative return ends the reader, anything else goes on to the next frame. The port is given
// back before handleMessage, so a slow handler does not hold up a port being destroyed.
int32_t KasmoServiceBase::readFrame() {
    devicelib::ports::IDevicePort* port = takeReaderPort();
    if (port == nullptr) {
        return kPortClosed;
    }
    const int32_t rc = readFrameFrom(port);
    giveReaderPort();
    if (rc != kFrameRead) {
        return rc;
    }
    // A frame of another kind is skipped whole, so the stream stays in step.
    if (received_.kind != 0 && received_.kind != 1) {
        return 0;
    }
    // frameBuffer_ is reused by the next frame, so the body pointer is good only during this call.
    return handleMessage(received_, received_.length > 0 ? frameBuffer_.data() : nullptr);
}

int32_t KasmoServiceBase::readFrameFrom(devicelib::ports::IDevicePort* port) {
    uint8_t headerBytes[kServiceFrameHeaderSize];
    int32_t rc = port->readExact(headerBytes, int32_t(kServiceFrameHeaderSize));
    if (rc < 0) {
        return rc;
    }
    if (rc != int32_t(kServiceFrameHeaderSize)) {
        // No bytes at all means the stream ended between frames; 1 to 7 bytes is a broken header.
        return rc == 0 ? kPortClosed : kShortHeader;
    }
    const ServiceFrameHeader header = decodeServiceFrameHeader(headerBytes);
    received_ = header;
    // Bounded before anything is allocated: a corrupt length ends the reader.
    if (header.length > kServiceFrameMaxLength) {
        return kFrameTooLong;
    }
    if (header.length > frameCapacity_) {
        // Rounds up past the length: 1500 gives 2048, and so does exactly 1024. The buffer is
        // kept, so smaller frames allocate nothing.
        frameCapacity_ = (header.length / 1024 + 1) * 1024;
        try {
            frameBuffer_.clear();
            frameBuffer_.shrink_to_fit();
            frameBuffer_.resize(frameCapacity_);
        } catch (const std::bad_alloc&) {
            // The buffer is empty after the failed resize. An old capacity would let a later frame
            // be written past its end.
            frameCapacity_ = 0;
            return kFrameTooLong;
        }
    }
    if (header.length > 0) {
        rc = port->readExact(frameBuffer_.data(), int32_t(header.length));
        if (rc < 0) {
            return rc;
        }
        if (rc != int32_t(header.length)) {
            return kPortClosed;
        }
    }
    return kFrameRead;
}

void KasmoServiceBase::readerLoop() {
    // Set before the event, so open's wait ends with the reader marked as running.
    readerRunning_ = true;
    readerStarted_.set();
    int32_t last = 0;
    for (;;) {
        if (JxThreadPool::instance()->isCancelRequested(readerThreadId_)) {
            break;
        }
        last = readFrame();
        if (last >= 0) {
            continue;
        }
        // Cleared before the abort, so no new request counts as ready once the waiting ones are
        // woken.
        handshaken_ = false;
        abortEngineTransfers();
        portOpen_ = false;
        if (last == kPortClosed) {
            if (!closeRequested_) {
                post(kServiceClosing, JxVariant());
            }
            handshaken_ = false;
            readerRunning_ = false;
            return;
        }
        const JxVariant payload(last);
        // The port stays marked as in use through the notification, so it is not destroyed in the
        // middle of it.
        if (devicelib::ports::IDevicePort* p = takeReaderPort()) {
            p->notifyObservers("ConnectionFailed", payload);
            giveReaderPort();
        }
        post(kServiceAborting, payload);
        break;
    }
    // Failures are negative, so 0 means the loop was cancelled, either before the first frame or
    // after one that returned 0.
    if (last == 0) {
        waitUntilIdle();
    }
    handshaken_ = false;
    readerRunning_ = false;
}

// Counted in notifying_ so that finalClose on another thread waits for this call, and in
// tNotifyDepth so that a finalClose made from inside it does not.
void KasmoServiceBase::portNotification(devicelib::ports::IDevicePort* port, const char* name, const JxVariant&) {
    {
        std::lock_guard<std::mutex> hold(readerPortMutex_);
        ++notifying_;
    }
    ++tNotifyDepth;
    // Undoes both counts on every way out. It runs after the locks in the inner blocks are gone,
    // as it takes readerPortMutex_ again.
    struct Leave {
        KasmoServiceBase* self;
        ~Leave() {
            --tNotifyDepth;
            std::lock_guard<std::mutex> hold(self->readerPortMutex_);
            if (--self->notifying_ == 0) platform::clock::notifyAll(self->readerOffPort_);
        }
    } leave{this};
    const JxString n(name);
    if (n == JxString("WillClose")) {
        handshaken_ = false;
        abortEngineTransfers();
    } else if (n == JxString("WillDestroy")) {
        {
            Locked hold(serviceMutex_);
            // A notice about another port leaves this service's engine and port_ alone.
            if (port == port_.load()) {
                if (const std::shared_ptr<CorvaneXferEngine> engine = engineRef()) {
                    engine->stop();
                }
                port_ = nullptr;
            }
        }
        // The port has ended its reads; once the reader is off it, it never
        // takes it again, and the port's memory may go.
        const std::thread::id self = std::this_thread::get_id();
        std::unique_lock<std::mutex> hold(readerPortMutex_);
        ++portGoing_;
        platform::clock::waitUntil(readerOffPort_, hold, platform::clock::kNever, [&] {
            // The second case is the reader raising this notification from its own port call,
            // where waiting for itself would never end.
            return readerOnPort_ == std::thread::id() || readerOnPort_ == self;
        });
        --portGoing_;
    }
}
