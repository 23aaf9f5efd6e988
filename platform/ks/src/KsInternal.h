#pragma once

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/deviceio/DeviceIo.h"
#include "platform/kernel/KernelSim.h"
#include "platform/ks/Ks.h"
#include "platform/ks/KsHost.h"

namespace platform::ks {

struct IrpExtra {
    std::vector<uint8_t> buffer;  // the system buffer of a built request
    PVOID output = nullptr;
    ULONG outputSize = 0;
    bool direct = false;  // direct transfer: the caller's buffer holds the reply before completion routines run
    PDRIVER_CANCEL cancel = nullptr;
    std::function<void(PIRP)> onComplete;  // set by the host for its own requests
};

// A device object standing for a LowerDevice (HostData points at it).
LowerDevice* lowerOf(PDEVICE_OBJECT device);

struct OsVersion {
    ULONG major, minor, build;
};
OsVersion osVersion();

struct BagItem {
    PVOID item;
    PFNKSFREE free;
};

struct ObjectBag {
    static constexpr uint32_t kMagic = 0x42414753;
    uint32_t magic = kMagic;
    std::mutex mutex;
    std::vector<BagItem> items;
    // Frees every item, the last added first.
    void freeAll();
};

struct Factory {
    std::string reference;
    const KSFILTER_DESCRIPTOR* descriptor;
    ULONG flags;
    std::vector<std::string> interfacePaths;
};

struct FilterState;
struct PinState;

struct DeviceState;
DeviceState* deviceStateOf(PKSDEVICE device);
DeviceState* deviceStateOfFdo(PDEVICE_OBJECT fdo);
KSDEVICE* ksDeviceOf(DeviceState* device);

// What a filter's or pin's file object carries.
struct KsFileContext {
    std::shared_ptr<FilterState> filter;
    std::shared_ptr<PinState> pin;  // null for a filter's file
};

struct Frame {
    uint64_t id = 0;
    std::vector<uint8_t> data;
    KSSTREAM_HEADER header{};
    ULONG offset = 0;  // the leading edge's progress through it
    int clones = 0;
    bool passed = false;  // behind the leading edge
    NTSTATUS status = STATUS_SUCCESS;
};

struct StreamPointer {
    KSSTREAM_POINTER ks{};  // first: the driver's pointer is this
    PinState* pin = nullptr;
    std::shared_ptr<Frame> frame;
    ULONG offset = 0;  // a clone's own progress
    bool clone = false;
    bool locked = false;
    std::vector<uint8_t> context;
};

struct FilterState {
    KSFILTER ks{};
    ObjectBag bag;
    DeviceState* device = nullptr;
    std::mutex pinsMutex;
    std::vector<std::shared_ptr<PinState>> pins;
};

struct PinState : std::enable_shared_from_this<PinState> {
    KSPIN ks{};
    ObjectBag bag;
    FilterState* filter = nullptr;
    std::vector<uint8_t> format;  // ConnectionFormat's bytes
    PFNKSPINPOWER sleep = nullptr;
    PFNKSPINPOWER wake = nullptr;

    // The standard transport.
    std::mutex queueMutex;
    std::deque<std::shared_ptr<Frame>> frames;
    StreamPointer leading;
    std::list<StreamPointer*> clones;
    std::vector<KsHost::CompletedFrame> completed;
    uint64_t nextFrameId = 1;

    // One Process at a time; a request meanwhile makes it run again.
    std::mutex gateMutex;
    std::condition_variable gateIdle;
    bool processing = false;
    bool again = false;
    bool closing = false;

    bool dispatchLevel() const { return (ks.Descriptor->Flags & KSPIN_FLAG_DISPATCH_LEVEL_PROCESSING) != 0; }
    bool input() const { return ks.DataFlow == KSPIN_DATAFLOW_IN; }
};

PinState* pinStateOf(PKSPIN pin);

// Filter and pin I/O: create, close and property requests on their files.
NTSTATUS createFilter(DeviceState* device, const Factory& factory, PIRP irp, PFILE_OBJECT file);
NTSTATUS createPin(PIRP irp, PFILE_OBJECT file, KsFileContext* filter);
void closeObject(PIRP irp, PFILE_OBJECT file);
NTSTATUS objectDeviceControl(PIRP irp, KsFileContext* context);

// State steps, queue and processing (KsStream.cpp).
NTSTATUS setPinState(PinState* pin, KSSTATE target);
void processPin(const std::shared_ptr<PinState>& pin);
void closePinStream(PinState* pin);  // no Process after it
void flushPinStream(PinState* pin);  // clones dropped, frames cancelled
void completeReadyFrames(PinState* pin);  // queueMutex held
void stopProcessingWorker();

// One file a host opened on a device, as the device-I/O layer hands it to
// user-mode openers.
class KsHostFile : public deviceio::OpenFile {
public:
    KsHostFile(KsHost& host, PKSDEVICE device, PFILE_OBJECT file) : host_(host), device_(device), file_(file) {}
    NTSTATUS deviceControl(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize,
                           uint32_t* information) override {
        ULONG_PTR got = 0;
        const NTSTATUS status = host_.deviceControl(device_, file_, code, in, inSize, out, outSize, &got);
        if (information) {
            *information = static_cast<uint32_t>(got);
        }
        return status;
    }
    void cleanup() override {}
    void close() override {
        if (file_) {
            host_.close(device_, file_);
            file_ = nullptr;
        }
    }

private:
    KsHost& host_;
    PKSDEVICE device_;
    PFILE_OBJECT file_;
};

// Every pin of a device (for its power callbacks).
std::vector<std::shared_ptr<PinState>> pinsOf(DeviceState* device);

}  // namespace platform::ks
