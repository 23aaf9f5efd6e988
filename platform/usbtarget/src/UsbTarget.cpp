/*
 * Implements the framework's USB target calls on top of the simulated bus. Creating a device
 * target opens a usbsim device; its interfaces and pipes are built on first use, and each pipe has
 * a backend target of its own. A request is first formatted, which stores a Format under its
 * handle, then sent, which turns that Format into a transfer: control transfers finish on the
 * sender's thread, pipe transfers on a worker. A pipe can also run a continuous reader that
 * resubmits its own reads. One Registry leads from handles to the objects behind them until their
 * deletion.
 */
#include "platform/usbtarget/UsbTarget.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/clock/Clock.h"
#include "platform/kernel/KernelSim.h"
#include "platform/usbtarget/UsbTargetTesting.h"
#include "platform/wdf/WdfTargetBackend.h"

namespace clk = platform::clock;
namespace usbsim = platform::usbsim;
using platform::wdf::SentToken;
using platform::wdf::TargetBackend;

namespace {

// Pool tag of a continuous reader's buffers ("UsbR" in a pool listing).
constexpr ULONG kReaderTag = 0x52627355;

struct UsbDevice;
struct UsbInterface;

// Error, Stall and Overflow all end in the default, so the NTSTATUS alone doesn't tell them apart.
// The USBD status reported beside it, from usbdStatusOf, keeps the difference.
NTSTATUS ioStatusOf(usbsim::TransferStatus s) {
    switch (s) {
    case usbsim::TransferStatus::Completed:
        return STATUS_SUCCESS;
    case usbsim::TransferStatus::Cancelled:
        return STATUS_CANCELLED;
    case usbsim::TransferStatus::NoDevice:
        return STATUS_NO_SUCH_DEVICE;
    case usbsim::TransferStatus::TimedOut:
        return STATUS_IO_TIMEOUT;
    default:
        return STATUS_UNSUCCESSFUL;
    }
}

// Has no default in the switch: a value outside the listed ones drops through to the last return
// and reads like Error.
USBD_STATUS usbdStatusOf(usbsim::TransferStatus s) {
    switch (s) {
    case usbsim::TransferStatus::Completed:
        return USBD_STATUS_SUCCESS;
    case usbsim::TransferStatus::Error:
        return USBD_STATUS_DEV_NOT_RESPONDING;
    case usbsim::TransferStatus::TimedOut:
        return USBD_STATUS_TIMEOUT;
    case usbsim::TransferStatus::Cancelled:
        return USBD_STATUS_CANCELED;
    case usbsim::TransferStatus::Stall:
        return USBD_STATUS_STALL_PID;
    case usbsim::TransferStatus::NoDevice:
        return USBD_STATUS_DEVICE_GONE;
    case usbsim::TransferStatus::Overflow:
        return USBD_STATUS_BABBLE_DETECTED;
    }
    return USBD_STATUS_DEV_NOT_RESPONDING;
}

// Takes a negative hostControl result; callers test the sign first, because a byte count would
// land in the default too. A stall (kErrorPipe) also lands there and becomes STATUS_UNSUCCESSFUL.
NTSTATUS controlResult(int r) {
    switch (r) {
    case usbsim::kErrorTimeout:
        return STATUS_IO_TIMEOUT;
    case usbsim::kErrorNoDevice:
    case usbsim::kErrorNotFound:
        return STATUS_NO_SUCH_DEVICE;
    case usbsim::kErrorInvalidParam:
        return STATUS_INVALID_PARAMETER;
    default:
        return STATUS_UNSUCCESSFUL;
    }
}

// Converts the framework's 100 ns units to nanoseconds. A relative timeout of one second is
// -10,000,000, which becomes 10,000,000 * 100 = 1,000,000,000. The result is 0 when no timeout was
// asked for: no options, the flag not set, or a zero value.
uint64_t timeoutNsOf(PWDF_REQUEST_SEND_OPTIONS options) {
    if (!options || !(options->Flags & WDF_REQUEST_SEND_OPTION_TIMEOUT) || options->Timeout == 0) {
        return 0;
    }
    const LONGLONG t = options->Timeout < 0 ? -options->Timeout : options->Timeout;
    return static_cast<uint64_t>(t) * 100u;
}

// What a request was formatted for.
struct Format {
    // None is what formatOf hands out for a request that was not formatted on this target; both
    // sent methods refuse it.
    enum Kind { None, Urb, Read, Write, Control } kind = None;
    WDFMEMORY memory = nullptr;
    // Points into the buffer of the memory object, past the caller's offset. It is not owned here,
    // so the memory has to outlive the transfer.
    uint8_t* data = nullptr;
    size_t length = 0;
    WDF_USB_CONTROL_SETUP_PACKET setup{};
};

// One request in flight below the framework.
struct InFlight final : usbsim::CompletionSink, usbsim::IsoCompletionSink {
    // The record owns itself once submitted: UsbPipe::sent allocates it, and finish deletes it
    // after the completion. Only a refused send deletes it earlier.
    SentToken token = nullptr;
    Format format;
    // The caller's own URB, inside the request's memory. isoDone writes the results straight into
    // it, so it must stay valid until the completion.
    URB_ISOCH_TRANSFER* urb = nullptr;
    // The simulator works on these transfers in place, so the record can't move or go away while
    // one is submitted. Only one of the two is used, depending on the format.
    usbsim::IsoTransfer iso;
    usbsim::Transfer bulk;
    WDF_USB_REQUEST_COMPLETION_PARAMS params{};
    // Keeps the simulated device alive while the transfer is out, even if the UsbDevice that sent
    // it has been freed.
    std::shared_ptr<usbsim::Device> device;
    const void* host = nullptr;
    bool highSpeed = false;
    // Takes the record off its pipe's Outstanding list. The function holds a shared reference to
    // that list, so it still works after the pipe is gone.
    std::function<void(InFlight*)> forget;

    // End of a bulk or interrupt transfer. The byte count goes out twice, in the completion
    // parameters and as the request's information value.
    void transferDone(usbsim::Transfer& t) override {
        const NTSTATUS status = ioStatusOf(t.status);
        params.UsbdStatus = usbdStatusOf(t.status);
        if (format.kind == Format::Read) {
            params.Parameters.PipeRead.Length = static_cast<size_t>(t.actualLength);
        } else {
            params.Parameters.PipeWrite.Length = static_cast<size_t>(t.actualLength);
        }
        const ULONG_PTR info = static_cast<ULONG_PTR>(t.actualLength);
        // Called under the device's lock: the completion runs on a worker.
        platform::kernel::runAtDispatch([this, status, info] { finish(status, info); });
    }

