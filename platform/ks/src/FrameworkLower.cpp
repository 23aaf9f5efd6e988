/*
 * Carries IRPs sent down a KS stack into a framework driver's device, and publishes interfaces
 * whose opens enter at the top of that stack. An open creates an OpenFile stored under its file
 * object; device controls look it up there, and close takes it out. Internal requests enter the
 * driver on the caller's thread, or wait in a queue served by sender threads. The flag entering_
 * passes between the two routes so that requests go in one after another, and both routes complete
 * the IRP through finish.
 */
#include "platform/ks/FrameworkLower.h"

#include <cstring>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "KsInternal.h"
#include "platform/clock/Clock.h"

namespace platform::ks {

namespace {

namespace clk = platform::clock;

class FrameworkLower : public LowerDevice {
public:
    FrameworkLower(wdf::DriverHost& host, WDFDEVICE device) : host_(host), device_(device) {}

    // Senders leave only when stop_ is set and work_ is empty, so requests still queued are served
    // before the joins return. The joins run without poolMutex_, because a sender needs it to wake
    // and leave.
    ~FrameworkLower() override {
        std::vector<std::thread> threads;
        {
            std::lock_guard<std::mutex> hold(poolMutex_);
            stop_ = true;
            threads.swap(threads_);
            clk::notifyAll(poolChanged_);
        }
        for (auto& t : threads) {
            t.join();
        }
    }

    // Internal requests return STATUS_PENDING; the other majors are completed before this returns,
    // with the same status in the IRP.
    NTSTATUS dispatch(PIRP irp) override {
        PIO_STACK_LOCATION s = IoGetCurrentIrpStackLocation(irp);
        switch (s->MajorFunction) {
            case IRP_MJ_INTERNAL_DEVICE_CONTROL:
                return sendInternal(irp);
            case IRP_MJ_CREATE:
                return complete(irp, open(s->FileObject), 0);
            case IRP_MJ_DEVICE_CONTROL:
                return deviceControl(irp);
            case IRP_MJ_CLEANUP:
            case IRP_MJ_CLOSE: {
                // Cleanup leaves the entry in files_ so that the later close still finds it; close
                // removes it. A file object with no entry still completes with success.
                std::shared_ptr<deviceio::OpenFile> file = fileOf(s->FileObject, s->MajorFunction == IRP_MJ_CLOSE);
                if (file) {
                    s->MajorFunction == IRP_MJ_CLEANUP ? file->cleanup() : file->close();
                }
                return complete(irp, STATUS_SUCCESS, 0);
            }
            default:
                return complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
        }
    }

private:
    // The status comes back from the argument, not from the IRP, which may already be freed once
    // IoCompleteRequest returns.
    static NTSTATUS complete(PIRP irp, NTSTATUS status, ULONG_PTR information) {
        irp->IoStatus.Status = status;
        irp->IoStatus.Information = information;
        IoCompleteRequest(irp, 0);
        return status;
    }

    NTSTATUS open(PFILE_OBJECT file) {
        if (!file) {
            return STATUS_INVALID_PARAMETER;
        }
        // FileName.Length counts bytes, so a Length of 8 gives a name of four UTF-16 units.
        std::u16string name(file->FileName.Buffer ? file->FileName.Buffer : u"", file->FileName.Length / 2);
        std::unique_ptr<deviceio::OpenFile> opened;
        const NTSTATUS status = host_.openFile(device_, name, &opened);
        if (NT_SUCCESS(status)) {
            // The driver's open has already run without mutex_; the lock covers just the map
            // entry, and a failed open leaves no entry.
            std::lock_guard<std::mutex> hold(mutex_);
            files_[file] = std::move(opened);
        }
        return status;
    }

    // Returns a shared reference, so a request in progress keeps its OpenFile alive even if a
    // close takes the entry out meanwhile.
    std::shared_ptr<deviceio::OpenFile> fileOf(PFILE_OBJECT file, bool take) {
        std::lock_guard<std::mutex> hold(mutex_);
        auto it = files_.find(file);
        if (it == files_.end()) {
            return nullptr;
        }
        std::shared_ptr<deviceio::OpenFile> f = it->second;
        if (take) {
            files_.erase(it);
        }
        return f;
    }

