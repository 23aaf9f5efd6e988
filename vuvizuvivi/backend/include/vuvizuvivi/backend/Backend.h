#pragma once

// The Kasmo back-end of the Vuvizuvivi: one device object per device number,
// each with a request handle and a callback handle on the USB audio driver's
// device interface and one callback thread that hands the driver's callback
// records to the registered functions.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include "driverprotocol/Protocol.h"
#include "platform/kernel/Kernel.h"
#include "vuvizuvivi/JxEventObject.h"
#include "platform/threads/Thread.h"
#include "platform/threads/Wait.h"
#include "vuvizuvivi/api/Vuvizuvivi.h"

namespace vuvizuvivi::backend {

inline constexpr uint32_t kCallbackBufferSize = 12 + 131072;   // 0x2000C
inline constexpr uint32_t kBackendVersion = 0x01000000;

bool servesProduct(uint32_t productId);

class VuvizuviviDevice {
public:
    VuvizuviviDevice();
    virtual ~VuvizuviviDevice();
    VuvizuviviDevice(const VuvizuviviDevice&) = delete;
    VuvizuviviDevice& operator=(const VuvizuviviDevice&) = delete;

    virtual int32_t init(const VuvizuviviDeviceRecord* record);
    virtual int32_t startCallbacks();
    virtual int32_t enableCallbacks(uint32_t applicationId);
    virtual int32_t close();
    virtual int32_t getDevCapsSize(uint32_t* size);
    virtual int32_t getDevCaps(void* buffer, uint32_t length) = 0;
    virtual int32_t getAppId(uint32_t* id) = 0;
    virtual int32_t message(const void* request, void* reply, uint32_t replySize, uint32_t* replyBytes) = 0;
    virtual int32_t registerCallback(VuvizuviviCallback callback, void* context, int32_t type, int32_t key);
    virtual int32_t surpriseRemoval() = 0;
    virtual int32_t runCallbackLoop() { return kVzNoLoop; }
    virtual int32_t releaseCallbackThread() { return 0; }
    // Ends a callback loop that the terminate record did not reach.
    virtual void cancelCallbackRead() {}
    virtual int32_t deviceControl(uint32_t, const void*, uint32_t, void*, uint32_t, uint32_t* bytes) {
        if (bytes) *bytes = 0;
        return kVzNotSupported;
    }
    // Calls the registrations of the record's type; length is what the
    // driver returned. Records shorter than their header or their size field
    // are dropped; a type-0 record shorter than 16 bytes reaches key-0
    // registrations only.
    virtual void dispatchCallback(const uint8_t* record, uint32_t length);

    // How often closing sends the terminate record again while it waits
    // (at most 1000 ms) for the callback loop to end.
    static constexpr uint32_t kReleaseRetryMs = 10;

    uint32_t deviceNumber() const { return record_.descriptor.deviceNumber; }
    void setNumber(uint32_t number) { record_.descriptor.deviceNumber = number; }
    uint32_t applicationId() const { return applicationId_; }

protected:
    struct Buffer {
        uint32_t length = 0;
        std::vector<uint8_t> bytes;
    };
    std::unique_ptr<Buffer> takeBuffer();
    void giveBuffer(std::unique_ptr<Buffer> buffer);

    VuvizuviviDeviceRecord record_{};
    std::recursive_mutex lock_;
    jxdrv::JxEventObject* startEvent_ = nullptr;
    uint32_t applicationId_ = 0;
    VuvizuviviDevCaps caps_{};

private:
    struct VuvizuviviCallbackRegistration {
        int32_t type;
        int32_t key;
        void* context;
        VuvizuviviCallback callback;
    };
    static uint32_t threadBody(void* self);
    // True once the callback loop has ended, within ms of the clock.
    bool waitLoopEnded(uint32_t ms);

