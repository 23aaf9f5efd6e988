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
    // The loop waits without a time-out: only the interrupt ends it (an
    // interrupt before the wait ends the next one).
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
    // No rounds: the wait ends at a completion, a transfer's time-out or a
    // stop's interrupt, so an idle unit costs no wake-ups.
    while (!stop_) {
        platform::usb::libusb_handle_events_timeout_completed(context_, nullptr, nullptr);
    }
    std::lock_guard hold(endLock_);
    ended_ = true;
    clk::notifyAll(endChanged_);
}

}  // namespace devicelib::usb
