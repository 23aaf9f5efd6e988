/*
 * Runs firmware updates on a worker thread, one engine speaking USB DFU control requests and the
 * other driving a JxUUE session over a BSP connection. run() checks the image file against the
 * device, cuts one record's byte range out of the payload and sends that, then reports the outcome
 * to the listener or callback. The worker and the port's "WillDestroy" notice share port_, which
 * portMutex_ guards. A watched port is pinned while the worker uses it, and the worker leaves it
 * before its last report.
 */
#include "devicelib/updater/UpdateEngines.h"

#include <cstring>

#include "corelib/threads/JxThreadPool.h"
#include "devicelib/updater/ImageArchive.h"
#include "devicelib/updater/UpdateSession.h"
#include "platform/clock/Clock.h"

using namespace devicelib::control;

namespace {
enum : uint8_t { kDfuDnload = 1, kDfuGetStatus = 3, kDfuClrStatus = 4 };
enum : uint8_t { kDfuIdle = 2, kDfuDnBusy = 4, kDfuDnloadIdle = 5 };

// Bytes 1 to 3 of the DFU status reply hold the wait in milliseconds, lowest byte first: 0x10,
// 0x27, 0x00 gives 0x2710, or 10000 ms.
uint32_t pollTimeout(const uint8_t status[6]) { return status[1] | status[2] << 8 | status[3] << 16; }

// A data-information range must lie inside the payload.
bool inside(const DataInfo& r, size_t payload) {
    // The offset is tested first so that the subtraction cannot wrap, and adding offset and
    // length, which could overflow, is avoided. With a 7-byte payload, offset 3 and length 4 pass,
    // as does offset 7 with length 0.
    return r.offset <= payload && r.length <= payload - r.offset;
}
}  // namespace

// ---- generic ----

void JxGenericUpdateEngine::reportProgress(float fraction) {
    if (!listener_) return;
    // A negative lastProgress_ means nothing was reported yet, so the first value goes out
    // whatever it is. After that, steps of 0.001 or less are dropped to spare the listener a call
    // for each small block.
    if (lastProgress_ < 0 || fraction > lastProgress_ + 0.001f) {
        lastProgress_ = fraction;
        listener_->progress(fraction);
    }
}

void JxGenericUpdateEngine::suspend(int32_t reason) {
    // Reset comes before the listener hears of the pause: a resume() made from inside state() then
    // sets the event after the reset, and the wait below sees it.
    suspendEvent_.reset();
    if (listener_) listener_->state(4, reason);
    suspendEvent_.wait(-1);
}

void JxGenericUpdateEngine::resume() { suspendEvent_.set(); }

// ---- DFU ----

void JxDfuUpdateEngine::setDfuAttributes(uint8_t attributes, uint16_t transferSize, uint16_t detachTimeout) {
    // These are the attribute bits of the DFU functional descriptor. A value of 0x0B, for example,
    // means download, upload and self-detach, but no tolerance of manifestation.
    canDownload_ = attributes & 0x01;
    canUpload_ = attributes & 0x02;
    manifestationTolerant_ = attributes & 0x04;
    willDetach_ = attributes & 0x08;
    transferSize_ = transferSize;
    detachTimeout_ = detachTimeout;
}

JxDfuUpdateEngine::~JxDfuUpdateEngine() { leavePort(); }

int32_t JxDfuUpdateEngine::start(JxUsbControlEndpointMsgPort* port, const void* data, uint32_t size) {
    if (!port || !data || !size) return kEngineStartMissing;
    {
        // port_ must be set before the observer is added, so that a destroy notice arriving at
        // once finds the pointer it has to clear.
        std::lock_guard<std::mutex> hold(portMutex_);
        port_ = port;
    }
    watchesPort_ = true;
    port->addObserver(this);
    setImage(data, size);
    auto entry = [](void* self) -> int32_t { return static_cast<JxDfuUpdateEngine*>(self)->run(); };
    if (JxThreadPool::instance()->startThread(entry, this, &threadId_)) return 0;
    // No worker exists to detach from the port, so it is done here. When the thread does start, 0
    // says just that; the update's own result comes from run().
    leavePort();
    return kEngineNoPort;
}

