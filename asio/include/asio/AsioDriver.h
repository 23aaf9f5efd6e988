#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include "asio/AsioConfig.h"
#include "platform/asio/Asio.h"
#include "platform/com/Com.h"
#include "vuvizuvivi/api/Vuvizuvivi.h"

namespace asio {

namespace pa = platform::asio;
namespace pc = platform::com;

// ---- module state and the aggregation base ----

// Live objects and server locks of this module (DllCanUnloadNow).
std::atomic<int32_t>& moduleObjectCount();
std::atomic<int32_t>& moduleLockCount();

class INonDelegatingUnknown {
public:
    virtual pc::HResult NonDelegatingQueryInterface(const pc::Iid& iid, void** out) = 0;
    virtual uint32_t NonDelegatingAddRef() = 0;
    virtual uint32_t NonDelegatingRelease() = 0;
    virtual ~INonDelegatingUnknown() = default;
};

// Counts itself in the module; delegates to the outer unknown when
// aggregated, else to its own inner unknown.
class CUnknown : public INonDelegatingUnknown {
public:
    explicit CUnknown(pc::IUnknown* outer);
    ~CUnknown() override;
    pc::HResult NonDelegatingQueryInterface(const pc::Iid& iid, void** out) override;
    uint32_t NonDelegatingAddRef() override;
    uint32_t NonDelegatingRelease() override;

protected:
    pc::HResult ownerQueryInterface(const pc::Iid& iid, void** out);
    uint32_t ownerAddRef();
    uint32_t ownerRelease();
    // The IUnknown a query for IUnknown answers with (the inner unknown).
    virtual void* innerUnknown() { return static_cast<INonDelegatingUnknown*>(this); }
    bool aggregated() const { return outer_ != nullptr; }

private:
    pc::IUnknown* outer_;
    std::atomic<int32_t> refs_{0};
};

// ---- the Vuvizuvivi as the driver sees it ----

// How the driver obtains and gives back its Vuvizuvivi. Production loads the
// installed library from the maker's folder; tests and fuzz targets may put
// a fake in its place.
struct VuvizuviviBinding {
    int32_t (*load)(vuvizuvivi::VuvizuviviLibrary& out);
    void (*unload)(vuvizuvivi::VuvizuviviLibrary& lib);
};
void setVuvizuviviBindingForTesting(const VuvizuviviBinding* binding);  // null: the installed library

// ---- the driver object ----

class AsioZuRovuzuziviDrv : public pa::IAsio, public CUnknown {
public:
    AsioZuRovuzuziviDrv(pc::IUnknown* outer, pc::HResult* result, const AsioDriverConfig* config);
    ~AsioZuRovuzuziviDrv() override;

    // IUnknown, through the owner.
    pc::HResult QueryInterface(const pc::Iid& iid, void** out) override { return ownerQueryInterface(iid, out); }
    uint32_t AddRef() override { return ownerAddRef(); }
    uint32_t Release() override { return ownerRelease(); }
    pc::HResult NonDelegatingQueryInterface(const pc::Iid& iid, void** out) override;

    pa::AsioBool init(void* systemHandle) override;
    void getDriverName(char* name) override;
    pa::AsioLong getDriverVersion() override { return 0x01000000; }
    void getErrorMessage(char*) override {}
    pa::AsioError start() override;
    pa::AsioError stop() override;
    pa::AsioError getChannels(pa::AsioLong* inputs, pa::AsioLong* outputs) override;
    pa::AsioError getLatencies(pa::AsioLong* input, pa::AsioLong* output) override;
    pa::AsioError getBufferSize(pa::AsioLong* minimum, pa::AsioLong* maximum, pa::AsioLong* preferred,
                                pa::AsioLong* granularity) override;
    pa::AsioError canSampleRate(pa::AsioSampleRate rate) override;
    pa::AsioError getSampleRate(pa::AsioSampleRate* rate) override;
    pa::AsioError setSampleRate(pa::AsioSampleRate rate) override;
    pa::AsioError getClockSources(pa::AsioClockSource* clocks, pa::AsioLong* count) override;
    pa::AsioError setClockSource(pa::AsioLong reference) override;
    pa::AsioError getSamplePosition(pa::AsioSamples* position, pa::AsioTimeStamp* stamp) override;
    pa::AsioError getChannelInfo(pa::AsioChannelInfo* info) override;
    pa::AsioError createBuffers(pa::AsioBufferInfo* infos, pa::AsioLong count, pa::AsioLong frames,
                                pa::AsioCallbacks* callbacks) override;
    pa::AsioError disposeBuffers() override;
    pa::AsioError controlPanel() override;
    pa::AsioError future(pa::AsioLong selector, void* options) override;
    pa::AsioError outputReady() override { return pa::ASE_NotPresent; }

