#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/usb/Usb.h"

namespace devicelib::usb {

// The one thread of an open unit on which all its transfers complete: it
// handles libusb events, waiting without a time-out of its own, until asked
// to stop. The thread
// takes part in the clock's simulation, so a test's advance() returns once
// it has run the completions that time made due.
class UsbEventThread {
public:
    explicit UsbEventThread(platform::usb::libusb_context* context);
    ~UsbEventThread();  // requestStop and join
    UsbEventThread(const UsbEventThread&) = delete;
    UsbEventThread& operator=(const UsbEventThread&) = delete;

    void start();
    // The thread ends at once, its present wait cut short.
    void requestStop();
    void join();
    bool running() const { return thread_.joinable(); }

private:
    void loop();

    platform::usb::libusb_context* context_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    // The loop's end, waited for on the clock: a joiner parked there lets a
    // stepped clock end the loop's last round.
    std::mutex endLock_;
    std::condition_variable endChanged_;
    bool ended_ = false;
};

}  // namespace devicelib::usb
