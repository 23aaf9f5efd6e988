#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "platform/usbsim/Descriptors.h"

// One device on the simulated USB bus: its descriptors, a control handler and
// bulk endpoints with queues. A device model (simunit) feeds and drains the
// queues and answers class and vendor requests; hosts (platform/usb's
// simulated libusb, later the driver's USB target) submit transfers. The two
// meet only here, and the device decides when a transfer completes, so time
// is the bus's (platform/clock), never the host's.
namespace platform::usbsim {

// Results of host calls, with libusb's numbers.
enum Status : int {
    kSuccess = 0,
    kErrorIo = -1,
    kErrorInvalidParam = -2,
    kErrorAccess = -3,
    kErrorNoDevice = -4,
    kErrorNotFound = -5,
    kErrorBusy = -6,
    kErrorTimeout = -7,
    kErrorOverflow = -8,
    kErrorPipe = -9,
    kErrorNotSupported = -12,
};

// How a transfer ended, with libusb's transfer-status numbers.
enum class TransferStatus : int {
    Completed = 0,
    Error = 1,
    TimedOut = 2,
    Cancelled = 3,
    Stall = 4,
    NoDevice = 5,
    Overflow = 6,
};

enum class Speed { Full, High };

struct SetupPacket {
    uint8_t bmRequestType = 0;
    uint8_t bRequest = 0;
    uint16_t wValue = 0;
    uint16_t wIndex = 0;
    uint16_t wLength = 0;
    bool deviceToHost() const { return (bmRequestType & 0x80) != 0; }
    uint8_t kind() const { return (bmRequestType >> 5) & 3; }  // 0 standard, 1 class, 2 vendor
};

// A class or vendor request's answer: status kSuccess with the IN data (cut
// to wLength), or kErrorPipe for a stall.
struct ControlReply {
    int status = kSuccess;
    Bytes data;
};
// nullopt: the model does not know the request (the bus stalls it).
using ControlHandler = std::function<std::optional<ControlReply>(const SetupPacket&, const Bytes& outData)>;

// A switch on one endpoint that applies to the next transfers submitted to it
// (count of them; -1 for every transfer until clearFaults). Endpoint 0 takes
// faults for control transfers.
struct Fault {
    enum Kind {
        Stall,    // completes with a stall (control: kErrorPipe)
        Timeout,  // never served; ends at its time-out
        Delay,    // served only after delayNs of clock time
        Short,    // carries only its first `length` bytes
        Empty,    // completes at once with no data
        Error,    // completes with an I/O error
    };
    Kind kind = Stall;
    uint64_t delayNs = 0;
    int length = 0;
    int count = 1;
};

class Transfer;

// Where a host learns of finished transfers. Called with the device's lock
// held: queue the transfer and wake the host's event thread, nothing more.
class CompletionSink {
public:
    virtual void transferDone(Transfer& transfer) = 0;
    // Where the device can, it asks the sink to queue the transfer without
    // waking (false: it cannot, and transferDone follows) and calls wake()
    // once its lock is let go: a thread woken at once would only block on
    // that lock. Only for a sink that lives while its host holds the device
    // open: the last wake is over before hostClose returns.
    virtual bool queueOnly(Transfer&) { return false; }
    virtual void wake() {}

protected:
    ~CompletionSink() = default;
};

// The key under which claims, open handles and transfers are held.
using HostId = const void*;

// One bulk or interrupt request of a host. The host owns it and keeps it alive
// until its sink has been called.
class Transfer {
public:
    uint8_t endpoint = 0;
    EndpointType type = kBulk;
    uint8_t* buffer = nullptr;
    int length = 0;
    uint64_t timeoutNs = 0;  // 0: no limit
    CompletionSink* sink = nullptr;
    void* hostData = nullptr;

    // Set when the transfer completes.
    TransferStatus status = TransferStatus::Completed;
    int actualLength = 0;

private:
    friend class Device;
    HostId owner_ = nullptr;
    uint64_t deadline_ = 0;
    uint64_t readyAt_ = 0;
    std::optional<Fault> fault_;
};

// One packet of an isochronous transfer: where it lies in the transfer's
// buffer and, after completion, what moved and how it ended.
struct IsoPacket {
    uint32_t offset = 0;
    uint32_t length = 0;
    uint32_t actualLength = 0;
    TransferStatus status = TransferStatus::Completed;
};

class IsoTransfer;

// Where a host learns of finished isochronous transfers. Called without the
// device's lock, on the bus's scheduler thread (or the unplugging thread):
// hand the transfer to the host's completion context, nothing more.
class IsoCompletionSink {
public:
    virtual void isoDone(IsoTransfer& transfer) = 0;

protected:
    ~IsoCompletionSink() = default;
};

// One isochronous request: one packet per bus interval (1 ms frame at full
// speed, 125 us microframe at high speed). The host owns it and keeps it
// alive until its sink has been called.
class IsoTransfer {
public:
    uint8_t endpoint = 0;
    uint8_t* buffer = nullptr;
    uint32_t bufferLength = 0;  // the bytes the buffer really holds
    std::vector<IsoPacket> packets;
    // As soon as possible: after the endpoint's last queued transfer, or the
    // next interval when none is queued. Otherwise startFrame is the first
    // interval (in the bus's interval numbers).
    bool asap = true;
    uint64_t startFrame = 0;
    IsoCompletionSink* sink = nullptr;
    void* hostData = nullptr;

