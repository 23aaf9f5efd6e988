// Replies and completions of the USB audio driver as the AVStream driver
// could receive them: each internal request below the AVStream device is
// answered from the input (status, information length of any size, reply
// bytes: product id, buffer size, channel values), while a device starts,
// its filters and pins open, the pins step through their states and frames
// stream, then everything closes; any kernel violation is a crash.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "KernelFuzz.h"
#include "driverprotocol/DeviceControl.h"
#include "platform/kernel/KernelSim.h"
#include "platform/ks/KsHost.h"

namespace {

namespace ks = platform::ks;
using namespace usbaudio::internal;

using kernel_fuzz::Input;

// Success fills three of the seven entries so that many runs get past the driver's start. A choice
// byte of 9 gives 9 % 7 = 2, a success; 13 gives entry 6, the overflow status.
const NTSTATUS kStatuses[] = {STATUS_SUCCESS, STATUS_SUCCESS, STATUS_SUCCESS, STATUS_UNSUCCESSFUL,
                              STATUS_INVALID_DEVICE_REQUEST, STATUS_CANCELLED, STATUS_BUFFER_OVERFLOW};

// The USB audio driver as the input has it answer. Stream data requests
// (render stream pointers, capture thresholds) may be held and end at the
// pin's stop, as the real driver ends them.
class FuzzLower : public ks::LowerDevice {
public:
    // Holds a reference, so the Input must outlive this device and the requests sent to it.
    explicit FuzzLower(Input& in) : in_(in) {}
    ~FuzzLower() override { finishHeld(STATUS_UNSUCCESSFUL); }

    // Takes input in a fixed order: the choice byte, then, unless the request is held, the
    // information word, then the reply's own bytes. The lock keeps one request's bytes together.
    NTSTATUS dispatch(PIRP irp) override {
        ks::PIO_STACK_LOCATION s = ks::IoGetCurrentIrpStackLocation(irp);
        const ULONG code = s->DeviceIoControl.IoControlCode;
        const ULONG out = s->DeviceIoControl.OutputBufferLength;
        std::unique_lock<std::mutex> hold(mutex_);
        const uint8_t choice = in_.byte();
        if (code == JX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_STREAMPOINTER ||
            code == JX_INTERNAL_IOCTL_AVSTREAM_AUDIO_CAPTURE_THRESHOLD) {
            // An odd choice keeps the request: it stays owned here until finishHeld completes it,
            // and no information word is taken from the input.
            if (choice & 1) {
                held_.push_back(irp);
                return STATUS_PENDING;
            }
        }
        NTSTATUS status = kStatuses[choice % (sizeof kStatuses / sizeof kStatuses[0])];
        // From 0 to 63 whatever the output length is, so a completion can claim more bytes than
        // the reply wrote.
        ULONG_PTR info = in_.word() % 64;
        AvsmHeader h{};
        // A request too short for a header leaves h zeroed instead of being read past its end.
        if (code == JX_IOCTL_MESSAGE && irp->SystemBuffer && s->DeviceIoControl.InputBufferLength >= sizeof h) {
            memcpy(&h, irp->SystemBuffer, sizeof h);
        }
        if (code == JX_IOCTL_MESSAGE && h.id == AVSM_GET_SHARED_BUFFER && out >= sizeof(AvsmSharedBufferReply)) {
            // A buffer of the size the reply names, or none.
            const uint32_t size = in_.word() % (4 * 0x100000);
            // The replied address points into buffer_ and holds until the next such request
            // reassigns it. The size stays below 4 MiB, and bit 0x80 gives a null address beside
            // it: choice 0x80 is 128 % 7 = 2, so that reply even reports success.
            buffer_.assign(size, 0);
            AvsmSharedBufferReply r{{24, h.id, 0}, size, (choice & 0x80) ? 0 : reinterpret_cast<uintptr_t>(buffer_.data())};
            memcpy(irp->SystemBuffer, &r, sizeof r);
        } else if (code == JX_IOCTL_MESSAGE && h.id == AVSM_STOP) {
            // finishHeld locks the same mutex, which is not recursive, so keeping it here would
            // deadlock.
            hold.unlock();
            finishHeld(STATUS_UNSUCCESSFUL);
            hold.lock();
        } else if (out && irp->SystemBuffer) {
            in_.bytes(static_cast<uint8_t*>(irp->SystemBuffer), std::min<ULONG>(out, 24));
        }
        // A stop succeeds whatever status the choice picked; its information length still comes
        // from the input.
        if (code == JX_IOCTL_MESSAGE && h.id == AVSM_STOP) {
            status = STATUS_SUCCESS;
        }
        // Completion runs the sender's code, which may send another request into dispatch, so the
        // lock goes first. The status is returned from the local because the request may be gone
        // once completed.
        hold.unlock();
        irp->IoStatus.Status = status;
        irp->IoStatus.Information = info;
        ks::IoCompleteRequest(irp, IO_NO_INCREMENT);
        return status;
    }