    // The timer period in ms for a quantum length and buffer size: the
    // table's value halved; sizes off the table take the nearest entry.
    static uint32_t computeTimerPeriod(uint32_t packetsPerQuantum, uint32_t frames);
    // A frame count as the interface's two 32-bit halves.
    static pa::AsioSamples splitSamples(double frames);

    // What tests and diagnostics read (running(), region(): the host's thread).
    uint32_t timerPeriod() const { return timerPeriod_.load(); }
    uint32_t packetsPerQuantum() const { return packetsPerQuantum_.load(); }
    uint8_t* region() const;
    bool running() const;

    // The multimedia-timer callback and the Vuvizuvivi's device callback
    // (its context is the session that registered it).
    static void onTimerTick(uint32_t timerId, void* self);
    static void onDeviceCallback(void* session, const void* record);

private:
    // The driver's states, each an object that exists exactly while the
    // driver is in it and gives back what it took when it goes; each lives
    // inside the state it needs (defined in src/AsioStates.h).
    struct Loaded;    // the installed Vuvizuvivi and its units' descriptors
    struct Session;   // initialized: a pipe to the chosen unit, our callback registered
    struct Prepared;  // createBuffers: the host's buffers laid out in the unit's region
    struct Running;   // start: the unit started, the timer armed

    // Not aggregated, a query for IUnknown answers with the object's own
    // IUnknown; aggregated, with the inner unknown for the outer object.
    void* innerUnknown() override {
        return aggregated() ? CUnknown::innerUnknown() : static_cast<pc::IUnknown*>(static_cast<pa::IAsio*>(this));
    }
    Session* session() const;
    Prepared* prepared() const;
    int32_t send(const void* request, void* reply, uint32_t replySize, uint32_t* replyBytes);
    // Sends and checks the reply's id and size; false otherwise.
    bool exchangeChecked(uint32_t id, uint32_t requestSize, uint8_t* reply, uint32_t replySize);
    pa::AsioError queryFormat();
    int32_t initLocked();
    bool readPpq(uint32_t* ppq);
    pa::AsioError armTimer(Running& running, uint32_t period);
    void resetStreamWords(Prepared& p);
    void hostMessage(pa::AsioLong selector);
    void handleDeviceEvent(uint32_t event);

    // The running half.
    void tick();
    void copyInputChunk(Prepared& p, uint8_t* entry, const uint8_t* src, uint32_t len, bool isLast);
    void copyAndSignal(Prepared& p, const uint8_t* src, uint8_t* dst, uint32_t len, bool signal);
    void doBufferSwitch(Prepared& p, uint32_t index);
    void primeSwitch(Prepared& p, uint32_t index);
    // False when the host disposed its buffers from inside the switch: `p` is gone.
    bool callHost(Prepared& p, uint32_t index);
    void copyOutputs(Prepared& p, uint32_t index);
    void updateTimeInfo(Prepared& p);
    void writeDumps(Prepared& p, uint32_t index);

    const AsioDriverConfig* config_;
    std::unique_ptr<Loaded> loaded_;
    std::atomic<uint32_t> packetsPerQuantum_{1};
    // The host's callbacks as the device-callback thread reads them.
    std::atomic<pa::AsioCallbacks*> callbacks_{nullptr};
    std::atomic<uint32_t> pendingTimeFlags_{0};
    // Reported by the unit's thread when the unit went away: its region may
    // be unmapped at any moment. A new layout clears it.
    std::atomic<bool> regionGone_{false};
    // The position and stamp of the last switch, read by the host's thread.
    mutable std::mutex positionLock_;
    double samplePosition_ = 0;
    uint32_t systemTimeHi_ = 0, systemTimeLo_ = 0;
    // The format, rewritten by the callback thread.
    mutable std::mutex formatLock_;
    uint32_t bitDepth_ = 0;
    double sampleRate_ = 0;
    std::atomic<uint32_t> timerPeriod_{1};
    std::atomic<uint32_t> lastTickTime_{0}, lastSwitchTime_{0};
};

// The class factory's create function: a new driver object's inner unknown.
INonDelegatingUnknown* createInstance(pc::IUnknown* outer, pc::HResult* result);

}  // namespace asio