void JxDfuUpdateEngine::portNotification(devicelib::ports::IDevicePort* port, const char* name, const JxVariant&) {
    if (std::strcmp(name, "WillDestroy") != 0) return;
    std::lock_guard<std::mutex> hold(portMutex_);
    // Clearing the pointer is what tells the worker that the port is gone; its next withPort()
    // then returns kEngineControlPortMissing.
    if (port == port_) port_ = nullptr;
}

template <typename Use>
int32_t JxDfuUpdateEngine::withPort(Use use) {
    // Without a watch there is no destroy notice to race with, so the pointer is used without lock
    // or pin.
    if (!watchesPort_) return port_ ? use(*port_) : int32_t(kEngineControlPortMissing);
    JxUsbControlEndpointMsgPort* port;
    {
        std::lock_guard<std::mutex> hold(portMutex_);
        port = port_;
        if (!port) return kEngineControlPortMissing;
        // The pin is taken under the lock that portNotification() needs, so port_ cannot be
        // cleared between the test and the pin. The lock is released before the transfer, so a
        // slow request does not hold up the notice.
        port->pin();
    }
    const int32_t rc = use(*port);
    port->unpin();
    return rc;
}

void JxDfuUpdateEngine::leavePort() {
    // Makes a repeated call harmless: run() normally leaves the port, and the destructor calls
    // this again.
    if (!watchesPort_) return;
    JxUsbControlEndpointMsgPort* port;
    {
        std::lock_guard<std::mutex> hold(portMutex_);
        port = port_;
        port_ = nullptr;
        // Pinned, the port stays whole while the observer goes.
        if (port) port->pin();
    }
    if (port) {
        port->removeObserver(this);
        port->unpin();
    }
    watchesPort_ = false;
}

int32_t JxDfuUpdateEngine::join() { return JxThreadPool::instance()->joinThread(threadId_, -1); }

int32_t JxDfuUpdateEngine::run() {
    // Forgets the progress of an earlier run, so that the 0 reported next gets through.
    lastProgress_ = -1;
    reportProgress(0);
    if (listener_) listener_->state(1, 0);
    int32_t result;
    bool havePort;
    {
        std::lock_guard<std::mutex> hold(portMutex_);
        havePort = port_ != nullptr;
    }
    try {
        if (!havePort) {
            result = kEngineNoPort;
        } else {
            FirmwareHeader header;
            JxArray<DataInfo> records;
            std::vector<uint8_t> payload;
            // The checks go from header to records to payload, so a file for another device is
            // refused before its payload is read. Exactly two records are required and the second
            // one is sent: with ranges (0, 3) and (3, 4) over 7 bytes, download() gets bytes 3 to
            // 6.
            if (readFirmwareHeader(data_, size_, header) || !sameDevice(header.deviceId)) result = kEngineWrongImage;
            else if (readFirmwareDataInfo(data_, size_, records) || records.count() != 2) result = kEngineWrongImage;
            else if (readPayload(data_, size_, header, payload) || payload.empty()) result = kEngineWrongImage;
            else if (!inside(records.at(1), payload.size())) result = kEngineWrongImage;
            else result = download(payload.data() + records.at(1).offset, records.at(1).length);
        }
    } catch (int32_t code) {
        result = code;
    } catch (...) {
        result = kEngineNoPort;
    }
    // Before the last report: its listener may retire the port and delete it.
    leavePort();
    // State 5 stands for a negative result and state 6 for the rest.
    if (listener_) listener_->state(result < 0 ? 5 : 6, 0);
    return result;
}

int32_t JxDfuUpdateEngine::getStatus(uint8_t status[6]) {
    const int32_t rc = withPort([&](JxUsbControlEndpointMsgPort& port) {
        return port.controlTransfer(kDfuGetStatus, kRequestClass, kDirectionIn, kRecipientInterface, 0, interface_,
                                    status, 6);
    });
    // A missing port keeps its own code; other transfer failures are folded into
    // kEngineDfuStatusFailed.
    if (rc == kEngineControlPortMissing) return rc;
    return rc ? kEngineDfuStatusFailed : 0;
}

