#include "devicelib/usb/UsbEventThread.h"

#include "platform/clock/Clock.h"

namespace devicelib::usb {

namespace clk = platform::clock;

UsbEventThread::UsbEventThread(platform::usb::libusb_context* context) : context_(context) {}

UsbEventThread::~UsbEventThread() {
    requestStop();
    join();
}

void UsbEventThread::start() {
    if (thread_.joinable()) {
        return;
    }
    stop_ = false;
    {
        std::lock_guard hold(endLock_);
        ended_ = false;
    }
    clk::expectSimulationThread();
    thread_ = std::thread([this] { loop(); });
}

void UsbEventThread::requestStop() {
    stop_ = true;
    // A closing unit need not wait out the round in progress (a joined
    // thread's context may be gone).
    if (thread_.joinable()) {
        platform::usb::libusb_interrupt_event_handler(context_);
    }
}

void UsbEventThread::join() {
    if (thread_.joinable()) {
        {
            std::unique_lock hold(endLock_);
            clk::waitUntil(endChanged_, hold, clk::kNever, [this] { return ended_; });
        }
        thread_.join();
    }
}

void UsbEventThread::loop() {
    clk::SimulationThread simulation(true);
    while (!stop_) {
        timeval tv{0, kRoundMs * 1000};
        platform::usb::libusb_handle_events_timeout_completed(context_, &tv, nullptr);
    }
    std::lock_guard hold(endLock_);
    ended_ = true;
    clk::notifyAll(endChanged_);
}

}  // namespace devicelib::usb
