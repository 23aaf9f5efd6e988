#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "Backend.h"
#include "platform/clock/Clock.h"
#include "platform/usbsim/Bus.h"

// libusb over the simulated bus: transfers complete on the bus (data fed by
// the device model, time-outs on platform/clock) and their callbacks run in
// libusb_handle_events_timeout_completed, as with the real library.
namespace platform::usb {
namespace {

class SimContext;

// The wakes a batch on this thread holds back. Each is kept by its condition
// variable, which outlives a context closed meanwhile.
struct HeldWakes {
    int depth = 0;
    int held = 0;
    bool data = false;  // an IN completion was queued since the last wake
    std::vector<std::shared_ptr<std::condition_variable>> wakes;

    // False when no batch is open or the batch is full: wake now.
    bool hold(const std::shared_ptr<std::condition_variable>& wake) {
        if (depth == 0) {
            return false;
        }
        if (++held >= kCompletionBatchLimit) {
            release();
            return false;
        }
        if (std::find(wakes.begin(), wakes.end(), wake) == wakes.end()) {
            wakes.push_back(wake);
        }
        return true;
    }

    void drop(const std::shared_ptr<std::condition_variable>& wake) {
        wakes.erase(std::remove(wakes.begin(), wakes.end(), wake), wakes.end());
    }

    void release() {
        held = 0;
        std::vector<std::shared_ptr<std::condition_variable>> due;
        due.swap(wakes);
        for (const auto& w : due) {
            clock::notifyAll(*w);
        }
    }
};

thread_local HeldWakes tHeldWakes;

struct SimTransfer final : BackendTransfer {
    ~SimTransfer() override;
    usbsim::Transfer bus;
    TransferImpl* owner = nullptr;
    SimContext* context = nullptr;
};

class SimContext final : public libusb_context, public usbsim::CompletionSink {
public:
    explicit SimContext(usbsim::Bus& bus) : bus_(bus) {}

    usbsim::Bus& bus() { return bus_; }

    int deviceList(std::vector<libusb_device*>& out) override;

    int handleEvents(uint64_t timeoutNs, int* completed) override {
        std::lock_guard handling(handlingMutex_);
        const uint64_t deadline = clock::deadlineAfterNs(timeoutNs);
        std::deque<SimTransfer*> finished;
        // An interrupt ends the wait, not the completions already due.
        auto take = [&] {
            if (done_.empty() && !interrupted_) {
                return false;
            }
            interrupted_ = false;
            finished.swap(done_);
            return true;
        };
        for (;;) {
            {
                // Completions already told run before the bus is looked at:
                // the thread that told them may still hold the bus's lock.
                std::lock_guard lock(mutex_);
                if (completed && *completed) {
                    return LIBUSB_SUCCESS;
                }
                if (take()) {
                    break;
                }
            }
            bus_.runDue();
            const uint64_t next = bus_.nextDeadline();
            std::unique_lock lock(mutex_);
            if (completed && *completed) {
                return LIBUSB_SUCCESS;
            }
            if (take()) {
                break;
            }
            if (clock::nowNs() >= deadline) {
                return LIBUSB_SUCCESS;
            }
            // A submit since next was read may fall due sooner: read it again.
            if (kicked_) {
                kicked_ = false;
                continue;
            }
            waitsUntil_ = std::min(deadline, next);
            clock::waitUntil(*wake_, lock, waitsUntil_, [&] { return !done_.empty() || kicked_ || interrupted_; });
            waitsUntil_ = 0;
            kicked_ = false;
        }
        for (SimTransfer* t : finished) {
            libusb_transfer& pub = t->owner->pub;
            pub.status = static_cast<libusb_transfer_status>(t->bus.status);
            pub.actual_length = t->bus.actualLength;
            if (pub.callback) {
                pub.callback(&pub);
            }
        }
        return LIBUSB_SUCCESS;
    }

    // Each waker lets go of the lock before it wakes the event thread, which
    // would otherwise wake only to block on it.
    void transferDone(usbsim::Transfer& transfer) override {
        queueOnly(transfer);
        wake();
    }

    bool queueOnly(usbsim::Transfer& transfer) override {
        std::lock_guard lock(mutex_);
        done_.push_back(static_cast<SimTransfer*>(transfer.hostData));
        if (transfer.endpoint & 0x80) {
            tHeldWakes.data = true;
        }
        return true;
    }

    // Data waits for nobody: a batch holds back only completions that give
    // OUT transfers back.
    void wake() override {
        HeldWakes& h = tHeldWakes;
        if (!std::exchange(h.data, false) && h.hold(wake_)) {
            return;
        }
        h.drop(wake_);
        clock::notifyAll(*wake_);
    }

    // A transfer freed before its completion was handled (closing a handle
    // ends its transfers) must not be reported later.
    void forget(SimTransfer* t) {
        std::lock_guard lock(mutex_);
        done_.erase(std::remove(done_.begin(), done_.end(), t), done_.end());
    }

    void interruptEvents() override {
        {
            std::lock_guard lock(mutex_);
            interrupted_ = true;
        }
        clock::notifyAll(*wake_);
    }