    std::list<std::unique_ptr<Buffer>> freeBuffers_;
    std::list<VuvizuviviCallbackRegistration> registrations_;
    // A thread of the platform layer rather than of the core's process-wide
    // thread manager, whose record would outlive this library's unload.
    std::unique_ptr<platform::Thread> thread_;
    std::mutex endMutex_;
    std::condition_variable endCv_;
    bool loopEnded_ = false;
};

class VuvizuviviUSBDevice : public VuvizuviviDevice {
public:
    int32_t init(const VuvizuviviDeviceRecord* record) override;
    int32_t getAppId(uint32_t*) override { return kVzNotSupported; }
    int32_t surpriseRemoval() override { return 0; }
};

class VuvizuviviUSBDevice_Win : public VuvizuviviUSBDevice {
public:
    ~VuvizuviviUSBDevice_Win() override;
    int32_t init(const VuvizuviviDeviceRecord* record) override;
    int32_t close() override;
    int32_t getDevCaps(void* buffer, uint32_t length) override;
    int32_t getAppId(uint32_t* id) override;
    int32_t message(const void* request, void* reply, uint32_t replySize, uint32_t* replyBytes) override;
    int32_t registerCallback(VuvizuviviCallback callback, void* context, int32_t type, int32_t key) override;
    int32_t surpriseRemoval() override;
    int32_t runCallbackLoop() override;
    int32_t releaseCallbackThread() override;
    void cancelCallbackRead() override;
    int32_t deviceControl(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize,
                          uint32_t* bytes) override;

    // Consecutive failed reads before the loop starts to pause, and the
    // longest pause (virtual-clock milliseconds).
    static constexpr int kFailuresBeforeBackOff = 4;
    static constexpr uint32_t kMaxBackOffMs = 200;
    // Callback reads that failed since the loop started (traced by tests).
    uint32_t failedReads() const { return failedReads_; }

private:
    void closeHandles();
    // Ends the callback loop at its next step; a back-off pause ends at once.
    void stopLoop();

    std::atomic<HANDLE> request_{reinterpret_cast<HANDLE>(~uintptr_t{0})};
    std::atomic<HANDLE> callback_{reinterpret_cast<HANDLE>(~uintptr_t{0})};
    std::atomic<intptr_t> marker_{-1};
    std::atomic<bool> stopping_{false};
    std::mutex pauseMutex_;
    std::condition_variable pauseCv_;
    std::atomic<uint32_t> failedReads_{0};
};

// Closes and deletes every device object, as unloading the library does.
void closeAllDevicesForTesting();

}  // namespace vuvizuvivi::backend

extern "C" {
int32_t VuvizuviviBackendInit(const vuvizuvivi::VuvizuviviDeviceRecord* record);
int32_t VuvizuviviBackendEnableCallbacks(const vuvizuvivi::VuvizuviviDeviceRecord* record, uint32_t applicationId);
int32_t VuvizuviviBackendCleanup(const vuvizuvivi::VuvizuviviDeviceRecord* record);
int32_t VuvizuviviBackendGetVersion(uint32_t* version);
int32_t VuvizuviviBackendGetDevCapsSize(const vuvizuvivi::VuvizuviviDeviceRecord* record, uint32_t* size);
int32_t VuvizuviviBackendGetDevCaps(const vuvizuvivi::VuvizuviviDeviceRecord* record, void* buffer, uint32_t length);
int32_t VuvizuviviBackendGetAppId(const vuvizuvivi::VuvizuviviDeviceRecord* record, uint32_t* id);
int32_t VuvizuviviBackendMessage(const vuvizuvivi::VuvizuviviDeviceRecord* record, const void* request, void* reply,
                                 uint32_t replySize, uint32_t* replyBytes);
int32_t VuvizuviviBackendRegisterCallback(const vuvizuvivi::VuvizuviviDeviceRecord* record,
                                          vuvizuvivi::VuvizuviviCallback callback, void* context, int32_t type,
                                          int32_t key);
int32_t VuvizuviviBackendSurpriseRemoval(const vuvizuvivi::VuvizuviviDeviceRecord* record);
int32_t VuvizuviviBackendDeviceControl(const vuvizuvivi::VuvizuviviDeviceRecord* record, uint32_t code, const void* in,
                                       uint32_t inSize, void* out, uint32_t outSize, uint32_t* bytes);
}