    NTSTATUS deviceControl(PIRP irp) {
        PIO_STACK_LOCATION s = IoGetCurrentIrpStackLocation(irp);
        std::shared_ptr<deviceio::OpenFile> file = fileOf(s->FileObject, false);
        if (!file) {
            return complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
        }
        const ULONG inSize = s->DeviceIoControl.InputBufferLength, outSize = s->DeviceIoControl.OutputBufferLength;
        // The input is copied because SystemBuffer also receives the output: a driver that writes
        // its reply early would otherwise overwrite input it has yet to read.
        std::vector<uint8_t> in(static_cast<const uint8_t*>(irp->SystemBuffer),
                                static_cast<const uint8_t*>(irp->SystemBuffer) + (irp->SystemBuffer ? inSize : 0));
        uint32_t information = 0;
        const NTSTATUS status = file->deviceControl(s->DeviceIoControl.IoControlCode, in.data(), inSize,
                                                    irp->SystemBuffer, outSize, &information);
        return complete(irp, status, information);
    }

    // An internal request enters the USB audio driver on the caller's thread,
    // as a call down a stack does; its completion runs where the driver
    // completes it. Only when that could break order or re-enter the driver
    // does it go to a pool of sender threads instead: while the pool holds
    // requests, or from inside a completion (the driver may be completing
    // under its own lock, and a request sent from there would enter it
    // again).
    NTSTATUS sendInternal(PIRP irp) {
        // Marked before the IRP is queued or sent, since from then on another thread may complete
        // it.
        IoMarkIrpPending(irp);
        {
            std::lock_guard<std::mutex> hold(poolMutex_);
            if (tCompleting > 0 || entering_ || !work_.empty()) {
                work_.push_back(irp);
                // A woken sender counts as idle until it takes its request, and that request
                // counts in work_ until then, so the two numbers compare fairly. With one idle
                // sender, a first queued request starts no thread and a second one does.
                if (work_.size() > idle_) {
                    clk::expectSimulationThread();
                    threads_.emplace_back([this] { senderLoop(); });
                }
                clk::notifyOne(poolChanged_);
                return STATUS_PENDING;
            }
            // Stays set while the lock is dropped, so a request arriving from another thread is
            // queued behind this one instead of entering beside it.
            entering_ = true;
        }
        PIO_STACK_LOCATION s = IoGetCurrentIrpStackLocation(irp);
        const ULONG outSize = s->DeviceIoControl.OutputBufferLength;
        host_.sendInternalAsync(device_, s->DeviceIoControl.IoControlCode, irp->SystemBuffer,
                                irp->SystemBuffer ? s->DeviceIoControl.InputBufferLength : 0, outSize,
                                [irp, outSize](NTSTATUS status, const uint8_t* reply, uint32_t information) {
                                    finish(irp, outSize, status, reply, information);
                                });
        // The IRP may be complete and gone by now, so nothing below touches it. Senders could not
        // take queued work while entering_ was set, hence the wake-up.
        std::lock_guard<std::mutex> hold(poolMutex_);
        entering_ = false;
        if (!work_.empty()) {
            clk::notifyAll(poolChanged_);
        }
        return STATUS_PENDING;
    }

    // Completes irp with the driver's reply at dispatch level, as a
    // completion from below runs.
    static void finish(PIRP irp, ULONG outSize, NTSTATUS status, const uint8_t* reply, uint32_t information) {
        // The clamped count is both copied and reported: a reply of 64 bytes to a 16-byte buffer
        // copies 16 and sets Information to 16.
        information = std::min<uint32_t>(information, outSize);
        if (information && irp->SystemBuffer) {
            memcpy(irp->SystemBuffer, reply, information);
        }
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        // Raised around the completion alone, so that a request sent by a completion routine on
        // this thread is queued by sendInternal.
        ++tCompleting;
        complete(irp, status, information);
        --tCompleting;
        KeLowerIrql(old);
    }