    // Empties the queue under the lock and completes outside it, so each held request ends exactly
    // once even if two callers meet. With nothing held it does nothing.
    void finishHeld(NTSTATUS status) {
        std::deque<PIRP> held;
        {
            std::lock_guard<std::mutex> hold(mutex_);
            held.swap(held_);
        }
        for (PIRP irp : held) {
            irp->IoStatus.Status = status;
            irp->IoStatus.Information = 0;
            ks::IoCompleteRequest(irp, IO_NO_INCREMENT);
        }
    }

private:
    Input& in_;
    std::mutex mutex_;
    std::deque<PIRP> held_;
    std::vector<uint8_t> buffer_;
};

ks::KsHost& host() {
    // Loaded once and kept for the process, so each input pays just for its own device. A failed
    // load aborts, since no input could then test anything.
    static auto* h = [] {
        auto* host = new ks::KsHost;
        if (host->load(KASMO_AVSTREAM_DRIVER) != STATUS_SUCCESS) {
            fprintf(stderr, "the driver did not load\n");
            abort();
        }
        return host;
    }();
    return *h;
}

// The 104 bytes are a 64-byte header, the 18-byte wave format and 22 extra bytes left zero. Four
// channels of 24 bits make 4 * 24 / 8 = 12 bytes a sample frame, or 576000 a second at 48000.
std::vector<uint8_t> format(ULONG channels, ULONG bits, ULONG rate) {
    std::vector<uint8_t> f(104, 0);
    ks::KSDATAFORMAT h{104, 0, channels * bits / 8, 0, ks::KSDATAFORMAT_TYPE_AUDIO, ks::KSDATAFORMAT_SUBTYPE_PCM,
                       ks::KSDATAFORMAT_SPECIFIER_WAVEFORMATEX};
    ks::WAVEFORMATEX w{ks::WAVE_FORMAT_PCM, static_cast<uint16_t>(channels), rate, rate * channels * bits / 8,
                       static_cast<uint16_t>(channels * bits / 8), static_cast<uint16_t>(bits), 22};
    memcpy(f.data(), &h, sizeof h);
    memcpy(f.data() + 64, &w, sizeof w);
    return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ks::KsHost& h = host();
    Input in(data, size);
    auto lower = std::make_shared<FuzzLower>(in);
    ks::PKSDEVICE device = nullptr;
    if (h.addDevice(lower, &device) != STATUS_SUCCESS) {
        return 0;
    }
    h.start(device);
    ks::PFILE_OBJECT filters[2] = {}, pins[2] = {};
    h.create(device, u"\\GLOBAL", &filters[0]);
    h.create(device, u"\\AudioRender", &filters[1]);
    const uint8_t shape = in.byte();
    const std::vector<uint8_t> f = (shape & 1) ? format(2, 16, 44100) : format(4, 24, 48000);
    for (int i = 0; i < 2; ++i) {
        if (filters[i]) {
            h.createPin(device, filters[i], 0, f.data(), static_cast<ULONG>(f.size()), &pins[i]);
        }
    }
    // Must match the format chosen by the same bit. Both are 10 ms: 441 frames of 4 bytes, or 480
    // of 12.
    const ULONG frame = (shape & 1) ? 1764 : 5760;
    std::vector<uint8_t> bytes(frame, 0x5A);
    // Bit 0 of op picks the pin, bits 1 and 2 the action, higher bits its argument. 0x19 sets
    // pins[1] to state 3. A missing pin still uses up its byte.
    for (int step = 0; step < 8; ++step) {
        const uint8_t op = in.byte();
        ks::PFILE_OBJECT pin = pins[op & 1];
        if (!pin) {
            continue;
        }
        switch ((op >> 1) % 4) {
            case 0: h.setPinState(device, pin, (op >> 3) % 4); break;
            case 1: h.submitFrame(pin, (op & 1) ? bytes.data() : nullptr, (op & 1) ? frame : 0, frame, nullptr); break;
            case 2: h.setPower(device, (op & 0x20) ? ks::PowerDeviceD3 : ks::PowerDeviceD0, ks::PowerDeviceD0); break;
            default: lower->finishHeld((op & 0x40) ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL); break;
        }
        h.takeCompletedFrames(pin);
    }
    // Pins close before their filters, and filters before the device. Held requests end between
    // stop and close, so a pin does not close with one still queued.
    for (ks::PFILE_OBJECT pin : pins) {
        if (pin) {
            h.setPinState(device, pin, ks::KSSTATE_STOP);
            lower->finishHeld(STATUS_UNSUCCESSFUL);
            h.close(device, pin);
        }
    }
    for (ks::PFILE_OBJECT filter : filters) {
        if (filter) h.close(device, filter);
    }
    lower->finishHeld(STATUS_UNSUCCESSFUL);
    h.removeDevice(device);
    kernel_fuzz::abortOnKernelViolations();
    return 0;
}