    // A new transfer may fall due before the event thread's present wait
    // ends. One due later (an IN without a time-out, an OUT the bus took at
    // once) is seen when that wait ends: waking it now would cost a thread
    // switch each way for nothing.
    void kick() {
        const uint64_t next = bus_.nextDeadline();
        {
            std::lock_guard lock(mutex_);
            if (waitsUntil_ != 0 && next >= waitsUntil_) {
                return;
            }
            kicked_ = true;
        }
        clock::notifyAll(*wake_);
    }

private:
    usbsim::Bus& bus_;
    std::mutex handlingMutex_;
    std::mutex mutex_;
    std::shared_ptr<std::condition_variable> wake_ = std::make_shared<std::condition_variable>();
    std::deque<SimTransfer*> done_;
    bool kicked_ = false;
    bool interrupted_ = false;
    uint64_t waitsUntil_ = 0;  // the event thread's present wait ends then; 0: it does not wait
};

SimTransfer::~SimTransfer() {
    if (context) {
        context->forget(this);
    }
}

class SimDevice final : public libusb_device {
public:
    SimDevice(SimContext* ctx, std::shared_ptr<usbsim::Device> device)
        : libusb_device(ctx), device_(std::move(device)) {}

    int deviceDescriptor(libusb_device_descriptor* d) override {
        const usbsim::Bytes& b = device_->deviceDescriptor();
        if (b.size() < 18) {
            return LIBUSB_ERROR_IO;
        }
        auto u16 = [&](size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); };
        *d = libusb_device_descriptor{b[0],    b[1],    u16(2),  b[4],  b[5],  b[6],  b[7],
                                      u16(8),  u16(10), u16(12), b[14], b[15], b[16], b[17]};
        return LIBUSB_SUCCESS;
    }

    int configurationBytes(uint8_t index, std::vector<uint8_t>& out) override {
        if (index >= device_->configurations().size()) {
            return LIBUSB_ERROR_NOT_FOUND;
        }
        out = device_->configurations()[index];
        return LIBUSB_SUCCESS;
    }

    int open(libusb_device_handle** handle) override;

    // One root hub; the device sits in one of its ports.
    uint8_t busNumber() override { return 1; }
    int portNumbers(uint8_t* ports, int length) override {
        if (length < 1) {
            return LIBUSB_ERROR_OVERFLOW;
        }
        ports[0] = device_->port();
        return 1;
    }

    const std::shared_ptr<usbsim::Device>& device() const { return device_; }
    SimContext& context() { return *static_cast<SimContext*>(ctx); }

private:
    std::shared_ptr<usbsim::Device> device_;
};

class SimHandle final : public libusb_device_handle {
public:
    explicit SimHandle(SimDevice* dev) : libusb_device_handle(dev) {}

    usbsim::Device& device() { return *static_cast<SimDevice*>(dev)->device(); }

    int claim(int number) override {
        if (number < 0 || number > 255) {
            return LIBUSB_ERROR_INVALID_PARAM;
        }
        return device().hostClaim(this, static_cast<uint8_t>(number));
    }

    int release(int number) override {
        if (number < 0 || number > 255) {
            return LIBUSB_ERROR_INVALID_PARAM;
        }
        return device().hostRelease(this, static_cast<uint8_t>(number));
    }

    int reset() override { return device().hostReset(this); }

    int control(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, unsigned char* data,
                uint16_t length, unsigned int timeoutMs) override {
        const usbsim::SetupPacket setup{requestType, request, value, index, length};
        return device().hostControl(this, setup, data, static_cast<uint64_t>(timeoutMs) * 1000000u);
    }

    int submit(TransferImpl& impl) override {
        auto* t = dynamic_cast<SimTransfer*>(impl.backend);
        if (!t) {
            delete impl.backend;
            impl.backend = t = new SimTransfer;
            t->owner = &impl;
        }
        const libusb_transfer& pub = impl.pub;
        t->bus.endpoint = pub.endpoint;
        t->bus.type = static_cast<usbsim::EndpointType>(pub.type);
        t->bus.buffer = pub.buffer;
        t->bus.length = pub.length;
        t->bus.timeoutNs = static_cast<uint64_t>(pub.timeout) * 1000000u;
        t->bus.sink = &context();
        t->bus.hostData = t;
        t->context = &context();
        const int status = device().hostSubmit(this, t->bus);
        if (status == LIBUSB_SUCCESS) {
            context().kick();
        }
        return status;
    }

    int cancel(TransferImpl& impl) override {
        auto* t = dynamic_cast<SimTransfer*>(impl.backend);
        return t ? device().hostCancel(this, t->bus) : LIBUSB_ERROR_NOT_FOUND;
    }

    void close() override { device().hostClose(this); }

private:
    SimContext& context() { return static_cast<SimDevice*>(dev)->context(); }
};

int SimContext::deviceList(std::vector<libusb_device*>& out) {
    for (const auto& device : bus_.devices()) {
        out.push_back(new SimDevice(this, device));
    }
    return LIBUSB_SUCCESS;
}

int SimDevice::open(libusb_device_handle** handle) {
    auto h = std::make_unique<SimHandle>(this);
    const int status = device_->hostOpen(h.get());
    if (status != LIBUSB_SUCCESS) {
        return status;
    }
    *handle = h.release();
    return LIBUSB_SUCCESS;
}

}  // namespace

void beginCompletionBatch() {
    ++tHeldWakes.depth;
}

void endCompletionBatch() {
    HeldWakes& h = tHeldWakes;
    if (h.depth > 0 && --h.depth == 0) {
        h.release();
    }
}

libusb_context* makeSimulatedContext(usbsim::Bus& bus) {
    return new SimContext(bus);
}

}  // namespace platform::usb