    // End of an isochronous transfer: writes each packet's outcome into the URB first, then the
    // error count, the start frame and the overall status, and only then queues the completion.
    // The driver's completion routine therefore finds the URB fully filled in.
    void isoDone(usbsim::IsoTransfer& t) override {
        URB_ISOCH_TRANSFER& u = *urb;
        ULONG errors = 0;
        ULONG total = 0;
        for (size_t i = 0; i < t.packets.size(); ++i) {
            const usbsim::IsoPacket& p = t.packets[i];
            USBD_ISO_PACKET_DESCRIPTOR& d = u.IsoPacket[i];
            switch (p.status) {
            case usbsim::TransferStatus::Completed:
                // A transfer ended early (cancelled, device gone) leaves
                // its later packets untouched.
                d.Status = t.status == usbsim::TransferStatus::Completed || p.actualLength > 0
                               ? USBD_STATUS_SUCCESS
                               : USBD_STATUS_ISO_NOT_ACCESSED_BY_HW;
                break;
            case usbsim::TransferStatus::Error:
                d.Status = USBD_STATUS_CRC;  // damaged on the wire
                break;
            case usbsim::TransferStatus::Overflow:
                d.Status = USBD_STATUS_DATA_OVERRUN;  // longer than the endpoint or outside the buffer
                break;
            default:
                d.Status = usbdStatusOf(p.status);
                break;
            }
            // Packets that were not reached count as errors too. If a transfer of 8 packets is
            // cancelled after 3 of them carried data, the other 5 are marked as not accessed and
            // ErrorCount is 5.
            if (!USBD_SUCCESS(d.Status)) {
                ++errors;
            }
            // On an OUT transfer Length is the caller's input and stays as it was; the bytes moved
            // still count in the total.
            if (u.TransferFlags & USBD_TRANSFER_DIRECTION_IN) {
                d.Length = p.actualLength;
            }
            total += p.actualLength;
        }
        u.ErrorCount = errors;
        // At high speed the simulator counts microframes, eight to a frame, while the URB holds
        // frames: microframe 8005 is reported as frame 1000. UsbPipe::sent does the opposite
        // conversion.
        u.StartFrame = static_cast<ULONG>(highSpeed ? t.startFrame / 8 : t.startFrame);
        NTSTATUS status;
        switch (t.status) {
        case usbsim::TransferStatus::Completed:
            status = STATUS_SUCCESS;
            u.Hdr.Status = USBD_STATUS_SUCCESS;
            break;
        // A transfer that failed as a whole gets the isochronous request code here; the cause is
        // found in the packet statuses. Other ends, such as a cancel or a lost device, use the
        // common mapping.
        case usbsim::TransferStatus::Error:
            status = STATUS_UNSUCCESSFUL;
            u.Hdr.Status = USBD_STATUS_ISOCH_REQUEST_FAILED;
            break;
        default:
            status = ioStatusOf(t.status);
            u.Hdr.Status = usbdStatusOf(t.status);
            break;
        }
        params.UsbdStatus = u.Hdr.Status;
        const ULONG_PTR info = total;
        platform::kernel::runAtDispatch([this, status, info] { finish(status, info); });
    }

    // Last step of each pipe transfer the device accepted, run on a worker. The order matters:
    // forget waits for a cancel that still holds the list's lock, so the record can't be freed
    // under it. The completion then runs with the record off the list, so a routine that sends the
    // request again doesn't meet it. The delete comes last because completeSent is given the
    // params inside this object.
    void finish(NTSTATUS status, ULONG_PTR info) {
        const SentToken t = token;
        forget(this);
        platform::wdf::completeSent(t, status, info, &params);
        delete this;
    }
};

struct UsbPipe;

// Requests in flight through one target, to find them for a cancel.
struct Outstanding {
    // Guards both maps. UsbPipe::cancel also holds it across the device's cancel call, which keeps
    // finish from freeing the record meanwhile.
    std::mutex mutex;
    // Holds a record from just before its submission until finish or a refused submission removes
    // it.
    std::map<SentToken, InFlight*> byToken;
    // Written by storeFormat and read at send time. Formatting the same request again replaces its
    // entry.
    std::map<WDFREQUEST, Format> formats;

    void add(InFlight* f) {
        std::lock_guard lock(mutex);
        byToken[f->token] = f;
    }
    void remove(InFlight* f) {
        std::lock_guard lock(mutex);
        byToken.erase(f->token);
    }
};

// Backend of the device's control target. The registry owns it from a successful creation until
// deleted() takes it out, and it owns its interfaces, which in turn own their pipes.
struct UsbDevice : TargetBackend {
    std::shared_ptr<usbsim::Device> usb;
    usbsim::Bus* bus = nullptr;
    WDFIOTARGET target = nullptr;
    // Points into the object held by usb above, so it is valid as long as this device is. Null
    // when the device has no configuration.
    const usbsim::ConfigurationInfo* config = nullptr;  // the device's own, parsed once
    std::vector<std::unique_ptr<UsbInterface>> interfaces;
    Outstanding out;
    // The address serves as this opener's identity towards the simulator: the same value goes to
    // hostOpen, to transfers and cancels, including those of the pipes, and to hostClose.
    const void* host() const { return this; }

    void sent(SentToken token, WDFREQUEST request) override;
    void cancel(SentToken) override {}  // control transfers finish on the sender's thread
    void deleted() override;  // freed with its framework object
};

// One registered pipe per endpoint of each setting, created at selection.
struct UsbPipe : TargetBackend {
    UsbInterface* owner = nullptr;
    UsbDevice* device = nullptr;
    usbsim::EndpointInfo endpoint;
    // Position in the interface's settings list, which is not necessarily the alternate setting
    // number in the descriptor.
    UCHAR settingIndex = 0;
    WDFIOTARGET target = nullptr;
    bool noMaximumPacketSizeCheck = false;
    // Shared with the requests in flight: one cancelled by the device's
    // deletion ends on a worker after the pipe is freed.
    std::shared_ptr<Outstanding> out = std::make_shared<Outstanding>();

    // Continuous reader.
    struct Reader final : usbsim::CompletionSink {
        // One slot of the continuous reader. It is reused for read after read, and its buffer
        // belongs to the framework memory object, so destroying the slot doesn't free the buffer.
        UsbPipe* pipe = nullptr;
        WDFMEMORY memory = nullptr;
        uint8_t* buffer = nullptr;
        usbsim::Transfer transfer;
        void transferDone(usbsim::Transfer& t) override;
    };
    // Set once by the configuration call and not cleared again; started() does nothing without it.
    bool readerConfigured = false;
    WDF_USB_CONTINUOUS_READER_CONFIG readerConfig{};
    std::vector<std::unique_ptr<Reader>> readers;
    std::mutex readerMutex;
    std::condition_variable readerChanged;
    // Reads the reader still has to account for. A read counts from before the device sees it
    // until readDone has returned from the driver's callback.
    int readsOut = 0;
    int submitting = 0;  // refills between their look at running and the device
    // True between started() and stopped(). Like the two counters above, it is read and written
    // under readerMutex.
    bool running = false;

    void sent(SentToken token, WDFREQUEST request) override;
    void cancel(SentToken token) override;
    void started() override;
    void stopped() override;
    void deleted() override;
    void submitRead(Reader& r);
    void readDone(Reader& r, usbsim::TransferStatus status, int length);
};

// The WDFUSBINTERFACE handle is this object's address, and the registry doesn't know it. Unlike
// device and pipe handles it can't be checked, so it must not be used after the device target is
// deleted.
struct UsbInterface {
    UsbDevice* device = nullptr;
    UCHAR number = 0;
    // Pointers into the device's parsed configuration, in the order the descriptor lists them; a
    // setting index is a position in this list.
    std::vector<const usbsim::AlternateInfo*> settings;
    UCHAR current = 0;
    std::vector<std::unique_ptr<UsbPipe>> allPipes;  // kept for the device's life: handles stay valid
    std::vector<UsbPipe*> pipes;                    // of the current setting
};

// The lock covers the maps, not the objects in them: lookups return plain pointers after letting
// go of it. Callers depend on the handle not being deleted while they use the result.
struct Registry {
    std::mutex mutex;
    // The entry under a null WDFDEVICE is the fallback for devices that have no binding of their
    // own.
    std::map<WDFDEVICE, std::pair<std::shared_ptr<usbsim::Device>, usbsim::Bus*>> bindings;
    std::map<void*, std::unique_ptr<UsbDevice>> devices;  // by WDFUSBDEVICE
    std::map<void*, UsbPipe*> pipes;                      // by WDFUSBPIPE
};
// Allocated once and not freed, so it is still there for deletions that run late in process
// teardown.
Registry& registry() {
    static auto* r = new Registry;
    return *r;
}

// Turns a handle into its device. An unknown or already deleted handle is recorded as a violation
// and gives null, so callers only have to test the pointer.
UsbDevice* deviceOf(WDFUSBDEVICE h) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.devices.find(h);
    if (it == r.devices.end()) {
        platform::kernel::recordViolation("USB target call with a handle that is not a USB target device");
        return nullptr;
    }
    return it->second.get();
}

// Same contract as deviceOf, for pipes. A pipe is found from the moment buildInterfaces registers
// it, even if its setting has not been selected.
UsbPipe* pipeOf(WDFUSBPIPE h) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.pipes.find(h);
    if (it == r.pipes.end()) {
        platform::kernel::recordViolation("USB pipe call with a handle that is not a pipe");
        return nullptr;
    }
    return it->second;
}

