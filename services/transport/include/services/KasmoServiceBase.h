#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "corelib/containers/JxVariant.h"
#include "corelib/text/JxString.h"
#include "corelib/threads/JxEvent.h"
#include "corelib/threads/JxMutex.h"
#include "devicelib/ports/IDevicePort.h"
#include "services/CorvaneXferEngine.h"
#include "services/ServiceFrame.h"

class JxEdLibNotificationCenter;

// Notifications a service posts on its owner's centre (sender: the service).
inline constexpr const char* kServiceHandshakeComplete = "Service_HandshakeComplete";  // payload int32 result
inline constexpr const char* kServiceAborting = "Service_Aborting";                    // payload int32 error
inline constexpr const char* kServiceClosing = "Service_Closing";                      // payload null

// The common base of the unit's services: owns one port's conversation. It
// opens the port, starts the request transport and a reader thread that cuts
// the byte stream into frames for handleMessage, runs the handshake and
// reports the service's life to the port's observers and the owner's centre.
//
// serviceMutex serialises open, close and each request of a derived service
// (one request in flight per service), held by a RequestHold for the
// request's scope; no function leaves it locked for its caller. The reader
// never holds it while it reads, and the readiness test never takes it, so a
// thread that only asks whether the service is up never waits for a reply. Port notifications arrive on the thread that closes or destroys the
// port; "WillDestroy" (posted once the port's reads have ended) returns when
// the reader no longer uses the port.
class KasmoServiceBase : public devicelib::ports::IDevicePortObserver {
public:
    // Status codes of the base.
    enum : int32_t {
        kRefused = -1,          // already opened, no port, reader not started
        kPortClosed = -41,      // the header read found the stream at its end
        kShortHeader = -24,     // fewer than 8 header bytes before the end
        kFrameTooLong = -26,    // a body longer than kServiceFrameMaxLength
    };

    // owner: the centre that carries the service's notifications (may be null).
    KasmoServiceBase(JxEdLibNotificationCenter* owner, devicelib::ports::IDevicePort* port, uint32_t deviceId,
                     uint32_t deviceVersion, uint32_t extraValue);
    // Derived classes call close() in their own destructor, while their
    // handleMessage can still run; the base does it again harmlessly.
    ~KasmoServiceBase() override;
    KasmoServiceBase(const KasmoServiceBase&) = delete;
    KasmoServiceBase& operator=(const KasmoServiceBase&) = delete;

    void portNotification(devicelib::ports::IDevicePort* port, const char* name, const JxVariant& args) override;
    virtual int32_t open();
    virtual int32_t close();
    virtual int32_t handshake() = 0;
    virtual int32_t reset();
    // One received frame; body is null when length is 0.
    virtual int32_t handleMessage(const ServiceFrameHeader& header, const uint8_t* body) = 0;

    // True when opened, handshaken and holding an engine. Any thread; takes
    // no lock a request holds, so it answers at once while one is in flight.
    bool isHandshaken() const;

    // serviceMutex held for one scope (a request from its readiness test to
    // its end); ready() is the readiness test taken under it. Released by
    // release() or at the end of the scope, on every path.
    class RequestHold {
    public:
        explicit RequestHold(KasmoServiceBase& service);
        ~RequestHold() { release(); }
        RequestHold(const RequestHold&) = delete;
        RequestHold& operator=(const RequestHold&) = delete;
        bool ready() const { return ready_; }
        void release();

    private:
        KasmoServiceBase& service_;
        bool held_ = true;
        bool ready_ = false;
    };
    int32_t waitUntilIdle();

    const JxString& name() const { return name_; }
    uint32_t deviceId() const { return deviceId_; }
    uint32_t deviceVersion() const { return deviceVersion_; }
    uint32_t extraValue() const { return extraValue_; }
    bool isOpened() const { return opened_; }
    bool readerRunning() const { return readerRunning_; }
    uint32_t frameCapacity() const { return frameCapacity_; }
    JxMutex& serviceMutex() { return serviceMutex_; }
    // The engine while the transport is up (may be null). Use under serviceMutex.
    CorvaneXferEngine* engine() { return engineRef().get(); }
    // The engine kept alive for a caller on another thread (the port's
    // notifications, the unit's replies): a close may drop it meanwhile.
    std::shared_ptr<CorvaneXferEngine> engineRef() const {
        std::lock_guard<std::mutex> hold(engineLock_);
        return engine_;
    }
    devicelib::ports::IDevicePort* port() const { return port_; }
    // Tests on a manual clock: the reader thread of the next open() counts
    // as a clock simulation thread, so time stands still while it handles a
    // frame. Its port must block only through clock waits.
    void setReaderIsSimulationThread(bool on) { simulatedReader_ = on; }

protected:
    int32_t createTransport();
    // Aborts the engine's transfers once before and once under serviceMutex:
    // the first wakes a sender that holds serviceMutex while it waits.
    void abortEngineTransfers();
    int32_t shutdownTransport();
    int32_t readFrame();
    // The reader's hold on the port: null once the port is going.
    devicelib::ports::IDevicePort* takeReaderPort();
    void giveReaderPort();
    // Header and body of one frame into received_ and frameBuffer_:
    // kFrameRead or the reader's error.
    static constexpr int32_t kFrameRead = 1;
    int32_t readFrameFrom(devicelib::ports::IDevicePort* port);
    void readerLoop();
    static int32_t readerThreadEntry(void* service);
    void post(const char* name, const JxVariant& payload);
    void stopReader();
    // Closes and ends reader and engine; derived destructors call it while
    // their handleMessage can still run.
    void finalClose();

    JxEdLibNotificationCenter* owner_;
    JxMutex serviceMutex_;
    std::atomic<bool> opened_{false};
    std::atomic<devicelib::ports::IDevicePort*> port_;
    uint32_t deviceId_;
    std::atomic<uint32_t> deviceVersion_;
    JxString name_;
    uint32_t extraValue_;
    std::atomic<bool> readerRunning_{false};
    std::atomic<uint32_t> readerThreadId_{0};
    std::atomic<bool> handshaken_{false};
    std::atomic<bool> portOpen_{true};
    std::atomic<bool> closeRequested_{false};
    void setEngine(std::shared_ptr<CorvaneXferEngine> engine);
    mutable std::mutex engineLock_;
    std::shared_ptr<CorvaneXferEngine> engine_;   // under engineLock_
    std::vector<uint8_t> frameBuffer_;
    ServiceFrameHeader received_{};
    std::mutex readerPortMutex_;
    std::condition_variable readerOffPort_;
    int notifying_ = 0;   // port notifications running in this object, under readerPortMutex_
    std::thread::id readerOnPort_;  // the reader while it uses the port
    int32_t portGoing_ = 0;         // "WillDestroy" handlers waiting for it
    std::atomic<uint32_t> frameCapacity_{0};
    JxEvent readerStarted_;
    std::atomic<bool> simulatedReader_{false};
    std::atomic<bool> readerSimulated_{false};
    // Set by a service whose reader only completes requests: where the
    // process allows time-critical threads (platform::timers), its reader
    // runs raised, so a waiting caller is not left behind the machine's load.
    bool timeCriticalReader_ = false;
};
