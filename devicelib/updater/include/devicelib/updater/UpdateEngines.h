#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "corelib/containers/JxArray.h"
#include "corelib/threads/JxEvent.h"
#include "devicelib/bsp/BspRouter.h"
#include "devicelib/control/JxUsbControlEndpoint.h"
#include "devicelib/ports/IDevicePort.h"
#include "devicelib/updater/FirmwareImage.h"

// Status codes of the engines.
enum : int32_t {
    kEngineNoPort = -1,
    kEngineNotSupported = -3,
    kEngineStartMissing = -4,
    kEngineNoConnection = -30,
    kEngineControlPortMissing = -9001,
    kEngineDfuBadState = -9209,
    kEngineWrongImage = -9211,
    kEngineDfuStatusFailed = -9302,
};

// Where the DFU engine reports. States: 1 started, 4 suspended, 5 failed, 6 done.
class UpdateEngineListener {
public:
    virtual ~UpdateEngineListener() = default;
    virtual void state(int32_t state, int32_t value) = 0;
    virtual void progress(float fraction) = 0;
    virtual void reserved3() {}
};

class JxGenericUpdateEngine {
public:
    JxGenericUpdateEngine(uint32_t deviceId, uint32_t idMask) : deviceId_(deviceId), idMask_(idMask) {}
    virtual ~JxGenericUpdateEngine() = default;
    virtual int32_t reserved1() { return kEngineNotSupported; }
    virtual int32_t reserved2() { return kEngineNotSupported; }
    virtual int32_t reserved3() { return kEngineNotSupported; }
    virtual int32_t run() { return kEngineNotSupported; }
    // Reports only a first value or a step of more than 0.001.
    virtual void reportProgress(float fraction);
    // Blocks the engine thread until resume is called from another.
    virtual void suspend(int32_t reason);
    virtual void resume();
    virtual void setListener(UpdateEngineListener* listener) { listener_ = listener; }
    virtual int32_t readPayload(const void* data, uint32_t size, const FirmwareHeader& header,
                                std::vector<uint8_t>& payload) {
        return readFirmwarePayload(data, size, header, payload);
    }
    virtual int32_t readImageFile(const void* data, uint32_t size, FirmwareHeader& header, JxArray<DataInfo>& records,
                                  std::vector<uint8_t>& payload) {
        return readFirmwareImage(data, size, header, records, payload);
    }

protected:
    bool sameDevice(uint32_t headerId) const { return (deviceId_ & idMask_) == (headerId & idMask_); }

    UpdateEngineListener* listener_ = nullptr;
    uint32_t deviceId_;
    uint32_t idMask_;
    const uint8_t* data_ = nullptr;
    uint32_t size_ = 0;
    uint32_t threadId_ = 0;
    float lastProgress_ = -1;
    JxEvent suspendEvent_;
};

// Writes the second payload range of an image file by the USB DFU 1.1 download.
// Started on a port, it watches it: each transfer pins the port, no listener
// call does, and once the port says "WillDestroy" the run lets go and fails
// with kEngineControlPortMissing.
class JxDfuUpdateEngine : public JxGenericUpdateEngine, public devicelib::ports::IDevicePortObserver {
public:
    // A block that stays busy for this many status requests is given up.
    static constexpr uint32_t kMaxStatusPolls = 1000;

    JxDfuUpdateEngine(uint32_t deviceId, uint32_t idMask, uint16_t transferSize)
        : JxGenericUpdateEngine(deviceId, idMask), transferSize_(transferSize) {}
    ~JxDfuUpdateEngine() override;

    int32_t reserved1() override { return 0; }
    int32_t run() override;
    // 0 when the thread started, -1 when not, -4 without port, data or size.
    // The port must not have been retired yet.
    virtual int32_t start(devicelib::control::JxUsbControlEndpointMsgPort* port, const void* data, uint32_t size);
    virtual int32_t reserved12() { return kEngineNotSupported; }
    virtual int32_t download(const uint8_t* data, uint32_t size);
    virtual int32_t reserved14(int32_t) { return kEngineNotSupported; }

    void setDfuAttributes(uint8_t attributes, uint16_t transferSize, uint16_t detachTimeout);
    void setLenientManifestation(bool lenient) { lenientManifestation_ = lenient; }
    // A port the caller keeps whole for the whole run: not watched.
    void setControlPort(devicelib::control::JxUsbControlEndpointMsgPort* port) { port_ = port; }
    void setImage(const void* data, uint32_t size) {
        data_ = static_cast<const uint8_t*>(data);
        size_ = size;
    }
    // Waits for the thread start() began; its run's result.
    int32_t join();