// A plain cast without any lookup. It suits only handles given out by
// WdfUsbTargetDeviceGetInterface or by a configuration selection.
UsbInterface* interfaceOf(WDFUSBINTERFACE h) {
    return reinterpret_cast<UsbInterface*>(h);
}

// The pipes of the interface's current setting.
void choosePipes(UsbInterface& i) {
    // Rebuilds the list in the endpoint order of the setting, which defines the pipe index drivers
    // use. Setting and address must both match, since one address may occur in several settings:
    // with 0x81 in settings 0 and 1, only the pipe made for the current one is taken.
    i.pipes.clear();
    const usbsim::AlternateInfo* a = i.settings[i.current];
    for (const usbsim::EndpointInfo& e : a->endpoints) {
        for (auto& p : i.allPipes) {
            if (p->settingIndex == i.current && p->endpoint.address == e.address) {
                i.pipes.push_back(p.get());
            }
        }
    }
}

// Returns a copy, so the send works on a stable Format after the lock is released.
Format formatOf(Outstanding& out, WDFREQUEST request) {
    std::lock_guard lock(out.mutex);
    auto it = out.formats.find(request);
    return it == out.formats.end() ? Format{} : it->second;
}

// Records what a later send of this request has to do. A null memory is accepted and leaves data
// null and length 0, as for a control transfer without a data stage; pipe formats are refused
// earlier in that case.
NTSTATUS storeFormat(Outstanding& out, WDFREQUEST request, Format f, WDFMEMORY memory, PWDFMEMORY_OFFSET offset) {
    if (!request) {
        return STATUS_INVALID_PARAMETER;
    }
    if (memory) {
        size_t size = 0;
        auto* base = static_cast<uint8_t*>(WdfMemoryGetBuffer(memory, &size));
        size_t at = offset ? offset->BufferOffset : 0;
        // A BufferLength of 0 means the rest of the memory: 512 bytes with offset 64 give 448. The
        // min keeps the subtraction from wrapping when the offset lies past the end, and the check
        // below then rejects that offset.
        size_t length = offset && offset->BufferLength ? offset->BufferLength : size - std::min(at, size);
        // The offset is tested before size - at is computed, so that can't wrap either. Asking for
        // 500 bytes at offset 64 of 512 fails because only 448 are left.
        if (!base || at > size || length > size - at) {
            return STATUS_INVALID_PARAMETER;
        }
        f.memory = memory;
        f.data = base + at;
        f.length = length;
    }
    std::lock_guard lock(out.mutex);
    out.formats[request] = f;
    return STATUS_SUCCESS;
}

// Shared by the synchronous call and by requests sent to the device target. The result is the
// number of bytes moved, or a negative usbsim error.
int control(UsbDevice& d, const WDF_USB_CONTROL_SETUP_PACKET& p, uint8_t* data, uint64_t timeoutNs) {
    usbsim::SetupPacket s{p.Packet.bm.Byte, p.Packet.bRequest, p.Packet.wValue.Value, p.Packet.wIndex.Value,
                          p.Packet.wLength};
    return d.usb->hostControl(d.host(), s, data, timeoutNs);
}

// The device target carries nothing but control requests; any other format, or none, completes at
// once as an invalid request.
void UsbDevice::sent(SentToken token, WDFREQUEST request) {
    const Format f = formatOf(out, request);
    if (f.kind != Format::Control) {
        platform::wdf::completeSent(token, STATUS_INVALID_DEVICE_REQUEST, 0);
        return;
    }
    // Served on the sender's thread (control transfers are sent at passive
    // level); the completion routine runs inside completeSent, so the
    // parameters may live here.
    WDF_USB_REQUEST_COMPLETION_PARAMS params{};
    const int r = control(*this, f.setup, f.data, 0);
    params.Type = WdfUsbRequestTypeDeviceControlTransfer;
    params.Parameters.DeviceControlTransfer.Buffer = f.memory;
    params.Parameters.DeviceControlTransfer.SetupPacket = f.setup;
    // A stall is visible only here, as USBD_STATUS_STALL_PID, since its NTSTATUS is the general
    // STATUS_UNSUCCESSFUL. Drivers that probe for optional control requests need this difference.
    params.UsbdStatus = r >= 0 ? USBD_STATUS_SUCCESS : r == usbsim::kErrorPipe ? USBD_STATUS_STALL_PID
                                                                                : USBD_STATUS_DEV_NOT_RESPONDING;
    // A negative result is an error code, so it must not show up as a length.
    params.Parameters.DeviceControlTransfer.Length = static_cast<USHORT>(r > 0 ? r : 0);
    platform::wdf::completeSent(token, r >= 0 ? STATUS_SUCCESS : controlResult(r), r > 0 ? r : 0, &params);
}