int32_t JxDfuUpdateEngine::sendBlock(uint16_t block, const uint8_t* data, uint32_t n) {
    return withPort([&](JxUsbControlEndpointMsgPort& port) {
        // With n of 0 the request has no data stage, which in DFU tells the device that the
        // download is complete.
        return port.controlTransfer(kDfuDnload, kRequestClass, n ? kDirectionOut : kDirectionNoData,
                                    kRecipientInterface, block, interface_, const_cast<uint8_t*>(data), n);
    });
}

int32_t JxDfuUpdateEngine::clearStatus() {
    return withPort([&](JxUsbControlEndpointMsgPort& port) {
        return port.controlTransfer(kDfuClrStatus, kRequestClass, kDirectionNoData, kRecipientInterface, 0,
                                    interface_, nullptr, 0);
    });
}

// Every block, each followed by status polls until the unit is idle again.
// A failed DNLOAD is thrown: download returns it without clearing the status.
int32_t JxDfuUpdateEngine::downloadBlocks(const uint8_t* data, uint32_t size, uint16_t& block) {
    uint32_t sent = 0;
    while (sent < size) {
        // The last block may be short: 2500 bytes at a transfer size of 1024 go out as 1024, 1024
        // and 452 in blocks 0, 1 and 2. The block number is the caller's variable, so the closing
        // empty block carries 3.
        const uint32_t n = std::min<uint32_t>(size - sent, transferSize_);
        const int32_t rc = sendBlock(block, data + sent, n);
        ++block;
        if (rc) throw rc;   // returned at once, without clearing the status
        uint8_t status[6] = {};
        uint32_t polls = 0;
        do {
            // The count starts afresh for each block and keeps a device that stays busy from
            // holding the worker for good.
            if (++polls > kMaxStatusPolls) return kEngineDfuBadState;
            const int32_t s = getStatus(status);
            if (s) return s;
            // The device names the time it needs before the next request, so the wait comes before
            // the loop polls again.
            if (const uint32_t ms = pollTimeout(status)) platform::clock::sleepMs(ms);
        } while (status[4] == kDfuDnBusy);
        // Both must hold: the state shows the device ready for another block, and a status byte of
        // 0 means it met no error.
        if (status[4] != kDfuDnloadIdle || status[0] != 0) return kEngineDfuBadState;
        reportProgress(float(sent) / float(size));
        sent += n;
    }
    return 0;
}

int32_t JxDfuUpdateEngine::download(const uint8_t* data, uint32_t size) {
    if (!canDownload_) return kEngineNotSupported;
    // A transfer size of 0 would make each block empty, and the loop in downloadBlocks() would not
    // advance.
    if (transferSize_ == 0) return kEngineNotSupported;
    reportProgress(0);
    uint16_t block = 0;
    int32_t result;
    try {
        result = downloadBlocks(data, size, block);
    } catch (int32_t code) {
        return code;
    }
    if (!result) result = sendBlock(block, nullptr, 0);
    if (!result) {
        uint8_t status[6] = {};
        // A tolerant device still answers during manifestation, so it is polled until idle and
        // then reset. If polling fails, lenientManifestation_ decides whether that counts as
        // success; the reset is skipped either way.
        if (manifestationTolerant_) {
            int32_t s = getStatus(status);
            uint32_t polls = 0;
            while (!s && status[4] != kDfuIdle) {
                if (++polls > kMaxStatusPolls) {
                    s = kEngineDfuBadState;
                    break;
                }
                platform::clock::sleepMs(pollTimeout(status));
                s = getStatus(status);
            }
            if (s) {
                result = lenientManifestation_ ? 0 : s;
            } else {
                withPort([](JxUsbControlEndpointMsgPort& port) { return port.resetDevice(); });
            }
        } else {
            // This device may stop answering once it manifests, so the outcome of the request is
            // ignored. It gets a reset unless it detaches by itself.
            getStatus(status);
            if (!willDetach_) withPort([](JxUsbControlEndpointMsgPort& port) { return port.resetDevice(); });
        }
    }
    reportProgress(100.0f);
    // Brings the device out of its error state; the first error remains the result.
    if (result) clearStatus();
    return result;
}

// ---- BSP ----

