#pragma once

#include <cstdint>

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
// each way, allocated once; one IN transfer pending at a time, without a
// time-out (a silent unit costs no wake-ups; stop cancels it, an unplug ends
// it), completed on the unit's libusb event thread. A 200 ms liveness timer on the router's
// timer list proves the router's time base runs before reception starts,
// and data of the first second after start is discarded.
class JxUsbBulkMsgChannel {
public:
    static constexpr int kSlots = 64;
    static constexpr uint16_t kAddressMask = 0x03FF;
    static constexpr uint32_t kLivenessMs = 200;
    static constexpr uint32_t kOutTimeoutMs = 5000;
    // The destructor waits at most this long for its slots to come home.
    static constexpr uint32_t kHomeStepMs = 250, kHomeSteps = 100;

    enum : int32_t { kStopped = 0, kStarting = 2, kRunning = 3, kStopRequested = 4 };

    JxUsbBulkMsgChannel(bsp::BspRouter* router, platform::usb::libusb_device_handle* handle, uint8_t inEndpoint,
                        uint8_t outEndpoint, uint32_t maxMsg);
    // Stops, leaves the route table and waits for every transfer to complete
    // and for the router to release every received buffer. What is still out
    // after that wait keeps the slots, the link and their lock alive; the
    // last of it to come back frees them.
    ~JxUsbBulkMsgChannel();
    JxUsbBulkMsgChannel(const JxUsbBulkMsgChannel&) = delete;
    JxUsbBulkMsgChannel& operator=(const JxUsbBulkMsgChannel&) = delete;

    // Builds the slots; routeBase is the unit's address block (k << 10).
    int32_t allocateTransfers(uint16_t routeBase);
    // 0 or a libusb error. Blocks for the liveness tick and the first second.
    int32_t start();
    void stop();

    bsp::BspLink* link();
    int32_t state() const;
    uint32_t maxMsg() const;
    // The unit went away: reception has stopped and the connections over
    // this link were told.
    bool linkLost() const;
    size_t freeSendSlots() const;
    size_t freeReceiveSlots() const;
    // Received buffers handed to the router so far; whether an IN
    // transfer's records wait for released slots.
    uint64_t buffersHanded() const;
    bool receptionWaiting() const;

private:
    // Everything a completion or a release reaches through its slot or link.
    class Core;
    Core* core_;
};

}  // namespace devicelib::usb