// Turns the stored format into a simulator transfer. A request that can't start is completed right
// here through refuse, on the sender's thread; once the device has accepted it, the completion
// comes through finish instead. Exactly one of the two may happen for a token.
void UsbPipe::sent(SentToken token, WDFREQUEST request) {
    const Format f = formatOf(*out, request);
    auto* flight = new InFlight;
    flight->token = token;
    flight->format = f;
    flight->device = device->usb;
    flight->host = device->host();
    flight->highSpeed = device->usb->speed() == usbsim::Speed::High;
    // Captures the shared list, not the pipe, because finish may run after the pipe has been
    // freed.
    flight->forget = [out = out](InFlight* x) { out->remove(x); };
    // Completes the request without a transfer. It frees the record, so it may be called only
    // while the record is not on the list and no accepted transfer refers to it.
    auto refuse = [&](NTSTATUS status, USBD_STATUS usbd) {
        // A copy, because the original goes away with the record before the completion routine
        // gets to see it.
        WDF_USB_REQUEST_COMPLETION_PARAMS params = flight->params;
        params.UsbdStatus = usbd;
        if (flight->urb) {
            flight->urb->Hdr.Status = usbd;
        }
        delete flight;
        platform::wdf::completeSent(token, status, 0, &params);
    };
    // Listed (so a cancel finds it) only once its transfer is filled: the
    // list's lock orders the fill before a cancel's look at the transfer.
    switch (f.kind) {
    case Format::Urb: {
        flight->params.Type = WdfUsbRequestTypePipeUrb;
        flight->params.Parameters.PipeUrb.Buffer = f.memory;
        // For this format the request's memory holds the URB itself, and the data buffer is found
        // through it.
        auto* u = reinterpret_cast<URB_ISOCH_TRANSFER*>(f.data);
        // The order of the tests matters. The fixed part must fit before Function or
        // NumberOfPackets may be read, and the array of that many packets must fit before the
        // loops below walk it. PipeHandle is compared with this pipe's address, which is what
        // WdfUsbTargetPipeWdmGetPipeHandle gives out, so a URB built for another pipe is refused.
        // So is one whose direction flag disagrees with the endpoint.
        if (f.length < offsetof(URB_ISOCH_TRANSFER, IsoPacket) || u->Hdr.Function != URB_FUNCTION_ISOCH_TRANSFER ||
            f.length < GET_ISO_URB_SIZE(u->NumberOfPackets) || u->NumberOfPackets == 0 ||
            endpoint.type() != usbsim::kIsochronous || u->PipeHandle != this ||
            ((u->TransferFlags & USBD_TRANSFER_DIRECTION_IN) != 0) != endpoint.in()) {
            refuse(STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_PARAMETER);
            return;
        }
        flight->urb = u;
        usbsim::IsoTransfer& t = flight->iso;
        t.endpoint = endpoint.address;
        auto* buffer = static_cast<uint8_t*>(u->TransferBuffer);
        // The MDL is used only if the URB has no direct buffer address.
        if (!buffer && u->TransferBufferMDL) {
            buffer = static_cast<uint8_t*>(MmGetSystemAddressForMdlSafe(u->TransferBufferMDL, 0));
        }
        t.buffer = buffer;
        // The packets are checked against the buffer's pool block, where the
        // buffer comes from pool, else against the length the URB states.
        const size_t pool = buffer ? platform::kernel::poolBytesFrom(buffer) : 0;
        t.bufferLength = static_cast<uint32_t>(pool ? pool : u->TransferBufferLength);
        const bool in = endpoint.in();
        t.packets.reserve(u->NumberOfPackets);  // bounded by the URB's length, checked above
        for (ULONG i = 0; i < u->NumberOfPackets; ++i) {
            usbsim::IsoPacket p;
            p.offset = u->IsoPacket[i].Offset;
            if (in) {
                // An IN packet may fill the space up to the next packet's offset, and the last one
                // the space up to the end of the transfer buffer. Offsets 0, 192 and 384 with a
                // length of 576 give 192 bytes each. An offset that doesn't increase gives 0
                // instead of wrapping to a huge length.
                const ULONG end = i + 1 < u->NumberOfPackets ? u->IsoPacket[i + 1].Offset : u->TransferBufferLength;
                p.length = end > p.offset ? end - p.offset : 0;
            } else {
                // For OUT the caller states how much each packet sends.
                p.length = u->IsoPacket[i].Length;
            }
            t.packets.push_back(p);
        }
        t.asap = (u->TransferFlags & USBD_START_ISO_TRANSFER_ASAP) != 0;
        // Frames to microframes at high speed: frame 1000 becomes 8000. Widening to 64 bits first
        // keeps large frame numbers from overflowing in the multiplication.
        t.startFrame = flight->highSpeed ? uint64_t{u->StartFrame} * 8 : u->StartFrame;
        t.sink = flight;
        // Must be written before the submission: after it, isoDone may already have stored the
        // final status, and this would overwrite it.
        u->Hdr.Status = USBD_STATUS_SUCCESS;  // pending
        device->bus->startScheduler();
        out->add(flight);
        // After a successful return the record must not be touched here, since the transfer may
        // already have ended and finish may have deleted it.
        const int r = device->usb->hostSubmitIso(device->host(), t);
        if (r != usbsim::kSuccess) {
            // Taken off the list before refuse frees it, so a cancel can't find a dangling
            // pointer. This relies on a refused transfer not being reported to its sink as well.
            out->remove(flight);
            refuse(r == usbsim::kErrorNoDevice ? STATUS_NO_SUCH_DEVICE : STATUS_INVALID_PARAMETER,
                   r == usbsim::kErrorNoDevice ? USBD_STATUS_DEVICE_GONE : USBD_STATUS_BAD_START_FRAME);
        }
        return;
    }
    case Format::Read:
    case Format::Write: {
        const bool read = f.kind == Format::Read;
        flight->params.Type = read ? WdfUsbRequestTypePipeRead : WdfUsbRequestTypePipeWrite;
        flight->params.Parameters.PipeRead.Buffer = f.memory;
        // The request's direction has to match the endpoint's: reads need an IN endpoint, writes
        // an OUT one. Isochronous endpoints are served through URBs only.
        if (read != endpoint.in() || endpoint.type() == usbsim::kIsochronous) {
            refuse(STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_PARAMETER);
            return;
        }
        usbsim::Transfer& t = flight->bulk;
        t.endpoint = endpoint.address;
        t.type = endpoint.type();
        t.buffer = f.data;
        t.length = static_cast<int>(f.length);
        t.sink = flight;
        // Same order as for URBs: fill, list, submit, and on failure unlist before refusing.
        out->add(flight);
        const int r = device->usb->hostSubmit(device->host(), t);
        if (r != usbsim::kSuccess) {
            out->remove(flight);
            refuse(r == usbsim::kErrorNoDevice ? STATUS_NO_SUCH_DEVICE : STATUS_INVALID_PARAMETER,
                   r == usbsim::kErrorNoDevice ? USBD_STATUS_DEVICE_GONE : USBD_STATUS_INVALID_PARAMETER);
        }
        return;
    }
    default:
        // Reached by a request that was not formatted on this pipe, or one whose format doesn't
        // belong to a pipe.
        refuse(STATUS_INVALID_DEVICE_REQUEST, USBD_STATUS_INVALID_PARAMETER);
        return;
    }
}

void UsbPipe::cancel(SentToken token) {
    // Held while cancelling: the transfer's end (on a worker) waits for it
    // before it forgets and frees the record.
    std::lock_guard lock(out->mutex);
    auto it = out->byToken.find(token);
    // The transfer has ended, or the request was refused, before the cancel came; its completion
    // is under way or done, and there is nothing left to stop.
    if (it == out->byToken.end()) {
        return;
    }
    InFlight* f = it->second;
    // Picks the transfer that was really submitted, as the record contains one of each sort. If
    // the device reports the end from inside this call, that is no deadlock: the sinks only queue
    // finish, which then waits for this lock on its worker.
    if (f->format.kind == Format::Urb) {
        device->usb->hostCancelIso(device->host(), f->iso);
    } else {
        device->usb->hostCancel(device->host(), f->bulk);
    }
}

// ---- continuous reader ----

void UsbPipe::Reader::transferDone(usbsim::Transfer& t) {
    // Read here, while the device still holds its lock, and passed on by value. The driver's
    // callback runs from readDone on a worker, outside that lock.
    const usbsim::TransferStatus status = t.status;
    const int length = t.actualLength;
    UsbPipe* p = pipe;
    platform::kernel::runAtDispatch([p, this, status, length] { p->readDone(*this, status, length); });
}

// Starts one read of the continuous reader, unless the reader is stopped. Both counters go up
// under the same lock as the look at running, so a stop either prevents the read or sees that it
// has to wait for it.
void UsbPipe::submitRead(Reader& r) {
    {
        std::lock_guard lock(readerMutex);
        if (!running) {
            return;
        }
        // Filled under the lock a stop takes before it cancels the reads:
        // the cancel's look at the transfer comes after, or finds it stopped.
        r.transfer.endpoint = endpoint.address;
        r.transfer.type = endpoint.type();
        // The device writes behind the header space. With a header of 16, a transfer length of 512
        // and no trailer, the block is 528 bytes and the data takes bytes 16 to 527.
        r.transfer.buffer = r.buffer + readerConfig.HeaderLength;
        r.transfer.length = static_cast<int>(readerConfig.TransferLength);
        r.transfer.sink = &r;
        ++readsOut;
        ++submitting;
    }
    // Called without readerMutex, so the device's own locking doesn't nest inside it.
    const bool submitted = device->usb->hostSubmit(device->host(), r.transfer) == usbsim::kSuccess;
    bool stopping = false;
    {
        std::lock_guard lock(readerMutex);
        stopping = !running;
    }
    // A stop that came while the read was on its way found nothing to
    // cancel: the read is cancelled here, or the stop would wait for it
    // until the device sends.
    if (submitted && stopping) {
        device->usb->hostCancel(device->host(), r.transfer);
    }
    std::lock_guard lock(readerMutex);
    // A read the device didn't accept gets no transferDone, so its count is taken back here.
    if (!submitted) {
        --readsOut;
    }
    // Lowered only after the possible cancel above: until then stopped() keeps waiting, and
    // neither the pipe nor this slot can be freed under this function. The notification is made
    // with the lock held for the same reason.
    --submitting;
    clk::notifyAll(readerChanged);
}

// Handles the end of one read on a worker: passes data or the failure to the driver, then decides
// whether the slot goes back to the device. The slot's buffer is not given to the device again
// before the callback has returned.
void UsbPipe::readDone(Reader& r, usbsim::TransferStatus status, int length) {
    bool again = false;
    {
        std::lock_guard lock(readerMutex);
        again = running;
    }
    if (status == usbsim::TransferStatus::Completed) {
        // Data that arrives after a stop is dropped without calling the driver.
        if (again && readerConfig.EvtUsbTargetPipeReadComplete) {
            // The callback gets the whole memory block, so its data starts HeaderLength bytes in,
            // while the length counts only what the device sent.
            readerConfig.EvtUsbTargetPipeReadComplete(reinterpret_cast<WDFUSBPIPE>(target), r.memory,
                                                      static_cast<size_t>(length),
                                                      readerConfig.EvtUsbTargetPipeReadCompleteContext);
        }
    } else if (again && status != usbsim::TransferStatus::Cancelled) {
        // The failure routine hears of a vanished device too, but its answer is then ignored: a
        // stall with TRUE returned is read again, a lost device is not. Without a failure routine,
        // resume stays FALSE and this slot ends.
        const bool gone = status == usbsim::TransferStatus::NoDevice;
        BOOLEAN resume = FALSE;
        if (readerConfig.EvtUsbTargetPipeReadersFailed) {
            resume = readerConfig.EvtUsbTargetPipeReadersFailed(reinterpret_cast<WDFUSBPIPE>(target),
                                                                ioStatusOf(status), usbdStatusOf(status));
        }
        again = resume && !gone;
    } else {
        // Cancelled, or failed after a stop: the slot goes idle without a call to the driver.
        again = false;
    }
    if (again) {
        // Resubmitted before this read's own count is dropped below. The count goes from 1 to 2
        // and back to 1, so a waiting stop doesn't see 0 while the slot is still in use.
        submitRead(r);
    }
    std::lock_guard lock(readerMutex);
    --readsOut;
    clk::notifyAll(readerChanged);
}

