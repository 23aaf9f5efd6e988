/*
 * Puts a scripted device under the AVStream driver, so that a fuzz input decides when and how the
 * driver's MIDI requests end. Requests the driver sends down reach dispatch, which answers most at
 * once but parks render records and retrieves in two queues, oldest first. The target then ends
 * them one at a time, or a deactivation or teardown ends them all. A rig brings up device, filter
 * and running pin on one host shared by the whole process, and takes them down in reverse,
 * checking for kernel violations last.
 */
#pragma once

// The USB audio driver below the AVStream driver's MIDI pins, for the MIDI
// fuzz targets: a MIDI product, activation and deactivation, render records
// checked and held, retrieves held until the input answers them.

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

namespace midi_fuzz {

namespace ks = platform::ks;
using namespace usbaudio::internal;

using kernel_fuzz::Input;

class MidiLower : public ks::LowerDevice {
public:
    ~MidiLower() override { finish(held_, STATUS_UNSUCCESSFUL); }

    // Parked requests return STATUS_PENDING and belong to their queue from then on; another thread
    // may complete them as soon as the lock is released. Everything else, including unknown codes
    // and messages too short to parse, completes here with success and no bytes.
    NTSTATUS dispatch(PIRP irp) override {
        ks::PIO_STACK_LOCATION s = ks::IoGetCurrentIrpStackLocation(irp);
        const ULONG code = s->DeviceIoControl.IoControlCode;
        const ULONG in = s->DeviceIoControl.InputBufferLength, out = s->DeviceIoControl.OutputBufferLength;
        NTSTATUS status = STATUS_SUCCESS;
        ULONG_PTR info = 0;
        if (code == JX_IOCTL_MESSAGE && in >= sizeof(AvsmHeader)) {
            // The header is copied out first because the reply is written over it in the same
            // system buffer.
            AvsmHeader h{};
            memcpy(&h, irp->SystemBuffer, sizeof h);
            if (h.id == AVSM_GET_PID && out >= sizeof(AvsmPidReply)) {
                const AvsmPidReply r{{16, h.id, 0}, 0x4247};
                memcpy(irp->SystemBuffer, &r, sizeof r);
                info = sizeof r;
            } else if (h.id == AVSM_GET_SHARED_BUFFER && out >= sizeof(AvsmSharedBufferReply)) {
                // The driver gets the buffer's address as a plain integer, so buffer_ must not be
                // resized while this object is in use.
                const AvsmSharedBufferReply r{{24, h.id, 0}, static_cast<uint32_t>(buffer_.size()),
                                              reinterpret_cast<uintptr_t>(buffer_.data())};
                memcpy(irp->SystemBuffer, &r, sizeof r);
                info = sizeof r;
            }
        } else if (code == JX_INTERNAL_IOCTL_MIDI_RENDER_STREAMPOINTER) {
            check(irp, in);
            std::lock_guard<std::mutex> hold(mutex_);
            held_.push_back(irp);
            return STATUS_PENDING;
        } else if (code == JX_INTERNAL_IOCTL_MIDI_RETRIEVE) {
            std::lock_guard<std::mutex> hold(mutex_);
            retrieves_.push_back(irp);
            return STATUS_PENDING;
        } else if (code == JX_INTERNAL_IOCTL_MIDI_DEACTIVATE) {
            // Called without the mutex, which finishOne takes itself. The parked requests end
            // before the deactivation completes.
            finishAll(STATUS_UNSUCCESSFUL);
        }
        irp->IoStatus.Status = status;
        irp->IoStatus.Information = info;
        ks::IoCompleteRequest(irp, IO_NO_INCREMENT);
        return status;
    }