namespace {
// Session progress as one fraction over all images of the run.
class TonePlayProgressGlue : public JxUUE::IProgress {
public:
    explicit TonePlayProgressGlue(JxBspUpdateEngine& engine) : engine_(engine) {}
    void progress(uint32_t done, uint32_t total, bool reset) override {
        if (reset) return;
        // The finished images plus the current one's share, over the image count: 50 of 200 words
        // in image 1 of 3 (counted from 0) gives (1 + 0.25) / 3, about 0.42. A total or count of 0
        // does not divide.
        const float part = total > 0 ? float(done) / float(total) : 0.0f;
        engine_.reportFromRun(2, (float(index_) + part) / float(count_ > 0 ? count_ : 1), 0);
    }
    void message(const char*) override {}
    void setImage(int32_t index, int32_t count) override {
        index_ = index;
        count_ = count;
    }
    bool isCancelled() override { return false; }

private:
    JxBspUpdateEngine& engine_;
    int32_t count_ = 1;
    int32_t index_ = 0;
};
}  // namespace

JxBspUpdateEngine::~JxBspUpdateEngine() { joinThread(); }

int32_t JxBspUpdateEngine::start(devicelib::bsp::BspConnection* connection, BspUpdateCallback callback, void* user,
                                 const void* data, uint32_t size) {
    bool started = false;
    return launch(connection, callback, user, data, size, started);
}

int32_t JxBspUpdateEngine::start(devicelib::ports::IDevicePort* port, BspUpdateCallback callback, void* user,
                                 const void* data, uint32_t size) {
    auto* connection = port ? static_cast<devicelib::bsp::BspConnection*>(port->getTransport()) : nullptr;
    if (connection) {
        {
            std::lock_guard<std::mutex> hold(portMutex_);
            port_ = port;
        }
        // Set before launch() because the worker reads it to decide whether it must pin the port.
        watchesPort_ = true;
        port->addObserver(this);
    }
    bool started = false;
    const int32_t rc = launch(connection, callback, user, data, size, started);
    // The return code cannot answer this, since launch() also returns 0 for missing input. Without
    // a worker, the observer has to be taken off here.
    if (!started) {
        leavePort();
        watchesPort_ = false;
    }
    return rc;
}

int32_t JxBspUpdateEngine::launch(devicelib::bsp::BspConnection* connection, BspUpdateCallback callback, void* user,
                                  const void* data, uint32_t size, bool& started) {
    connection_ = connection;
    callback_ = callback;
    user_ = user;
    // The pointer is kept, not the bytes, so the caller's image must stay valid until run() has
    // finished with it.
    data_ = static_cast<const uint8_t*>(data);
    size_ = size;
    if (!connection || !data || !size) {
        // Missing input is told through the callback alone; the return value is still 0.
        report(0, 0, -1);
        return 0;
    }
    devicelib::bsp::BspThreadAttributes attributes{50, "JxBspUpdateEngine"};
    const int32_t rc = devicelib::bsp::BspThread::create(&thread_, &attributes);
    if (rc < 0 || !thread_) {
        thread_ = nullptr;
        report(0, 0, -2);
        return rc;
    }
    if (devicelib::bsp::BspThread::start(thread_, threadMain, this) < 0) {
        report(0, 0, -3);
        return -1;
    }
    started = true;
    return 0;
}

void JxBspUpdateEngine::portNotification(devicelib::ports::IDevicePort* port, const char* name, const JxVariant&) {
    if (std::strcmp(name, "WillDestroy") != 0) return;
    std::lock_guard<std::mutex> hold(portMutex_);
    if (port == port_) port_ = nullptr;
}

bool JxBspUpdateEngine::holdPort() {
    // pinned_ marks a pin already held, so repeated calls take one pin and a single dropPin()
    // releases it.
    if (pinned_) return true;
    std::lock_guard<std::mutex> hold(portMutex_);
    if (!port_) return false;
    port_->pin();
    pinned_ = port_;
    return true;
}

void JxBspUpdateEngine::dropPin() {
    if (devicelib::ports::IDevicePort* p = pinned_) {
        // Cleared before the release, because the port may be destroyed as soon as the pin is
        // gone.
        pinned_ = nullptr;
        p->unpin();
    }
}