    void senderLoop() {
        clk::SimulationThread sim(true);
        std::unique_lock<std::mutex> hold(poolMutex_);
        for (;;) {
            ++idle_;
            // Requests enter the driver in the order they came: the next
            // is taken only once this one's dispatch has taken it.
            clk::waitUntil(poolChanged_, hold, clk::kNever,
                           [&] { return (stop_ && work_.empty()) || (!work_.empty() && !entering_); });
            --idle_;
            // The wait ends with an empty queue only when stop_ is set.
            if (work_.empty()) {
                return;  // stopping
            }
            PIRP irp = work_.front();
            work_.pop_front();
            // Set under the same lock as the pop. If that pop emptied work_, this flag alone keeps
            // a new direct send from overtaking the request.
            entering_ = true;
            hold.unlock();
            serve(irp);
            hold.lock();
        }
    }

    // Blocks until the reply is there. The callback clears entering_ earlier, so another sender
    // can bring in the next request while this one is still outstanding.
    void serve(PIRP irp) {
        PIO_STACK_LOCATION s = IoGetCurrentIrpStackLocation(irp);
        const ULONG inSize = s->DeviceIoControl.InputBufferLength;
        const ULONG outSize = s->DeviceIoControl.OutputBufferLength;
        std::vector<uint8_t> reply(std::max<ULONG>(outSize, 1));
        uint32_t information = 0;
        const NTSTATUS status = host_.sendInternal(device_, s->DeviceIoControl.IoControlCode, irp->SystemBuffer,
                                                   irp->SystemBuffer ? inSize : 0, outSize ? reply.data() : nullptr,
                                                   outSize, &information, [this] {
                                                       std::lock_guard<std::mutex> hold(poolMutex_);
                                                       entering_ = false;
                                                       clk::notifyAll(poolChanged_);
                                                   });
        finish(irp, outSize, status, outSize ? reply.data() : nullptr, information);
    }

    // Completions of this thread still running: a request they send goes
    // to the pool.
    static thread_local int tCompleting;

    wdf::DriverHost& host_;
    WDFDEVICE device_;
    // Guards files_; poolMutex_ guards the queue, the counters, the flags and the thread list.
    std::mutex mutex_;
    std::mutex poolMutex_;
    std::condition_variable poolChanged_;
    std::deque<PIRP> work_;
    size_t idle_ = 0;
    bool entering_ = false;  // a request is on its way into the driver
    bool stop_ = false;
    std::vector<std::thread> threads_;
    std::map<PFILE_OBJECT, std::shared_ptr<deviceio::OpenFile>> files_;
};

thread_local int FrameworkLower::tCompleting = 0;

// Passes the file name on unchanged. The file object made by create is handed to the KsHostFile;
// on failure the caller's pointer is left alone.
class TopEndpoint : public deviceio::Endpoint {
public:
    TopEndpoint(KsHost& host, PKSDEVICE device) : host_(host), device_(device) {}
    NTSTATUS open(const std::u16string& fileName, std::unique_ptr<deviceio::OpenFile>* file) override {
        PFILE_OBJECT f = nullptr;
        const NTSTATUS status = host_.create(device_, fileName, &f);
        if (NT_SUCCESS(status)) {
            *file = std::make_unique<KsHostFile>(host_, device_, f);
        }
        return status;
    }

private:
    KsHost& host_;
    PKSDEVICE device_;
};

}  // namespace

std::shared_ptr<LowerDevice> makeFrameworkLower(wdf::DriverHost& host, WDFDEVICE device) {
    return std::make_shared<FrameworkLower>(host, device);
}

// An interface already registered under the same path is removed first, so that later opens of
// that path reach the KS stack's top rather than the earlier endpoint. One endpoint serves all the
// paths.
void publishAbove(KsHost& host, PKSDEVICE device, const std::vector<deviceio::InterfaceInfo>& interfaces) {
    auto endpoint = std::make_shared<TopEndpoint>(host, device);
    for (const auto& i : interfaces) {
        deviceio::removeInterface(i.path);
        deviceio::addInterface(i, endpoint);
    }
}

}  // namespace platform::ks