    // The oldest render record ends with status.
    void completeRecord(NTSTATUS status) { finishOne(held_, status, nullptr, 0, 0); }
    // The oldest retrieve gets the bytes there are, with information n
    // whatever its buffer and the bytes.
    void answerRetrieve(NTSTATUS status, const uint8_t* bytes, size_t count, ULONG n) {
        finishOne(retrieves_, status, bytes, count, n);
    }
    void finishAll(NTSTATUS status) {
        finish(held_, status);
        finish(retrieves_, status);
    }
    // Counts the records that passed the check since construction, not those still held;
    // completing one does not lower it.
    size_t records() const { return recordCount_; }

private:
    void check(PIRP irp, ULONG in) {
        uint32_t head[2] = {};
        if (in >= 8 && irp->SystemBuffer) memcpy(head, irp->SystemBuffer, 8);
        // A record needs bytes after its two leading words, so 8 is refused and 9 to 2048 pass.
        // Without a system buffer the words stay zero and the first test on them aborts.
        if (in <= 8 || in > 2048 || head[0] != 1 || head[1] > 3) {
            fprintf(stderr, "bad render record: %u bytes, %u %u\n", in, head[0], head[1]);
            abort();
        }
        ++recordCount_;
    }
    void finishOne(std::deque<PIRP>& queue, NTSTATUS status, const uint8_t* bytes, size_t count, ULONG n) {
        PIRP irp = nullptr;
        {
            // The lock covers only the removal. Completion can run the driver's own routines, and
            // one that sends a new request comes back into dispatch, which would deadlock on a
            // mutex still held. An empty queue is ignored, so an input may answer requests that
            // were never made.
            std::lock_guard<std::mutex> hold(mutex_);
            if (queue.empty()) return;
            irp = queue.front();
            queue.pop_front();
        }
        const ULONG out = ks::IoGetCurrentIrpStackLocation(irp)->DeviceIoControl.OutputBufferLength;
        // The copy is bounded by the output buffer, but the reported length is not: 40 bytes for a
        // 16-byte buffer with n = 100 copies 16 and reports 100.
        if (bytes && irp->SystemBuffer) memcpy(irp->SystemBuffer, bytes, std::min<size_t>(count, out));
        irp->IoStatus.Status = status;
        irp->IoStatus.Information = n;
        ks::IoCompleteRequest(irp, IO_NO_INCREMENT);
    }
    // Tests the queue anew after each completion, so requests that arrive meanwhile are ended too.
    void finish(std::deque<PIRP>& queue, NTSTATUS status) {
        while (!queue.empty()) finishOne(queue, status, nullptr, 0, 0);
    }

    std::mutex mutex_;
    std::deque<PIRP> held_, retrieves_;
    std::vector<uint8_t> buffer_ = std::vector<uint8_t>(2 * 0x10000, 0);
    size_t recordCount_ = 0;
};

// Loaded on first use and never destroyed, so all rigs of a process share one loaded driver.
inline ks::KsHost& host() {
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

inline std::vector<uint8_t> musicFormat() {
    std::vector<uint8_t> f(sizeof(ks::KSDATAFORMAT), 0);
    const ks::KSDATAFORMAT h{sizeof(ks::KSDATAFORMAT), 0, 0, 0, ks::KSDATAFORMAT_TYPE_MUSIC,
                             ks::KSDATAFORMAT_SUBTYPE_MIDI, ks::KSDATAFORMAT_SPECIFIER_NONE};
    memcpy(f.data(), &h, sizeof h);
    return f;
}

inline void failOnViolations() { kernel_fuzz::abortOnKernelViolations(); }

// A started device with one MIDI pin of the filter name open and running.
struct Rig {
    // Each step needs the handle from the one before. After a failure the later handles stay null,
    // and the destructor skips them.
    explicit Rig(const char16_t* filterName) {
        if (host().addDevice(lower, &device) != STATUS_SUCCESS) return;
        host().start(device);
        host().create(device, filterName, &filter);
        const std::vector<uint8_t> f = musicFormat();
        if (filter) host().createPin(device, filter, 0, f.data(), static_cast<ULONG>(f.size()), &pin);
        if (pin) host().setPinState(device, pin, ks::KSSTATE_RUN);
    }
    ~Rig() {
        if (pin) {
            host().setPinState(device, pin, ks::KSSTATE_STOP);
            // The stopped pin's parked requests end before the close, so that it finds none
            // outstanding. The later call covers a pin that never opened and anything sent during
            // the closes.
            lower->finishAll(STATUS_UNSUCCESSFUL);
            host().close(device, pin);
        }
        if (filter) host().close(device, filter);
        lower->finishAll(STATUS_UNSUCCESSFUL);
        if (device) host().removeDevice(device);
        failOnViolations();
    }
    std::shared_ptr<MidiLower> lower = std::make_shared<MidiLower>();
    ks::PKSDEVICE device = nullptr;
    ks::PFILE_OBJECT filter = nullptr, pin = nullptr;
};

}  // namespace midi_fuzz