// Starts the reader, if one is configured. A second start while it runs changes nothing, which
// matters because the configuration call starts it as well.
void UsbPipe::started() {
    if (!readerConfigured) {
        return;
    }
    {
        std::lock_guard lock(readerMutex);
        if (running) {
            return;
        }
        // Set before the loop, since submitRead gives up when running is false. The lock is
        // released in between because submitRead takes it again.
        running = true;
    }
    for (auto& r : readers) {
        submitRead(*r);
    }
}

// Stops the reader in three steps: clear running so that no slot is refilled, cancel the reads
// that are out, then wait until none is left. Doing nothing when already stopped lets both
// deletion paths call it.
void UsbPipe::stopped() {
    {
        std::lock_guard lock(readerMutex);
        if (!running) {
            return;
        }
        running = false;
    }
    for (auto& r : readers) {
        device->usb->hostCancel(device->host(), r->transfer);
    }
    // The read-complete routine never runs after the target has stopped.
    std::unique_lock lock(readerMutex);
    // Waits without a time limit, and a read counts until its callback has returned. Stopping the
    // pipe from inside the read-complete or failure routine would therefore wait for itself.
    clk::waitUntil(readerChanged, lock, clk::kNever, [&] { return readsOut == 0 && submitting == 0; });
}

// Leaves the registry first, so new calls with the handle fail, and then stops the reader. The
// object is not freed here, as its interface owns it.
void UsbPipe::deleted() {
    {
        Registry& reg = registry();
        std::lock_guard lock(reg.mutex);
        reg.pipes.erase(target);
    }
    stopped();
}

// Takes the device apart in an order that keeps workers from meeting freed objects: handles leave
// the registry, readers are stopped, the simulator is closed, and the memory goes last.
void UsbDevice::deleted() {
    std::unique_ptr<UsbDevice> self;
    {
        Registry& reg = registry();
        std::lock_guard lock(reg.mutex);
        auto it = reg.devices.find(target);
        if (it != reg.devices.end()) {
            // Ownership moves to the local pointer, so the object survives the erase and is
            // destroyed when this function returns.
            self = std::move(it->second);
            reg.devices.erase(it);
        }
        for (auto& i : interfaces) {
            for (auto& p : i->allPipes) {
                reg.pipes.erase(p->target);
            }
        }
    }
    // Done after the registry lock is released: stopped() waits for driver callbacks, and a
    // callback that makes a pipe call needs that lock in pipeOf.
    for (auto& i : interfaces) {
        for (auto& p : i->allPipes) {
            p->stopped();
        }
    }
    usb->hostClose(host());
    if (!self) {
        delete this;  // never registered
    }
}

}  // namespace

// ---- device --------------------------------------------------------------------------

NTSTATUS WdfUsbTargetDeviceCreate(WDFDEVICE device, PWDF_OBJECT_ATTRIBUTES, WDFUSBDEVICE* usbDevice) {
    if (!usbDevice) {
        return STATUS_INVALID_PARAMETER;
    }
    *usbDevice = nullptr;
    // The simulated device is looked for in three places, in this order: a binding made for this
    // WDFDEVICE, the bus device whose instance id the WDFDEVICE carries, and the binding stored
    // under the null handle. The registry lock is not held during the second search, which takes
    // locks of its own.
    Registry& reg = registry();
    std::shared_ptr<usbsim::Device> usb;
    usbsim::Bus* bus = nullptr;
    {
        std::lock_guard lock(reg.mutex);
        auto it = reg.bindings.find(device);
        if (it != reg.bindings.end()) {
            usb = it->second.first;
            bus = it->second.second;
        }
    }
    if (!usb && device) {
        // A device the host added for a node of the bus: its own unit.
        usb = platform::usbtarget::pluggedDevice(platform::wdf::deviceInstanceId(device), &bus);
    }
    if (!usb) {
        std::lock_guard lock(reg.mutex);
        auto it = reg.bindings.find(nullptr);
        if (it == reg.bindings.end()) {
            return STATUS_NO_SUCH_DEVICE;
        }
        usb = it->second.first;
        bus = it->second.second;
    }
    if (!usb->plugged()) {
        return STATUS_NO_SUCH_DEVICE;
    }
    auto d = std::make_unique<UsbDevice>();
    d->usb = usb;
    d->bus = bus;
    // Until this succeeds there is nothing to close, so the failure path can simply drop the
    // object.
    if (usb->hostOpen(d->host()) != usbsim::kSuccess) {
        return STATUS_NO_SUCH_DEVICE;
    }
    if (usb->configuration()) {
        d->config = &*usb->configuration();
    }
    d->target = platform::wdf::createBackendTarget(device, d.get());
    // The device handle and its I/O target are the same value under two types, which is why the
    // registry is keyed by the target and deleted() can look itself up.
    auto* handle = reinterpret_cast<WDFUSBDEVICE>(d->target);
    std::lock_guard lock(reg.mutex);
    // From here on the registry owns the object. The handle is returned only after this, so it is
    // known to deviceOf when the caller gets it.
    reg.devices[handle] = std::move(d);
    *usbDevice = handle;
    return STATUS_SUCCESS;
}

void WdfUsbTargetDeviceGetDeviceDescriptor(WDFUSBDEVICE usbDevice, PUSB_DEVICE_DESCRIPTOR descriptor) {
    UsbDevice* d = deviceOf(usbDevice);
    if (!d || !descriptor) {
        return;
    }
    // Cleared first, so a descriptor shorter than the structure leaves zeros in the remaining
    // fields.
    std::memset(descriptor, 0, sizeof(*descriptor));
    const usbsim::Bytes& b = d->usb->deviceDescriptor();
    if (!b.empty()) {
        std::memcpy(descriptor, b.data(), std::min(b.size(), sizeof(*descriptor)));
    }
}

// Meant to be called twice. For a 200-byte configuration, a call with a null buffer sets the
// length to 200 and returns STATUS_BUFFER_TOO_SMALL; a second call with room for 200 bytes copies
// them.
NTSTATUS WdfUsbTargetDeviceRetrieveConfigDescriptor(WDFUSBDEVICE usbDevice, PVOID buffer, PUSHORT length) {
    UsbDevice* d = deviceOf(usbDevice);
    if (!d || !length) {
        return STATUS_INVALID_PARAMETER;
    }
    if (d->usb->configurations().empty()) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    const usbsim::Bytes& c = d->usb->configurations().front();
    // The length is reported in a USHORT, so anything beyond 65535 bytes is cut off.
    const size_t total = std::min<size_t>(c.size(), 0xFFFF);
    if (!buffer || *length < total) {
        *length = static_cast<USHORT>(total);
        return STATUS_BUFFER_TOO_SMALL;
    }
    if (total > 0) {
        std::memcpy(buffer, c.data(), total);  // an empty set has no bytes to point at
    }
    *length = static_cast<USHORT>(total);
    return STATUS_SUCCESS;
}