    // Set when the transfer completes; startFrame then holds the interval of
    // its first packet.
    TransferStatus status = TransferStatus::Completed;
    uint64_t completedAtNs = 0;

private:
    friend class Device;
    HostId owner_ = nullptr;
    size_t nextPacket_ = 0;
    uint64_t delayNs_ = 0;
    bool failAll_ = false;
};

// What the model sees of one OUT packet.
struct IsoOutPacket {
    uint8_t endpoint = 0;
    uint64_t frame = 0;
    const uint8_t* data = nullptr;  // null when the packet lies outside the buffer
    uint32_t length = 0;
    uint16_t maxPacketSize = 0;
    bool insideBuffer = true;       // offset + length within the transfer's buffer
};
// IN: fill at most capacity bytes for the interval; return the length, or -1
// for a packet that arrived damaged. data is null for an interval that went
// by with no transfer queued (what the device sent then is lost).
using IsoInSource = std::function<int(uint8_t endpoint, uint64_t frame, uint8_t* data, int capacity)>;
// IN: the intervals [first, first + count) went by with no transfer queued,
// in one call: a stream left to run dry through seconds would otherwise call
// the source thousands of times with null data.
using IsoLostRun = std::function<void(uint8_t endpoint, uint64_t first, uint64_t count)>;
using IsoOutSink = std::function<void(const IsoOutPacket&)>;

class Bus;

class Device {
public:
    // The configurations' bytes as GET_DESCRIPTOR returns them; the first is
    // the one in use. Speed tells which packet sizes the descriptors carry.
    Device(Bytes deviceDescriptor, std::vector<Bytes> configurations, Speed speed);
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    const Bytes& deviceDescriptor() const { return deviceDescriptor_; }
    const std::vector<Bytes>& configurations() const { return configurations_; }
    // The first of them parsed, or empty when it does not parse.
    const std::optional<ConfigurationInfo>& configuration() const { return configuration_; }
    Speed speed() const { return speed_; }
    uint16_t vendorId() const;
    uint16_t productId() const;
    bool plugged() const;
    // The hub port the device sits in (1-based). The bus gives a device
    // without one the lowest free port when it is plugged; a device keeps its
    // port when unplugged, so plugging it back takes the same port.
    uint8_t port() const { return port_.load(); }
    void setPort(uint8_t port) { port_.store(port); }

    // ---- device model side ----
    void setControlHandler(ControlHandler handler);
    // Called (without locks) after OUT data were queued on an endpoint.
    void setOutListener(std::function<void(uint8_t endpoint)> listener);
    // Called (without locks) as a host submits a bulk or interrupt transfer,
    // before the device takes it: a test holds the submitter there.
    void setSubmitListener(std::function<void(uint8_t endpoint)> listener);
    // Called on a host's reset; false: the device leaves the bus (it
    // re-enumerates as something else), the host gets kErrorNotFound.
    void setResetHandler(std::function<bool()> handler);

    // Queues one packet on a bulk or interrupt IN endpoint. A packet shorter
    // than wMaxPacketSize ends the host transfer that takes it. kErrorNotFound
    // for an unknown endpoint, kErrorInvalidParam above wMaxPacketSize.
    int feedIn(uint8_t endpoint, Bytes packet);
    // The bytes of the oldest OUT transfer received on the endpoint.
    std::optional<Bytes> takeOut(uint8_t endpoint);
    size_t inQueued(uint8_t endpoint) const;
    size_t outQueued(uint8_t endpoint) const;
    // OUT transfers held before the endpoint NAKs further ones (default 64).
    void setOutCapacity(uint8_t endpoint, size_t transfers);
    // Another program holds the interface: claims are refused with kErrorBusy.
    void setInterfaceHeldElsewhere(uint8_t interfaceNumber, bool held);
    void injectFault(uint8_t endpoint, Fault fault);
    void clearFaults(uint8_t endpoint);
    // Faults injected on the endpoint (0: control) not yet taken by a transfer.
    size_t faultsQueued(uint8_t endpoint) const;
    uint8_t alternateSetting(uint8_t interfaceNumber) const;
    // Transfers submitted on the endpoint and not yet completed.
    size_t pendingTransfers(uint8_t endpoint) const;

    // Isochronous endpoints: the model produces IN packets and takes OUT
    // packets interval by interval. On an isochronous endpoint a Delay fault
    // holds the completion of the next transfers back by delayNs, Error fails
    // every packet of them, Stall ends them at once. Without lost, the IN
    // source hears of each interval that went by with no transfer queued.
    void setIsoHandlers(IsoInSource in, IsoOutSink out, IsoLostRun lost = nullptr);
    // Intervals that passed on a streaming endpoint with no transfer queued
    // (the host let the bus run dry); counted over the device's life.
    uint64_t dryFrames(uint8_t endpoint);
    // Nanoseconds per bus interval at this device's speed.
    uint64_t intervalNs() const { return speed_ == Speed::High ? 125000u : 1000000u; }
    // The interval in progress now.
    uint64_t currentFrame() const;

