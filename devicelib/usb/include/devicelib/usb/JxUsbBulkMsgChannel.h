#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "devicelib/bsp/BspRouter.h"
#include "platform/usb/Usb.h"

namespace devicelib::usb {

// Device-library status codes of the bulk channel.
enum : int32_t {
    kUsbBulkNoMemory = -2,
    kUsbBulkNoSendSlot = -9103,     // all host-to-device transfers outstanding
    kUsbBulkNoReceiveSlot = -9104,  // no slot to submit an IN transfer with
    kUsbBulkPacketTooLarge = -9107, // longer than an OUT slot holds (maxMsg + 4)
};

// The router's link to one unit over its vendor interface's bulk pair: every
// packet routed to the unit leaves as one OUT transfer (destination in the
// unit's 10-bit view), every IN transfer is split into one received buffer
// per record (source moved into the unit's address block). 64 transfer slots
// each way, allocated once; one IN transfer pending at a time, completed on
// the unit's libusb event thread. A 200 ms liveness timer on the router's
// timer list proves the router's time base runs before reception starts,
// and data of the first second after start is discarded.
class JxUsbBulkMsgChannel {
public:
    static constexpr int kSlots = 64;
    static constexpr uint16_t kAddressMask = 0x03FF;
    static constexpr uint32_t kLivenessMs = 200;
    static constexpr uint32_t kInTimeoutMs = 100;
    static constexpr uint32_t kOutTimeoutMs = 5000;

    enum : int32_t { kStopped = 0, kStarting = 2, kRunning = 3, kStopRequested = 4 };

    JxUsbBulkMsgChannel(bsp::BspRouter* router, platform::usb::libusb_device_handle* handle, uint8_t inEndpoint,
                        uint8_t outEndpoint, uint32_t maxMsg);
    // Stops, leaves the route table and waits until every transfer has
    // completed and the router has released every received buffer.
    ~JxUsbBulkMsgChannel();
    JxUsbBulkMsgChannel(const JxUsbBulkMsgChannel&) = delete;
    JxUsbBulkMsgChannel& operator=(const JxUsbBulkMsgChannel&) = delete;

    // Builds the slots; routeBase is the unit's address block (k << 10).
    int32_t allocateTransfers(uint16_t routeBase);
    // 0 or a libusb error. Blocks for the liveness tick and the first second.
    int32_t start();
    void stop();

    bsp::BspLink* link() { return &link_; }
    int32_t state() const { return state_.load(); }
    uint32_t maxMsg() const { return maxMsg_; }
    // The unit went away: reception has stopped and the connections over
    // this link were told.
    bool linkLost() const { return linkLost_.load(); }
    size_t freeSendSlots() const;
    size_t freeReceiveSlots() const;
    // Received buffers handed to the router so far; whether an IN
    // transfer's records wait for released slots.
    uint64_t buffersHanded() const { return buffersHanded_.load(); }
    bool receptionWaiting() const;

private:
    struct HostToDevice {
        JxUsbBulkMsgChannel* channel = nullptr;
        uint32_t marker = 0;
        platform::usb::libusb_transfer* transfer = nullptr;
        uint32_t length = 0;
        uint8_t* data = nullptr;
    };
    struct DeviceToHost : bsp::BspReceivedBuffer {
        JxUsbBulkMsgChannel* channel = nullptr;
        uint32_t marker = 0;
        uint32_t index = 0;
        platform::usb::libusb_transfer* transfer = nullptr;
        uint32_t filled = 0;  // bytes of the IN transfer this slot served
        uint8_t* area = nullptr;
    };

    static int32_t deliver(bsp::BspLink* link, bsp::BspPacketDescriptor* d);
    static void release(bsp::BspLink* link, bsp::BspReceivedBuffer* buffer, int32_t status);
    static void inCompletion(platform::usb::libusb_transfer* t);
    static void outCompletion(platform::usb::libusb_transfer* t);
    static void livenessTick(bsp::BspTimer* t);

    int32_t submitReceive();
    void received(DeviceToHost* r, platform::usb::libusb_transfer* t);
    // Records of data; 0 when the bytes hold none.
    static size_t countRecords(const uint8_t* data, size_t length);
    // Hands the records of an IN transfer to the router from in->data on;
    // false when they wait (parked) for released slots.
    bool dispatch(DeviceToHost* in);
    void stopTimer();
    void cancelSubmitted();
    void reportLinkLost();
    void waitMs(uint32_t stepMs, int steps, bool (JxUsbBulkMsgChannel::*done)() const);
    bool isStopped() const { return state_.load() == kStopped; }
    bool isRunningOrStopped() const { return state_.load() != kStarting; }
    bool allSlotsFree() const;
    mutable bool slotsHome_ = true;  // as the last look found them

    bsp::BspRouter* router_;
    platform::usb::libusb_device_handle* handle_;
    const uint8_t inEndpoint_;
    const uint8_t outEndpoint_;
    const uint32_t maxMsg_;
    uint16_t addressMask_ = kAddressMask;
    uint16_t routeBase_ = 0;

    bsp::BspLink link_{};
    std::unique_ptr<HostToDevice[]> sendSlots_;
    std::unique_ptr<DeviceToHost[]> receiveSlots_;
    std::unique_ptr<uint8_t[]> sendArea_;
    std::unique_ptr<uint8_t[]> receiveArea_;

    mutable std::mutex mutex_;
    std::vector<HostToDevice*> freeSend_;
    std::vector<DeviceToHost*> freeReceive_;
    std::vector<DeviceToHost*> submitted_;
    // An IN transfer whose records wait for enough free slots.
    DeviceToHost* parked_ = nullptr;
    int busy_ = 0;          // completions and releases still running on the channel
    bool closing_ = false;  // reception is not re-armed
    size_t parkedRecords_ = 0;

    std::atomic<int32_t> state_{kStopped};
    std::atomic<bool> discard_{false};
    std::atomic<bool> linkLost_{false};
    std::atomic<uint64_t> buffersHanded_{0};
    bsp::BspTimer liveness_{};
    bool timerInitialised_ = false;
};

}  // namespace devicelib::usb