NTSTATUS WdfUsbTargetDeviceRetrieveInformation(WDFUSBDEVICE usbDevice, PWDF_USB_DEVICE_INFORMATION information) {
    UsbDevice* d = deviceOf(usbDevice);
    if (!d || !information || information->Size != sizeof(WDF_USB_DEVICE_INFORMATION)) {
        return STATUS_INVALID_PARAMETER;
    }
    information->UsbdVersionInformation = {0x600, 0x200};
    information->HcdPortCapabilities = 0;
    ULONG traits = 0;
    // The conditional makes a temporary, a copy of the descriptor or an empty one, and the
    // reference keeps it alive to the end of the function.
    const usbsim::Bytes& c = d->usb->configurations().empty() ? usbsim::Bytes{} : d->usb->configurations().front();
    // Byte 7 of a configuration descriptor holds the attributes: 0xC0 means self-powered, 0xE0
    // adds remote wake. A set shorter than the 9-byte header contributes no traits.
    if (c.size() >= 9) {
        traits |= (c[7] & 0x40) ? WDF_USB_DEVICE_TRAIT_SELF_POWERED : 0;
        traits |= (c[7] & 0x20) ? WDF_USB_DEVICE_TRAIT_REMOTE_WAKE_CAPABLE : 0;
    }
    traits |= d->usb->speed() == usbsim::Speed::High ? WDF_USB_DEVICE_TRAIT_AT_HIGH_SPEED : 0;
    information->Traits = traits;
    return STATUS_SUCCESS;
}

NTSTATUS WdfUsbTargetDeviceRetrieveCurrentFrameNumber(WDFUSBDEVICE usbDevice, PULONG frameNumber) {
    UsbDevice* d = deviceOf(usbDevice);
    if (!d || !frameNumber) {
        return STATUS_INVALID_PARAMETER;
    }
    // The frame number comes from the bus clock and would go on counting without the device, so a
    // missing device has to be checked for separately.
    if (!d->usb->plugged()) {
        return STATUS_NO_SUCH_DEVICE;
    }
    *frameNumber = static_cast<ULONG>(clk::busFrameNumber());
    return STATUS_SUCCESS;
}

WDFIOTARGET WdfUsbTargetDeviceGetIoTarget(WDFUSBDEVICE usbDevice) {
    UsbDevice* d = deviceOf(usbDevice);
    return d ? d->target : nullptr;
}

NTSTATUS WdfUsbTargetDeviceResetPortSynchronously(WDFUSBDEVICE usbDevice) {
    UsbDevice* d = deviceOf(usbDevice);
    if (!d) {
        return STATUS_INVALID_PARAMETER;
    }
    const int r = d->usb->hostReset(d->host());
    // Any failed reset is reported as a missing device, whatever the simulator's reason.
    return r == usbsim::kSuccess ? STATUS_SUCCESS : STATUS_NO_SUCH_DEVICE;
}

// Interface objects exist from the target's creation on, as the framework
// has them; they are built on first use.
static void buildInterfaces(UsbDevice* d) {
    // Runs its course once per device. Later calls leave the list alone, so interface and pipe
    // handles already given out stay the same.
    if (!d->config || !d->interfaces.empty()) {
        return;
    }
    {
        // Interface objects in interface-number order, one per number.
        std::map<UCHAR, std::unique_ptr<UsbInterface>> byNumber;
        for (const usbsim::AlternateInfo& a : d->config->alternates) {
            // Indexing creates an empty entry for a number seen for the first time, which the next
            // lines fill. Alternates listed for interfaces 1, 0, 1 end as interface 0 with one
            // setting and interface 1 with two.
            auto& i = byNumber[a.interfaceNumber];
            if (!i) {
                i = std::make_unique<UsbInterface>();
                i->device = d;
                i->number = a.interfaceNumber;
            }
            i->settings.push_back(&a);
        }
        for (auto& [number, i] : byNumber) {
            // Pipes are made for all settings, not just the current one, so switching settings
            // later only picks among them and creates no targets.
            for (UCHAR s = 0; s < i->settings.size(); ++s) {
                for (const usbsim::EndpointInfo& e : i->settings[s]->endpoints) {
                    auto p = std::make_unique<UsbPipe>();
                    p->owner = i.get();
                    p->device = d;
                    p->endpoint = e;
                    p->settingIndex = s;
                    p->target = platform::wdf::createBackendTarget(d->target, p.get());
                    {
                        Registry& reg = registry();
                        std::lock_guard lock(reg.mutex);
                        // The lock covers the insertion alone, not the creation of the target.
                        reg.pipes[p->target] = p.get();
                    }
                    i->allPipes.push_back(std::move(p));
                }
            }
            // Only the owning pointer moves into the list; the interface stays at its address, so
            // the owner pointers set above remain right.
            d->interfaces.push_back(std::move(i));
        }
    }
}

NTSTATUS WdfUsbTargetDeviceSelectConfig(WDFUSBDEVICE usbDevice, PWDF_OBJECT_ATTRIBUTES,
                                        PWDF_USB_DEVICE_SELECT_CONFIG_PARAMS params) {
    UsbDevice* d = deviceOf(usbDevice);
    if (!d || !params || params->Size != sizeof(*params)) {
        return STATUS_INVALID_PARAMETER;
    }
    if (KeGetCurrentIrql() > PASSIVE_LEVEL) {
        // The violation is only recorded; the call goes on.
        platform::kernel::recordViolation("WdfUsbTargetDeviceSelectConfig above passive level");
    }
    if (!d->config) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    if (!d->usb->plugged()) {
        return STATUS_NO_SUCH_DEVICE;
    }
    buildInterfaces(d);
    // Every interface starts with setting index 0. Pairs may change that, so an interface not
    // named in a pair gets its first setting.
    std::vector<std::pair<UsbInterface*, UCHAR>> wanted;
    for (auto& i : d->interfaces) {
        wanted.emplace_back(i.get(), 0);
    }
    switch (params->Type) {
    case WdfUsbTargetDeviceSelectConfigTypeMultiInterface:
    case WdfUsbTargetDeviceSelectConfigTypeSingleInterface:
        break;
    case WdfUsbTargetDeviceSelectConfigTypeInterfacesPairs:
        for (UCHAR k = 0; k < params->Types.MultiInterface.NumberInterfaces; ++k) {
            const WDF_USB_INTERFACE_SETTING_PAIR& pair = params->Types.MultiInterface.Pairs[k];
            auto it = std::find_if(wanted.begin(), wanted.end(),
                                   [&](const auto& w) { return w.first == interfaceOf(pair.UsbInterface); });
            // All pairs are checked before anything is sent, so a bad one leaves the device's
            // configuration as it was. The interface has to belong to this device and the index to
            // its settings list.
            if (it == wanted.end() || pair.SettingIndex >= it->first->settings.size()) {
                return STATUS_INVALID_PARAMETER;
            }
            it->second = pair.SettingIndex;
        }
        break;
    default:
        return STATUS_INVALID_PARAMETER;
    }
    // The single-interface form has room for one interface in its result, so it is refused for a
    // device with none or several.
    if (params->Type == WdfUsbTargetDeviceSelectConfigTypeSingleInterface && wanted.size() != 1) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    // Standard SET_CONFIGURATION request (0x09) to the device. It carries the configuration's
    // value from the descriptor, not an index.
    const usbsim::SetupPacket setConfig{0x00, 0x09, d->config->configurationValue, 0, 0};
    int r = d->usb->hostControl(d->host(), setConfig, nullptr, 0);
    if (r < 0) {
        return controlResult(r);
    }
    for (auto& [i, setting] : wanted) {
        // By the USB standard, SET_CONFIGURATION puts interfaces at their default setting, so only
        // other choices need a request of their own.
        if (setting != 0) {
            // Standard SET_INTERFACE request (0x0B) to an interface. The device expects the
            // alternate number from the descriptor, so the index is translated through the
            // settings list.
            const usbsim::SetupPacket s{0x01, 0x0B, i->settings[setting]->alternate, i->number, 0};
            r = d->usb->hostControl(d->host(), s, nullptr, 0);
            if (r < 0) {
                return controlResult(r);
            }
        }
        // Updated only after the device has accepted the setting, so pipes and current setting
        // agree with what the device uses.
        i->current = setting;
        choosePipes(*i);
    }
    if (params->Type == WdfUsbTargetDeviceSelectConfigTypeSingleInterface) {
        params->Types.SingleInterface.ConfiguredUsbInterface = reinterpret_cast<WDFUSBINTERFACE>(wanted[0].first);
        params->Types.SingleInterface.NumberConfiguredPipes = static_cast<UCHAR>(wanted[0].first->pipes.size());
    } else {
        params->Types.MultiInterface.NumberOfConfiguredInterfaces = static_cast<UCHAR>(wanted.size());
    }
    return STATUS_SUCCESS;
}