    void portNotification(devicelib::ports::IDevicePort* port, const char* name, const JxVariant& args) override;

private:
    // One call into the port under a pin; kEngineControlPortMissing once it went.
    template <typename Use>
    int32_t withPort(Use use);
    // Stops watching the port, if it is still there.
    void leavePort();
    int32_t getStatus(uint8_t status[6]);
    int32_t sendBlock(uint16_t block, const uint8_t* data, uint32_t n);
    int32_t clearStatus();
    int32_t downloadBlocks(const uint8_t* data, uint32_t size, uint16_t& block);

    // Cleared by "WillDestroy" of a watched port; pinned only under portMutex_.
    devicelib::control::JxUsbControlEndpointMsgPort* port_ = nullptr;
    std::mutex portMutex_;
    bool watchesPort_ = false;
    uint16_t interface_ = 0;
    uint16_t detachTimeout_ = 1000;
    uint16_t transferSize_;
    bool canDownload_ = true;
    bool canUpload_ = false;
    bool willDetach_ = false;
    bool manifestationTolerant_ = false;
    bool lenientManifestation_ = false;
};

// (state, progress, error, user data); see JxBspUpdateEngine.
using BspUpdateCallback = void (*)(int32_t state, float progress, int32_t error, void* user);

// Writes the image archive of an image file to a running unit over one BSP
// connection, on a router-runtime thread. Callback states: 0 start refused,
// 1 started, 2 progress, 3 cancelled, 4 failed, 5 done.
class JxBspUpdateEngine : public devicelib::ports::IDevicePortObserver {
public:
    JxBspUpdateEngine(uint32_t deviceId, uint32_t idMask) : deviceId_(deviceId), idMask_(idMask) {}
    ~JxBspUpdateEngine() override;
    virtual int32_t start(devicelib::bsp::BspConnection* connection, BspUpdateCallback callback, void* user,
                          const void* data, uint32_t size);
    // Over the port's connection, for a port its owner may retire under the
    // run (an unplug): the run pins the port while it is inside the
    // connection, never while it calls back, and once the port says
    // "WillDestroy" it lets go and fails with kEngineNoConnection. The port
    // must not have been retired yet.
    int32_t start(devicelib::ports::IDevicePort* port, BspUpdateCallback callback, void* user, const void* data,
                  uint32_t size);
    int32_t joinThread();
    // The run itself, on the calling thread.
    int32_t run();

    void setExpectedRecords(uint32_t count) { expectedRecords_ = count; }
    void setArchiveRecord(uint32_t index) { archiveRecord_ = index; }
    void report(int32_t state, float progress, int32_t error) {
        if (callback_) callback_(state, progress, error, user_);
    }
    // A report from inside the run: the pin is let go around the callback,
    // which may wait for the port's owner. Throws kEngineNoConnection when
    // the port went meanwhile.
    void reportFromRun(int32_t state, float progress, int32_t error);

    void portNotification(devicelib::ports::IDevicePort* port, const char* name, const JxVariant& args) override;

    // Whether the run got past the file's own checks to the unit: a failure
    // before that leaves the unit as it was.
    bool reachedUnit() const { return reachedUnit_.load(); }

private:
    static void threadMain(void* engine);
    int32_t launch(devicelib::bsp::BspConnection* connection, BspUpdateCallback callback, void* user,
                   const void* data, uint32_t size, bool& started);
    // Pins the port unless it has announced its end; false then.
    bool holdPort();
    void dropPin();
    // Stops observing the port (while it is pinned) and lets it go.
    void leavePort();

    devicelib::bsp::BspConnection* connection_ = nullptr;
    uint32_t deviceId_;
    uint32_t idMask_;
    BspUpdateCallback callback_ = nullptr;
    void* user_ = nullptr;
    const uint8_t* data_ = nullptr;
    uint32_t size_ = 0;
    uint32_t expectedRecords_ = 1;
    uint32_t archiveRecord_ = 0;
    devicelib::bsp::BspThread* thread_ = nullptr;
    // Set by start() before the run's thread, read by the run only.
    bool watchesPort_ = false;
    std::mutex portMutex_;
    // Cleared by "WillDestroy"; a pin is taken under portMutex_ only while set.
    devicelib::ports::IDevicePort* port_ = nullptr;
    // The run's own pin, if it holds one.
    devicelib::ports::IDevicePort* pinned_ = nullptr;
    std::atomic<bool> reachedUnit_{false};
};
