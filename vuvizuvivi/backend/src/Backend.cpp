/*
 * Opens a device's handles, reads the driver's callback records on a thread of its own and passes
 * them to the matching registrations. init() comes first because it checks the product id and
 * opens the handles; startCallbacks() then reads the capabilities that registerCallback() checks
 * against and starts the thread. Requests and callback reads both go through request_, and the
 * loop shares stopping_, marker_ and the handles with close(). Closing asks the loop to stop and
 * joins it before it frees buffers and registrations; the handles go last, unless the loop
 * overruns its time and has them closed under it.
 */
#include "vuvizuvivi/backend/Backend.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "platform/clock/Clock.h"
#include "platform/deviceio/DeviceIo.h"
#include "vuvizuvivi/JxCoreStatus.h"

namespace vuvizuvivi::backend {

namespace dio = platform::deviceio;
namespace clk = platform::clock;

namespace {

// Null counts as closed too, besides the invalid value that CreateFileA returns on failure.
bool isOpen(HANDLE h) { return h != dio::INVALID_HANDLE_VALUE && h != nullptr; }

// Sharing for both read and write lets other opens of the same interface exist beside this one.
HANDLE openShared(const std::string& path) {
    return dio::CreateFileA(path.c_str(), dio::GENERIC_READ | dio::GENERIC_WRITE,
                            dio::FILE_SHARE_READ | dio::FILE_SHARE_WRITE, nullptr, dio::OPEN_EXISTING,
                            dio::FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

// The ranges are hexadecimal and inclusive: 0x5068 to 0x5070 covers nine ids, 0x506A to 0x506F
// among them, while 0x5067 falls in a gap and is refused.
bool servesProduct(uint32_t p) {
    return p == 0x4141 || p == 0x414D || p == 0x4156 || p == 0x4157 || p == 0x4241 || p == 0x4242 || p == 0x4244 ||
           (p >= 0x4246 && p <= 0x424B) || (p >= 0x5057 && p <= 0x5059) || (p >= 0x5061 && p <= 0x5066) ||
           (p >= 0x5068 && p <= 0x5070) || p == 0x5167;
}

// ---- VuvizuviviDevice ------------------------------------------------------------

VuvizuviviDevice::VuvizuviviDevice() = default;

// Does not end the callback thread, which still uses startEvent_. close() does that and has to run
// before destruction; it leaves the pointer null, so the delete here then does nothing.
VuvizuviviDevice::~VuvizuviviDevice() { delete startEvent_; }

// Reuses a pooled buffer if there is one, and otherwise allocates a new one of full size. That
// allocation can throw, so the caller has to catch. A reused buffer still holds the bytes of its
// last record.
std::unique_ptr<VuvizuviviDevice::Buffer> VuvizuviviDevice::takeBuffer() {
    std::lock_guard<std::recursive_mutex> g(lock_);
    if (!freeBuffers_.empty()) {
        std::unique_ptr<Buffer> b = std::move(freeBuffers_.front());
        freeBuffers_.pop_front();
        return b;
    }
    auto b = std::make_unique<Buffer>();
    b->bytes.resize(kCallbackBufferSize);
    return b;
}

void VuvizuviviDevice::giveBuffer(std::unique_ptr<Buffer> buffer) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    freeBuffers_.push_back(std::move(buffer));
}

// Fills the pool with four buffers in advance, so that starting the loop normally needs no
// allocation. An allocation failure becomes a status, as no exception may leave here.
int32_t VuvizuviviDevice::init(const VuvizuviviDeviceRecord*) {
    try {
        std::lock_guard<std::recursive_mutex> g(lock_);
        for (int i = 0; i < 4; ++i) {
            auto b = std::make_unique<Buffer>();
            b->bytes.resize(kCallbackBufferSize);
            freeBuffers_.push_back(std::move(b));
        }
    } catch (...) {
        return kVzFailure;
    }
    return 0;
}

int32_t VuvizuviviDevice::getDevCapsSize(uint32_t* size) {
    *size = sizeof(VuvizuviviDevCaps);
    return 0;
}

int32_t VuvizuviviDevice::enableCallbacks(uint32_t applicationId) {
    // Set before the thread starts, because the loop sends this id with its very first read.
    applicationId_ = applicationId;
    return startCallbacks();
}

uint32_t VuvizuviviDevice::threadBody(void* self) {
    clk::SimulationThread sim(true);
    auto* device = static_cast<VuvizuviviDevice*>(self);
    // A negative result ends the thread; zero or more runs the loop again.
    while (device->runCallbackLoop() >= 0) {
    }
    // Said while this thread still counts for the clock: once it stops
    // counting, time may run on before the thread's own exit is seen.
    std::lock_guard<std::mutex> g(device->endMutex_);
    device->loopEnded_ = true;
    clk::notifyAll(device->endCv_);
    return 0;
}

bool VuvizuviviDevice::waitLoopEnded(uint32_t ms) {
    std::unique_lock<std::mutex> g(endMutex_);
    // The predicate covers a loop that ended before the wait began, when the notification has
    // already gone by.
    return clk::waitUntil(endCv_, g, clk::deadlineAfterMs(ms), [&] { return loopEnded_; });
}

int32_t VuvizuviviDevice::startCallbacks() {
    uint32_t size = 0;
    int32_t status = getDevCapsSize(&size);
    if (status >= 0 && size <= sizeof caps_) {
        status = getDevCaps(&caps_, sizeof caps_);
        // Clears whatever a failed query left behind, so registerCallback() does not judge types
        // by half-filled data.
        if (status < 0) std::memset(&caps_, 0, sizeof caps_);
    }
    if (thread_ != nullptr) return status;   // already running
    try {
        if (startEvent_ == nullptr) startEvent_ = new jxdrv::JxEventObject(false, false);
        startEvent_->reset();
    } catch (...) {
        return kVzFailure;
    }
    // Announced before the thread exists, so the clock already allows for it; if the start fails,
    // the announcement is withdrawn below.
    clk::expectSimulationThread();
    thread_ = platform::Thread::start(&VuvizuviviDevice::threadBody, this);
    if (thread_) {
        // Waits without limit until the loop has had its first read answered or has given up. Each
        // way out of runCallbackLoop() must therefore set startEvent_, or this call hangs.
        startEvent_->wait(0xFFFFFFFFu);
        startEvent_->reset();
    } else {
        clk::cancelExpectedSimulationThread();
    }
    return status;
}

// lock_ is taken only after the thread has been joined. The loop needs it in dispatchCallback()
// and giveBuffer(), so holding it during the join would deadlock.
int32_t VuvizuviviDevice::close() {
    if (thread_ != nullptr) {
        // The driver hands a record only to a read already pending: a
        // terminate sent while the loop is between two reads is lost, so it
        // goes again now and then until the loop has ended.
        releaseCallbackThread();
        bool ended = waitLoopEnded(kReleaseRetryMs);
        // The first wait counts as 10 ms, and 99 more rounds of 10 ms bring the total to 1000 ms.
        for (uint32_t waited = kReleaseRetryMs; !ended && waited < 1000; waited += kReleaseRetryMs) {
            releaseCallbackThread();
            ended = waitLoopEnded(kReleaseRetryMs);
        }
        if (ended) {
            // Only the thread's last steps are left. Parking on them would let
            // the clock run on while the thread no longer counts for it.
            while (!thread_->wait(0)) std::this_thread::yield();
        } else {
            // The terminate record did not get through (device gone): end the
            // loop from here and cancel its pending read.
            std::fprintf(stderr, "VuvizuviviKasmoBackEnd: the callback thread did not end in time\n");
            cancelCallbackRead();
            // Can wait without limit because the cancel has set the stop flag and closed the
            // handle, so the pending read fails and the loop leaves.
            thread_->wait(platform::kInfinite);
        }
        thread_.reset();
    }
    delete startEvent_;
    startEvent_ = nullptr;
    std::lock_guard<std::recursive_mutex> g(lock_);
    freeBuffers_.clear();
    registrations_.clear();
    return 0;
}

int32_t VuvizuviviDevice::registerCallback(VuvizuviviCallback callback, void* context, int32_t type, int32_t key) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    // At most one registration exists per pair of type and key. A second one is refused, not
    // swapped in, so a caller must remove the old one first.
    auto same = std::find_if(registrations_.begin(), registrations_.end(),
                             [&](const VuvizuviviCallbackRegistration& r) { return r.type == type && r.key == key; });
    // Removal comes before the capability check, so a registration can be taken out even if its
    // type is no longer reported as supported.
    if (callback == nullptr) {
        if (same == registrations_.end()) return kVzNotInitialised;
        registrations_.erase(same);
        return 0;
    }
    if (type < 0 || !caps_.supports(static_cast<uint32_t>(type))) return kVzNotSupported;
    if (same != registrations_.end()) return kVzNotInitialised;
    try {
        registrations_.push_back({type, key, context, callback});
    } catch (...) {
        return kVzFailure;
    }
    return 0;
}

void VuvizuviviDevice::dispatchCallback(const uint8_t* record, uint32_t length) {
    if (length < sizeof(VuvizuviviCallbackRecord)) return;
    const uint32_t size = readU32(record);
    // The record's own size field must fit in what the driver returned: a size of 20 in a 16-byte
    // reply drops the record.
    if (size < sizeof(VuvizuviviCallbackRecord) || size > length) return;
    const int32_t type = static_cast<int32_t>(readU32(record + 4));
    // Held while the callbacks run, so a removal from another thread returns only after the
    // dispatch in progress is over. A slow callback delays such calls.
    std::lock_guard<std::recursive_mutex> g(lock_);
    for (const VuvizuviviCallbackRegistration& r : registrations_) {
        if (r.type != type) continue;
        // For type 0, a registration with a nonzero key gets only records whose byte 15 equals
        // that key: key 5 needs record[15] == 5. Key 0 gets each type-0 record. For other types a
        // nonzero key never matches.
        const bool keyed = type == 0 && r.key != 0;
        if (keyed && (size < 16 || r.key != record[15])) continue;
        if (!keyed && r.key != 0) continue;
        r.callback(r.context, record);
    }
}

// ---- VuvizuviviUSBDevice ----------------------------------------------------------

int32_t VuvizuviviUSBDevice::init(const VuvizuviviDeviceRecord* record) {
    // The base fills its pool before the product is checked. A refused product leaves record_
    // untouched.
    const int32_t status = VuvizuviviDevice::init(record);
    if (status < 0) return status;
    if (!servesProduct(record->descriptor.productId)) return kVzNotFound;
    std::memcpy(&record_, record, sizeof record_);
    return 0;
}

// ---- VuvizuviviUSBDevice_Win --------------------------------------------------------

VuvizuviviUSBDevice_Win::~VuvizuviviUSBDevice_Win() { closeHandles(); }

void VuvizuviviUSBDevice_Win::closeHandles() {
    // Swapping in the invalid value before closing means each handle is closed once, even if a
    // cancel, close() and the destructor all come through here, and the loop's isOpen() check sees
    // the change.
    const HANDLE callback = callback_.exchange(dio::INVALID_HANDLE_VALUE);
    const HANDLE request = request_.exchange(dio::INVALID_HANDLE_VALUE);
    if (isOpen(callback)) dio::CloseHandle(callback);
    if (isOpen(request)) dio::CloseHandle(request);
    marker_ = -1;
}

void VuvizuviviUSBDevice_Win::stopLoop() {
    // The flag changes under the mutex the pausing loop waits with; otherwise the notification
    // could fall between its check of the flag and its sleep and be lost.
    std::lock_guard<std::mutex> g(pauseMutex_);
    stopping_ = true;
    clk::notifyAll(pauseCv_);
}

void VuvizuviviUSBDevice_Win::cancelCallbackRead() {
    // The flag goes up before the handles close, so that the read that then fails is not followed
    // by another read or a full pause.
    stopLoop();
    // Closing cancels the read pending on the handle; the loop sees it closed.
    closeHandles();
}

int32_t VuvizuviviUSBDevice_Win::init(const VuvizuviviDeviceRecord* record) {
    const int32_t status = VuvizuviviUSBDevice::init(record);
    if (status < 0) return status;
    // strnlen bounds the copy, as the path array may be full with no terminating zero.
    const std::string path(record_.interfacePath, strnlen(record_.interfacePath, sizeof record_.interfacePath));
    int32_t result = 0;
    request_ = openShared(path);
    if (!isOpen(request_)) {
        std::fprintf(stderr, "VuvizuviviKasmoBackEnd: cannot open %s (error %u)\n", path.c_str(), dio::GetLastError());
        result = kVzUnavailable;
    } else {
        // Any value but -1 means a terminate record may still be needed; releaseCallbackThread()
        // sends nothing once this is -1.
        marker_ = reinterpret_cast<intptr_t>(request_.load());
    }
    const std::string callbackPath = path + "\\VuvizuviviCallbackDevice";
    // The limit of 256 includes the terminating zero. The suffix adds 25 characters, so an
    // interface path of 230 just fits and one of 231 is refused.
    if (callbackPath.size() + 1 > 256) {
        std::fprintf(stderr, "VuvizuviviKasmoBackEnd: interface path too long for the callback device\n");
        return kVzUnavailable;
    }
    callback_ = openShared(callbackPath);
    if (!isOpen(callback_)) {
        std::fprintf(stderr, "VuvizuviviKasmoBackEnd: cannot open %s (error %u)\n", callbackPath.c_str(),
                     dio::GetLastError());
        return kVzUnavailable;
    }
    // A failed request handle is reported here, after the callback device has been tried as well.
    // Handles that did open stay open until close() or the destructor.
    return result;
}

int32_t VuvizuviviUSBDevice_Win::close() {
    // A loop between reads or pausing after failed ones ends by itself; one
    // blocked in a read ends with the terminate record.
    stopLoop();
    const int32_t status = VuvizuviviUSBDevice::close();
    closeHandles();
    return status;
}

int32_t VuvizuviviUSBDevice_Win::getDevCaps(void* buffer, uint32_t length) {
    if (buffer == nullptr || length < sizeof(VuvizuviviDevCaps)) return kVzUnavailable;
    std::memset(buffer, 0, sizeof(VuvizuviviDevCaps));
    // With no request handle the call succeeds and leaves the capabilities all zero.
    if (!isOpen(request_)) return 0;
    dio::DWORD returned = 0;
    if (!dio::DeviceIoControl(request_, JX_IOCTL_DEV_CAPS, nullptr, 0, buffer, length, &returned, nullptr) ||
        returned != sizeof(VuvizuviviDevCaps)) {
        return kVzUnavailable;
    }
    return 0;
}

int32_t VuvizuviviUSBDevice_Win::getAppId(uint32_t* id) {
    if (!isOpen(request_)) return 0;
    uint32_t value = 0;
    dio::DWORD returned = 0;
    if (!dio::DeviceIoControl(request_, JX_IOCTL_GET_APP_CONTEXT, nullptr, 0, &value, 4, &returned, nullptr) ||
        returned != 4) {
        return kVzUnavailable;
    }
    // Also kept for the callback loop, whose reads pass this id to the driver.
    applicationId_ = value;
    *id = value;
    return 0;
}

int32_t VuvizuviviUSBDevice_Win::message(const void* request, void* reply, uint32_t replySize, uint32_t* replyBytes) {
    if (!isOpen(request_)) return kVzUnavailable;
    dio::DWORD returned = 0;
    // The request's first word is its length in bytes and decides how much is sent, so it must not
    // exceed the caller's buffer. The id used in the log is the second word, taken only if the
    // request is at least 8 bytes long.
    const uint32_t size = readU32(request);
    if (!dio::DeviceIoControl(request_, JX_IOCTL_MESSAGE, const_cast<void*>(request), size, reply, replySize,
                              &returned, nullptr)) {
        const dio::DWORD error = dio::GetLastError();
        const uint32_t id = size >= 8 ? readU32(static_cast<const uint8_t*>(request) + 4) : 0;
        std::fprintf(stderr, "VuvizuviviKasmoBackEnd: %s failed (error %u)\n", messageName(id), error);
        // Running out of memory gets the same status as a failed allocation elsewhere in this
        // class; other errors mean the device is unavailable.
        return error == dio::ERROR_NOT_ENOUGH_MEMORY ? kVzFailure : kVzUnavailable;
    }
    if (replyBytes != nullptr) *replyBytes = returned;
    return 0;
}

int32_t VuvizuviviUSBDevice_Win::registerCallback(VuvizuviviCallback callback, void* context, int32_t type,
                                                  int32_t key) {
    const int32_t status = VuvizuviviDevice::registerCallback(callback, context, type, key);
    if (status < 0) std::fprintf(stderr, "VuvizuviviKasmoBackEnd: registration of type %d failed\n", type);
    return status;
}

int32_t VuvizuviviUSBDevice_Win::surpriseRemoval() {
    // A 12-byte header followed by a 16-byte callback record, 28 in all. The record starts at
    // offset 12 with its size, type, a zero word and a 1, the same four words the loop builds
    // itself after a flagged terminate.
    uint8_t m[28] = {};
    writeU32(m, 28);
    writeU32(m + 4, IM_SIMULATE_CALLBACK);
    writeU32(m + 12, 16);
    writeU32(m + 16, IM_ASIO_CALLBACK);
    writeU32(m + 24, 1);
    return message(m, nullptr, 0, nullptr);
}

int32_t VuvizuviviUSBDevice_Win::releaseCallbackThread() {
    // marker_ turns -1 when the loop has taken a terminate record, so the repeats from close()
    // stop sending.
    if (!isOpen(request_) || marker_ == -1) return 0;
    // The same layout with a 12-byte record: 12 + 12 = 24. Its third word stays zero, so bit 0,
    // which makes the loop dispatch a final ASIO record, is clear.
    uint8_t m[24] = {};
    writeU32(m, 24);
    writeU32(m + 4, IM_SIMULATE_CALLBACK);
    writeU32(m + 12, 12);
    writeU32(m + 16, IM_CALLBACK_TERMINATE);
    if (message(m, nullptr, 0, nullptr) < 0) {
        std::fprintf(stderr, "VuvizuviviKasmoBackEnd: cannot release the callback thread\n");
    }
    // A failed send is only logged, since close() tries again and in the end cancels the read.
    return 0;
}

int32_t VuvizuviviUSBDevice_Win::deviceControl(uint32_t code, const void* in, uint32_t inSize, void* out,
                                               uint32_t outSize, uint32_t* bytes) {
    if (!isOpen(request_)) return kVzUnavailable;
    dio::DWORD returned = 0;
    if (!dio::DeviceIoControl(request_, code, const_cast<void*>(in), inSize, out, outSize, &returned, nullptr)) {
        std::fprintf(stderr, "VuvizuviviKasmoBackEnd: device control 0x%08X failed (error %u)\n", code,
                     dio::GetLastError());
        return kVzRawControlFailed;
    }
    *bytes = returned;
    return 0;
}

// Reads one record at a time until a terminate record, the stop flag or a closed handle ends it.
// The buffer is reused for each read, so a record is valid only while its callbacks run.
int32_t VuvizuviviUSBDevice_Win::runCallbackLoop() {
    if (!isOpen(request_)) {
        startEvent_->set();
        return kVzLoopEnded;
    }
    std::unique_ptr<Buffer> buffer;
    try {
        buffer = takeBuffer();
    } catch (...) {
        startEvent_->set();
        return kVzFailure;
    }
    bool signalled = false;
    int failures = 0;
    bool running = true;
    while (running && !stopping_) {
        uint32_t id = applicationId_;
        dio::DWORD returned = 0;
        // The driver answers callback reads only on the open that owns the
        // application id, which is the request handle.
        const bool ok = dio::DeviceIoControl(request_, JX_IOCTL_CALLBACK, &id, 4, buffer->bytes.data(),
                                             kCallbackBufferSize, &returned, nullptr);
        if (ok && returned > 0) {
            failures = 0;
            if (!signalled) {
                signalled = true;
                startEvent_->set();
            }
            buffer->length = returned;
            uint8_t* record = buffer->bytes.data();
            // A reply under 8 bytes has no type word. The stand-by value ~0u avoids taking one
            // from an earlier record's bytes.
            const uint32_t type = returned >= 8 ? readU32(record + 4) : ~0u;
            if (type == IM_CALLBACK_TERMINATE) {
                marker_ = -1;
                if (returned >= 12 && (readU32(record + 8) & 1) != 0) {
                    // Bit 0 of the terminate record's flags asks for one last ASIO record, which
                    // is built in place and goes to the registrations like one from the driver.
                    const uint32_t asio[4] = {16, IM_ASIO_CALLBACK, 0, 1};
                    std::memcpy(record, asio, sizeof asio);
                    dispatchCallback(record, sizeof asio);
                }
                running = false;
            } else {
                if (type != IM_CALLBACK_JXSPSI && type != IM_ASIO_CALLBACK) {
                    std::fprintf(stderr, "VuvizuviviKasmoBackEnd: callback type %u\n", type);
                }
                dispatchCallback(record, returned);
            }
        } else {
            ++failedReads_;
            // The driver fails the first read of a new application id while it arms callbacks.
            if (!signalled) {
                signalled = true;
                startEvent_->set();
                // This first failure is counted in failedReads_ but not in failures, so it does
                // not bring the back-off nearer.
                continue;
            }
            // A read that keeps failing (device gone, handles still open) must not spin.
            if (++failures >= kFailuresBeforeBackOff) {
                // The fourth failure in a row pauses 1 ms, the fifth 2 ms, the eleventh 128 ms;
                // from the twelfth on, 256 is cut to 200. Capping the shift at 8 keeps it in range
                // however long the failures go on. A successful read resets the count.
                const uint32_t pause = std::min<uint32_t>(kMaxBackOffMs, 1u << std::min(failures - kFailuresBeforeBackOff, 8));
                std::unique_lock<std::mutex> g(pauseMutex_);
                clk::waitUntil(pauseCv_, g, clk::deadlineAfterMs(pause), [&] { return stopping_.load(); });
            }
        }
        if (!isOpen(request_)) running = false;
    }
    // Reached unsignalled if the stop flag was set before the first read; startCallbacks() would
    // otherwise wait forever.
    if (!signalled) startEvent_->set();
    giveBuffer(std::move(buffer));
    return kVzLoopEnded;
}

}  // namespace vuvizuvivi::backend