UCHAR WdfUsbTargetDeviceGetNumInterfaces(WDFUSBDEVICE usbDevice) {
    UsbDevice* d = deviceOf(usbDevice);
    // Read from the configuration itself, so it works before the interfaces are built or a
    // configuration is selected.
    return d && d->config ? d->config->numInterfaces : 0;
}

WDFUSBINTERFACE WdfUsbTargetDeviceGetInterface(WDFUSBDEVICE usbDevice, UCHAR interfaceIndex) {
    UsbDevice* d = deviceOf(usbDevice);
    if (d) {
        // Building here lets a driver fetch interfaces, and name them in setting pairs, before it
        // selects a configuration.
        buildInterfaces(d);
    }
    // The index is a position in number order, not the interface number: with interfaces 0 and 2,
    // index 1 gives interface 2 and index 2 gives null.
    if (!d || interfaceIndex >= d->interfaces.size()) {
        return nullptr;
    }
    return reinterpret_cast<WDFUSBINTERFACE>(d->interfaces[interfaceIndex].get());
}

// ---- interfaces and pipes ----------------------------------------------------------------

UCHAR WdfUsbInterfaceGetInterfaceNumber(WDFUSBINTERFACE usbInterface) {
    return usbInterface ? interfaceOf(usbInterface)->number : 0;
}

UCHAR WdfUsbInterfaceGetNumSettings(WDFUSBINTERFACE usbInterface) {
    return usbInterface ? static_cast<UCHAR>(interfaceOf(usbInterface)->settings.size()) : 0;
}

UCHAR WdfUsbInterfaceGetConfiguredSettingIndex(WDFUSBINTERFACE usbInterface) {
    // An index into the settings list, in the same terms WdfUsbInterfaceSelectSetting takes; it is
    // 0 until another one is selected.
    return usbInterface ? interfaceOf(usbInterface)->current : 0;
}

UCHAR WdfUsbInterfaceGetNumConfiguredPipes(WDFUSBINTERFACE usbInterface) {
    // Is 0 before a configuration or setting has been selected, since only choosePipes fills the
    // list.
    return usbInterface ? static_cast<UCHAR>(interfaceOf(usbInterface)->pipes.size()) : 0;
}

static void fillPipeInformation(const UsbPipe& p, PWDF_USB_PIPE_INFORMATION info) {
    // Callers may pass no structure when they only want the pipe handle.
    if (!info) {
        return;
    }
    info->MaximumPacketSize = p.endpoint.maxPacketSize;
    info->EndpointAddress = p.endpoint.address;
    info->Interval = p.endpoint.interval;
    info->SettingIndex = p.settingIndex;
    switch (p.endpoint.type()) {
    case usbsim::kIsochronous:
        info->PipeType = WdfUsbPipeTypeIsochronous;
        break;
    case usbsim::kBulk:
        info->PipeType = WdfUsbPipeTypeBulk;
        break;
    case usbsim::kInterrupt:
        info->PipeType = WdfUsbPipeTypeInterrupt;
        break;
    default:
        info->PipeType = WdfUsbPipeTypeControl;
        break;
    }
    info->MaximumTransferSize = 0x400000;
}

WDFUSBPIPE WdfUsbInterfaceGetConfiguredPipe(WDFUSBINTERFACE usbInterface, UCHAR pipeIndex,
                                            PWDF_USB_PIPE_INFORMATION pipeInfo) {
    if (!usbInterface) {
        return nullptr;
    }
    UsbInterface* i = interfaceOf(usbInterface);
    // The index follows the endpoint order of the current setting, so the same index may name
    // another pipe after a change of setting. Counting up until null comes back visits them all.
    if (pipeIndex >= i->pipes.size()) {
        return nullptr;
    }
    fillPipeInformation(*i->pipes[pipeIndex], pipeInfo);
    return reinterpret_cast<WDFUSBPIPE>(i->pipes[pipeIndex]->target);
}

NTSTATUS WdfUsbInterfaceSelectSetting(WDFUSBINTERFACE usbInterface, PWDF_OBJECT_ATTRIBUTES,
                                      PWDF_USB_INTERFACE_SELECT_SETTING_PARAMS params) {
    if (!usbInterface || !params || params->Type != WdfUsbInterfaceSelectSettingTypeSetting) {
        return STATUS_INVALID_PARAMETER;
    }
    if (KeGetCurrentIrql() > PASSIVE_LEVEL) {
        platform::kernel::recordViolation("WdfUsbInterfaceSelectSetting above passive level");
    }
    UsbInterface* i = interfaceOf(usbInterface);
    // An index into the settings list; the request below carries the alternate number found there.
    const UCHAR index = params->Types.Interface.SettingIndex;
    if (index >= i->settings.size()) {
        return STATUS_INVALID_PARAMETER;
    }
    const usbsim::SetupPacket s{0x01, 0x0B, i->settings[index]->alternate, i->number, 0};
    // The last argument is a timeout in nanoseconds: 500,000,000 is half a second.
    const int r = i->device->usb->hostControl(i->device->host(), s, nullptr, 500000000);
    if (r < 0) {
        return controlResult(r);
    }
    // Reached only when the device agreed. On failure the old setting and its pipes stay in force.
    i->current = index;
    choosePipes(*i);
    return STATUS_SUCCESS;
}

void WdfUsbTargetPipeGetInformation(WDFUSBPIPE pipe, PWDF_USB_PIPE_INFORMATION pipeInfo) {
    if (UsbPipe* p = pipeOf(pipe)) {
        fillPipeInformation(*p, pipeInfo);
    }
}

void WdfUsbTargetPipeSetNoMaximumPacketSizeCheck(WDFUSBPIPE pipe) {
    if (UsbPipe* p = pipeOf(pipe)) {
        p->noMaximumPacketSizeCheck = true;
    }
}

WDFIOTARGET WdfUsbTargetPipeGetIoTarget(WDFUSBPIPE pipe) {
    UsbPipe* p = pipeOf(pipe);
    return p ? p->target : nullptr;
}

USBD_PIPE_HANDLE WdfUsbTargetPipeWdmGetPipeHandle(WDFUSBPIPE pipe) {
    // The raw pipe handle is the address of the UsbPipe. Drivers put it into a URB's PipeHandle,
    // and UsbPipe::sent compares it with itself.
    return pipeOf(pipe);
}

// ---- requests -----------------------------------------------------------------------------

NTSTATUS WdfUsbTargetDeviceSendControlTransferSynchronously(WDFUSBDEVICE usbDevice, WDFREQUEST,
                                                            PWDF_REQUEST_SEND_OPTIONS options,
                                                            PWDF_USB_CONTROL_SETUP_PACKET setupPacket,
                                                            PWDF_MEMORY_DESCRIPTOR memoryDescriptor,
                                                            PULONG bytesTransferred) {
    // Cleared before any check, so each failure path reports 0 bytes.
    if (bytesTransferred) {
        *bytesTransferred = 0;
    }
    UsbDevice* d = deviceOf(usbDevice);
    if (!d || !setupPacket) {
        return STATUS_INVALID_PARAMETER;
    }
    if (KeGetCurrentIrql() > PASSIVE_LEVEL) {
        platform::kernel::recordViolation("WdfUsbTargetDeviceSendControlTransferSynchronously above passive level");
    }
    uint8_t* data = nullptr;
    // Stays 0 without a descriptor, or with a type other than the two handled below. Then only a
    // packet whose wLength is 0 passes the size check.
    size_t room = 0;
    if (memoryDescriptor) {
        if (memoryDescriptor->Type == WdfMemoryDescriptorTypeBuffer) {
            data = static_cast<uint8_t*>(memoryDescriptor->u.BufferType.Buffer);
            room = memoryDescriptor->u.BufferType.Length;
        } else if (memoryDescriptor->Type == WdfMemoryDescriptorTypeHandle) {
            data = static_cast<uint8_t*>(WdfMemoryGetBuffer(memoryDescriptor->u.HandleType.Memory, &room));
        }
    }
    // The setup packet decides how many bytes may move, so the buffer must hold that many. A
    // request for an 18-byte descriptor into 8 bytes fails here, before the device sees it.
    if (setupPacket->Packet.wLength > room) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    // Runs on the caller's thread and returns when the transfer is over. The count it gives can be
    // less than wLength if the device sends a shorter answer.
    const int r = control(*d, *setupPacket, data, timeoutNsOf(options));
    if (r < 0) {
        return controlResult(r);
    }
    if (bytesTransferred) {
        *bytesTransferred = static_cast<ULONG>(r);
    }
    return STATUS_SUCCESS;
}