void JxBspUpdateEngine::leavePort() {
    // Pins the port first so that it outlasts removeObserver(). If it has already been retired
    // there is no pin, and the observer call is skipped.
    devicelib::ports::IDevicePort* p = holdPort() ? pinned_ : nullptr;
    {
        std::lock_guard<std::mutex> hold(portMutex_);
        port_ = nullptr;
    }
    if (p) p->removeObserver(this);
    dropPin();
}

void JxBspUpdateEngine::reportFromRun(int32_t state, float progress, int32_t error) {
    if (!watchesPort_) {
        report(state, progress, error);
        return;
    }
    // The callback may retire the port, and that waits for the pin, so holding it across the call
    // would deadlock. If the port is gone afterwards, the throw unwinds the update session and
    // run() turns it into the result.
    dropPin();
    report(state, progress, error);
    if (!holdPort()) throw int32_t(kEngineNoConnection);
}

void JxBspUpdateEngine::threadMain(void* engine) { static_cast<JxBspUpdateEngine*>(engine)->run(); }

int32_t JxBspUpdateEngine::joinThread() {
    if (!thread_) return -1;
    const int32_t state = thread_->state.load();
    // A thread in another state is not joined. After a join thread_ is null, so a second call
    // returns -1.
    if (state != devicelib::bsp::kBspThreadRunning && state != devicelib::bsp::kBspThreadStopRequested) return -1;
    const int32_t rc = devicelib::bsp::BspThread::join(thread_);
    thread_ = nullptr;
    return rc;
}

int32_t JxBspUpdateEngine::run() {
    report(1, 0, 0);
    // A port retired before the run is never gone into.
    if (!connection_ || (watchesPort_ && !holdPort())) {
        connection_ = nullptr;
        if (watchesPort_) leavePort();
        report(4, 0, kEngineNoConnection);
        return kEngineNoConnection;
    }
    int32_t result = 0;
    FirmwareHeader header;
    JxArray<DataInfo> records;
    std::vector<uint8_t> payload;
    try {
        result = readFirmwareImage(data_, size_, header, records, payload);
        // The comparison covers the bits set in idMask_: with a mask of 0xFFFFFF00, ids 0x1234 and
        // 0x1256 match.
        if (!result && (deviceId_ & idMask_) != (header.deviceId & idMask_)) result = kEngineWrongImage;
        if (!result && archiveRecord_ >= records.count()) result = -1;
        if (!result && (records.count() != expectedRecords_ || payload.empty())) result = kEngineWrongImage;
        if (!result && !inside(records.at(archiveRecord_), payload.size())) result = kEngineWrongImage;
        if (!result) {
            const DataInfo& r = records.at(archiveRecord_);
            // The chosen record is itself an archive, read straight from the payload, which
            // therefore has to outlive the stream.
            InStreamGlue in(payload.data() + r.offset, r.length);
            JxUUE::ImageArchive archive;
            archive.read(in);
            JxUUE::UpdateOptions options;
            options.allowOlder = 1;
            TonePlayProgressGlue glue(*this);
            JxUUE::UUEResult outcome;
            // Set before the call, so it stays true even when the session then fails.
            reachedUnit_ = true;
            const int32_t rc = JxUUE::runArchiveUpdate(archive, outcome, connection_, options, &glue);
            // A positive code, such as 1 for images the unit does not know, counts as success.
            result = rc >= 0 ? 0 : rc;
        }
    } catch (const JxUUE::DeviceException& e) {
        result = e.deviceResult;
    } catch (const JxUUE::UpdateException& e) {
        result = int32_t(e.code);
    } catch (const std::exception&) {
        result = -1;
    } catch (const JxUUE::UUEResultEx& e) {
        result = e.result.code;
    } catch (int32_t code) {
        // Catches the code that reportFromRun() throws when the port went away during a callback.
        result = code;
    } catch (...) {
        result = -1;
    }
    if (!result && connection_->ops) {
        devicelib::bsp::BspConnection::abort(connection_);
        devicelib::bsp::BspConnection::close(connection_);
    }
    connection_ = nullptr;
    // Before the last report: its callback may retire the port and wait for the pin.
    if (watchesPort_) leavePort();
    if (!result) report(5, 0, 0);
    else if (uint32_t(result) == 0x80000009u) report(3, 0, int32_t(0x80000009u));
    else report(4, 0, result);
    return result;
}