    // ---- host side ----
    int hostOpen(HostId host);
    void hostClose(HostId host);
    int hostClaim(HostId host, uint8_t interfaceNumber);
    int hostRelease(HostId host, uint8_t interfaceNumber);
    // Synchronous; returns the bytes moved or a Status.
    int hostControl(HostId host, const SetupPacket& setup, uint8_t* data, uint64_t timeoutNs);
    int hostSubmit(HostId host, Transfer& transfer);
    int hostCancel(HostId host, Transfer& transfer);
    int hostReset(HostId host);
    int hostSubmitIso(HostId host, IsoTransfer& transfer);
    int hostCancelIso(HostId host, IsoTransfer& transfer);

    // Moves isochronous packets up to the present interval and completes
    // what is due; the time at which the next isochronous completion falls
    // due (clock::kNever when nothing is queued).
    void runIso();
    uint64_t nextIsoDeadline() const;

    // Completes what is due at the clock's present time; the earliest time at
    // which something more falls due (clock::kNever when nothing).
    void runDue();
    uint64_t nextDeadline() const;

private:
    friend class Bus;
    struct Endpoint {
        EndpointInfo info;  // as the interface's current alternate setting has it
        uint8_t interfaceNumber = 0;
        std::map<uint8_t, EndpointInfo> byAlternate;
        std::deque<Bytes> queue;
        size_t outCapacity = 64;
        std::deque<Transfer*> pending;
        std::deque<Fault> faults;
        std::deque<IsoTransfer*> iso;
        uint64_t nextFrame = 0;  // first interval not yet served
        bool streaming = false;  // a transfer has started since the setting changed
        uint64_t dry = 0;
    };
    using Lock = std::unique_lock<std::mutex>;
    // Within its span the completions of the device's work wake their hosts
    // once the lock is let go (CompletionSink::queueOnly).
    class WakesAfter {
    public:
        WakesAfter(Device& device, Lock& lock);
        ~WakesAfter();
        void unlock();

    private:
        Device& device_;
        Lock& lock_;
    };

    void attach(Bus* bus);
    void detach();
    Endpoint* activeEndpointLocked(uint8_t address);
    std::optional<Fault> takeFaultLocked(uint8_t endpoint);
    void completeLocked(Transfer& t, TransferStatus status);
    bool serviceLocked(Endpoint& ep, uint64_t now);
    void cancelWhereLocked(const std::function<bool(const Transfer&)>& which, TransferStatus status);
    int standardRequestLocked(const SetupPacket& s, uint8_t* data, Lock& lock);
    void notifyOut(uint8_t endpoint);
    void serviceIsoLocked(uint64_t now, std::vector<IsoTransfer*>& done);
    // The IN intervals [first, end) went by with nothing queued.
    void loseInLocked(uint8_t address, uint64_t first, uint64_t end);
    void finishIsoLocked(IsoTransfer& t, TransferStatus status, uint64_t now, std::vector<IsoTransfer*>& done);
    void cancelIsoWhereLocked(const std::function<bool(const IsoTransfer&, const Endpoint&)>& which,
                              TransferStatus status, std::vector<IsoTransfer*>& done);
    static void deliverIso(const std::vector<IsoTransfer*>& done);
    void kickBus(uint64_t dueNs);

    const Bytes deviceDescriptor_;
    const std::vector<Bytes> configurations_;
    // The first configuration as parsed once: the settings a host asks for
    // are checked against it.
    const std::optional<ConfigurationInfo> configuration_;
    const Speed speed_;
    mutable std::mutex mutex_;
    // Completions queued under the lock whose hosts wait for a wake.
    bool wakesAfter_ = false;
    std::vector<CompletionSink*> wakes_;
    // Wakes under way, counted up under the lock: hostClose waits for them.
    std::atomic<int> wakesRunning_{0};
    Bus* bus_ = nullptr;
    std::atomic<uint8_t> port_{0};
    std::set<HostId> openHosts_;
    std::map<uint8_t, HostId> claims_;
    std::set<uint8_t> heldElsewhere_;
    std::map<uint8_t, uint8_t> alternates_;
    std::map<uint8_t, Endpoint> endpoints_;  // every endpoint of every alternate setting
    std::set<uint8_t> interfaces_;
    uint8_t configurationValue_ = 0;
    std::deque<Fault> controlFaults_;
    ControlHandler controlHandler_;
    std::function<void(uint8_t)> outListener_;
    std::function<void(uint8_t)> submitListener_;
    std::function<bool()> resetHandler_;
    IsoInSource isoIn_;
    IsoOutSink isoOut_;
    IsoLostRun isoLost_;
    std::vector<IsoTransfer*> isoHeld_;  // finished, completion delayed
};

}  // namespace platform::usbsim