NTSTATUS WdfUsbTargetDeviceFormatRequestForControlTransfer(WDFUSBDEVICE usbDevice, WDFREQUEST request,
                                                           PWDF_USB_CONTROL_SETUP_PACKET setupPacket,
                                                           WDFMEMORY transferMemory, PWDFMEMORY_OFFSET offset) {
    UsbDevice* d = deviceOf(usbDevice);
    if (!d || !setupPacket) {
        return STATUS_INVALID_PARAMETER;
    }
    Format f;
    f.kind = Format::Control;
    f.setup = *setupPacket;
    const NTSTATUS s = storeFormat(d->out, request, f, transferMemory, offset);
    // A packet with a data stage needs memory for it; with wLength 0 a null memory is fine.
    if (NT_SUCCESS(s) && transferMemory == nullptr && setupPacket->Packet.wLength) {
        return STATUS_INVALID_PARAMETER;
    }
    return s;
}

static NTSTATUS formatPipe(WDFUSBPIPE pipe, WDFREQUEST request, WDFMEMORY memory, PWDFMEMORY_OFFSET offset,
                           Format::Kind kind) {
    UsbPipe* p = pipeOf(pipe);
    // Memory is required here, unlike for control requests, where it may be left out.
    if (!p || !memory) {
        return STATUS_INVALID_PARAMETER;
    }
    // Direction and endpoint type are not compared yet; UsbPipe::sent does that and completes a
    // mismatched request with STATUS_INVALID_PARAMETER.
    Format f;
    f.kind = kind;
    return storeFormat(*p->out, request, f, memory, offset);
}

NTSTATUS WdfUsbTargetPipeFormatRequestForUrb(WDFUSBPIPE pipe, WDFREQUEST request, WDFMEMORY urbMemory,
                                             PWDFMEMORY_OFFSET offset) {
    // Only the place of the URB is stored. Its contents are read at the send, so the driver may
    // fill it in after this call.
    return formatPipe(pipe, request, urbMemory, offset, Format::Urb);
}

NTSTATUS WdfUsbTargetPipeFormatRequestForWrite(WDFUSBPIPE pipe, WDFREQUEST request, WDFMEMORY writeMemory,
                                               PWDFMEMORY_OFFSET offset) {
    return formatPipe(pipe, request, writeMemory, offset, Format::Write);
}

NTSTATUS WdfUsbTargetPipeFormatRequestForRead(WDFUSBPIPE pipe, WDFREQUEST request, WDFMEMORY readMemory,
                                              PWDFMEMORY_OFFSET offset) {
    return formatPipe(pipe, request, readMemory, offset, Format::Read);
}

NTSTATUS WdfUsbTargetPipeResetSynchronously(WDFUSBPIPE pipe, WDFREQUEST, PWDF_REQUEST_SEND_OPTIONS options) {
    UsbPipe* p = pipeOf(pipe);
    if (!p) {
        return STATUS_INVALID_PARAMETER;
    }
    if (KeGetCurrentIrql() > PASSIVE_LEVEL) {
        platform::kernel::recordViolation("WdfUsbTargetPipeResetSynchronously above passive level");
    }
    // Standard CLEAR_FEATURE request (0x01) to an endpoint (0x02) for the feature ENDPOINT_HALT
    // (0). The index is the endpoint's address, for example 0x81 for IN endpoint 1.
    const usbsim::SetupPacket clearHalt{0x02, 0x01, 0, p->endpoint.address, 0};
    const int r = p->device->usb->hostControl(p->device->host(), clearHalt, nullptr, timeoutNsOf(options));
    return r < 0 ? controlResult(r) : STATUS_SUCCESS;
}

NTSTATUS WdfUsbTargetPipeConfigContinuousReader(WDFUSBPIPE pipe, PWDF_USB_CONTINUOUS_READER_CONFIG config) {
    UsbPipe* p = pipeOf(pipe);
    // The reader needs a completion routine, a length above 0 and an IN endpoint of type bulk or
    // interrupt, as these are the only ones submitRead can serve.
    if (!p || !config || config->Size != sizeof(*config) || !config->EvtUsbTargetPipeReadComplete ||
        config->TransferLength == 0 || !p->endpoint.in() ||
        (p->endpoint.type() != usbsim::kBulk && p->endpoint.type() != usbsim::kInterrupt)) {
        return STATUS_INVALID_PARAMETER;
    }
    // A pipe takes one reader configuration in its life. Changing it later would replace lengths
    // and callbacks under reads already out.
    if (p->readerConfigured) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    // Zero pending reads means the default of 2, so one read can be out while the driver handles
    // the other.
    const int n = config->NumPendingReads ? config->NumPendingReads : 2;
    const size_t size = config->HeaderLength + config->TransferLength + config->TrailerLength;
    for (int k = 0; k < n; ++k) {
        auto r = std::make_unique<UsbPipe::Reader>();
        r->pipe = p;
        void* buffer = nullptr;
        WDF_OBJECT_ATTRIBUTES a;
        WDF_OBJECT_ATTRIBUTES_INIT(&a);
        // Parented to the pipe's target, so the framework frees the blocks with it and the slots
        // don't have to.
        a.ParentObject = p->target;
        const NTSTATUS s = WdfMemoryCreate(&a, NonPagedPool, kReaderTag, size, &r->memory, &buffer);
        if (!NT_SUCCESS(s)) {
            // No slot has been started yet, so they can be dropped at once; the memory made so far
            // goes with the pipe's target.
            p->readers.clear();
            return s;
        }
        r->buffer = static_cast<uint8_t*>(buffer);
        p->readers.push_back(std::move(r));
    }
    // The configuration must be in place before started(), because submitRead takes its lengths
    // from it and readDone its callbacks.
    p->readerConfig = *config;
    p->readerConfigured = true;
    // A pipe's target starts with the configuration: the reader runs now.
    p->started();
    return STATUS_SUCCESS;
}

// ---- wiring -------------------------------------------------------------------------------

namespace platform::usbtarget {

// Decides which simulated device a later WdfUsbTargetDeviceCreate opens for this handle; a null
// handle sets the fallback. Binding again replaces the entry, but targets already created keep the
// device they opened.
void bindDevice(WDFDEVICE device, std::shared_ptr<usbsim::Device> usb, usbsim::Bus* bus) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.bindings[device] = {std::move(usb), bus};
}

void releaseAll() {
    Registry& r = registry();
    // Collected first and deleted after the lock is released: UsbDevice::deleted takes the same
    // lock and erases from the map this loop walks.
    std::vector<WDFIOTARGET> targets;
    {
        std::lock_guard lock(r.mutex);
        for (auto& [handle, d] : r.devices) {
            targets.push_back(d->target);
        }
        // Drops the registry's references to the bound devices, so a later creation finds no
        // binding until bindDevice is called again.
        r.bindings.clear();
    }
    // Each is freed by its deletion (UsbDevice::deleted).
    for (WDFIOTARGET t : targets) {
        WdfObjectDelete(t);
    }
}

}  // namespace platform::usbtarget
