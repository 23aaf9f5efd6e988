#pragma once

// The message router inside the driver: the device library's routing core
// compiled with kernel locks, run on a system thread of its own, and the
// endpoint channels that hand messages between the bulk pipes and openers.
// A message is never copied inside the router: delivery records point into
// the submitting channel's buffer until the consumer completes them.

#include <atomic>
#include <cstdint>

#include "devicelib/bsp/BspRuntime.h"
#include "drivers/usbaudio/Support.h"
#include "platform/kernel/Kernel.h"

namespace usbaudio {

class CallbackNotifier;

// Pool tag of the router's core and the channels' buffer blocks: "JxRt".
constexpr ULONG kRouterTag = 0x7452784A;

// The routing core's lock policy in the driver: spin locks, a kernel mutex
// and a kernel semaphore.
struct KernelBspSync {
    static constexpr int kDescriptorBlock = 32;
    static constexpr LONG kSemaphoreLimit = 1000;

    class Mutex {
    public:
        Mutex() { KeInitializeMutex(&mutex_, 0); }
        void lock();
        void unlock() { KeReleaseMutex(&mutex_, FALSE); }

    private:
        KMUTEX mutex_{};
    };
    // The driver carries no connections, the only users of a condition.
    struct Condition;

    class CriticalSection {
    public:
        CriticalSection() { KeInitializeSpinLock(&lock_); }
        void enter() {
            KIRQL old;
            KeAcquireSpinLock(&lock_, &old);
            saved_ = old;
        }
        void leave() { KeReleaseSpinLock(&lock_, saved_); }

    private:
        KSPIN_LOCK lock_{};
        KIRQL saved_ = PASSIVE_LEVEL;
    };

    class Semaphore {
    public:
        Semaphore() { KeInitializeSemaphore(&semaphore_, 0, kSemaphoreLimit); }
        void post();
        void wait();

    private:
        KSEMAPHORE semaphore_{};
    };

    static void* allocate(size_t n);
    static void free(void* p);
};

using KernelBsp = devicelib::bsp::BspCore<KernelBspSync>;

// Router statuses.
constexpr NTSTATUS kRouterFailed = static_cast<NTSTATUS>(0x80000000);
constexpr NTSTATUS kRouterMissingArgument = static_cast<NTSTATUS>(0x80000002);
constexpr NTSTATUS kChannelBaseSubmit = static_cast<NTSTATUS>(0x80000005);
constexpr int32_t kChannelBaseDeliver = -45;
constexpr int32_t kChannelTooLong = -36;
// The status a record queued on a channel gets when the channel closes.
constexpr int32_t kChannelClosed = -32;

class MessageRouter {
public:
    static constexpr uint32_t kStopRounds = 200;
    static constexpr uint32_t kStopRoundMs = 100;

    MessageRouter() = default;
    ~MessageRouter() { stop(); }
    MessageRouter(const MessageRouter&) = delete;
    MessageRouter& operator=(const MessageRouter&) = delete;

    NTSTATUS start();
    NTSTATUS stop();

    bool isOpen() const { return core_ != nullptr; }
    int32_t threadState() const { return threadState_.load(); }
    KernelBsp::RouteTable* table();
    // Takes a channel's buffers off the queue of submitted buffers and waits
    // for a walk in progress, so the channel may free them.
    void forgetBuffersOf(KernelBsp::Link* link);
    // Delivery records in use and their high-water mark (for tracing).
    uint32_t recordsInUse();
    uint32_t recordBlocks();

private:
    struct Core;
    static void threadEntry(PVOID context);
    void threadLoop();

    Core* core_ = nullptr;
    HANDLE thread_ = nullptr;
    KEVENT exit_{};
    std::atomic<int32_t> threadState_{0};
};

// Whoever owns a "Bulk" channel hears when one of its buffers comes home.
class ChannelOwner {
public:
    virtual ~ChannelOwner() = default;
    virtual void bufferReleased() {}
};

// One buffer of a channel: the router's buffer header, then the message.
struct ChannelBuffer {
    static constexpr uint32_t kMessageArea = 4096;

    KernelBsp::ReceivedBuffer header;
    ChannelBuffer* nextFree;
    uint8_t headerCopy[12];  // an opener's Vuvizuvivi header, kept for tracing
    uint32_t reserved;
    alignas(4) uint8_t message[kMessageArea];
};

class EndpointChannel {
public:
    static constexpr size_t kNameLength = 63;

    explicit EndpointChannel(uint32_t bufferCount);
    virtual ~EndpointChannel();
    EndpointChannel(const EndpointChannel&) = delete;
    EndpointChannel& operator=(const EndpointChannel&) = delete;

    virtual NTSTATUS open(ChannelOwner* owner, MessageRouter* router, uint32_t maxLength, uint16_t id,
                          uint16_t mask, int32_t reserved, const char* name);
    virtual NTSTATUS close();
    virtual int32_t deliver(KernelBsp::PacketDescriptor* record);
    virtual void release(ChannelBuffer* buffer, int32_t status);
    virtual NTSTATUS submit(ChannelBuffer* buffer);
    virtual NTSTATUS complete(KernelBsp::PacketDescriptor* record, int32_t status);

    ChannelBuffer* takeFreeBuffer();
    void returnFreeBuffer(ChannelBuffer* buffer);
    bool hasQueuedRecords();
    KernelBsp::PacketDescriptor* popQueuedRecord();
    void kick();

    bool isOpen() const { return open_; }
    bool allBuffersHome();
    uint32_t freeCount();
    uint32_t bufferCount() const { return count_; }
    int32_t outstanding() const { return outstanding_; }
    uint32_t maxLength() const { return link_.largestPacket; }
    const char* name() const { return name_; }
    ChannelOwner* owner() const { return owner_; }
    KernelEvent& event() { return event_; }

protected:
    // Queues the record and signals its consumer.
    int32_t queueRecord(KernelBsp::PacketDescriptor* record);
    NTSTATUS submitToCore(ChannelBuffer* buffer);
    void takeBack(ChannelBuffer* buffer);
    virtual void signal() {}

private:
    static int32_t deliverEntry(KernelBsp::Link* link, KernelBsp::PacketDescriptor* record);
    static void releaseEntry(KernelBsp::Link* link, KernelBsp::ReceivedBuffer* buffer, int32_t status);

    const uint32_t count_;
    std::atomic<bool> open_{false};
    ChannelOwner* owner_ = nullptr;
    MessageRouter* router_ = nullptr;
    KernelBsp::Link link_{};
    KernelBspSync::CriticalSection lock_;
    devicelib::bsp::BspList<KernelBsp::PacketDescriptor> received_;
    ChannelBuffer* block_ = nullptr;
    ChannelBuffer* freeHead_ = nullptr;
    ChannelBuffer* freeTail_ = nullptr;
    uint32_t freeCount_ = 0;
    uint16_t id_ = 0;
    uint16_t mask_ = 0;
    int32_t reserved_ = -1;
    LONG volatile outstanding_ = 0;
    char name_[kNameLength + 1]{};
    KernelEvent event_;
};

// The channel of the bulk link to the unit.
class BulkEndpointChannel : public EndpointChannel {
public:
    static constexpr uint32_t kBuffers = 128;
    static constexpr uint32_t kMaxMessage = 512;

    explicit BulkEndpointChannel(uint32_t bufferCount = kBuffers) : EndpointChannel(bufferCount) {}
    int32_t deliver(KernelBsp::PacketDescriptor* record) override;
    void release(ChannelBuffer* buffer, int32_t status) override;
    NTSTATUS submit(ChannelBuffer* buffer) override { return submitToCore(buffer); }

protected:
    void signal() override { event().set(); }
};

// The channel of one opener; its consumer is the opener's notifier.
class AppEndpointChannel : public EndpointChannel {
public:
    static constexpr uint32_t kBuffers = 64;
    static constexpr uint32_t kMaxMessage = 4096;

    AppEndpointChannel(CallbackNotifier* notifier, uint32_t bufferCount = kBuffers)
        : EndpointChannel(bufferCount), notifier_(notifier) {}
    int32_t deliver(KernelBsp::PacketDescriptor* record) override;
    void release(ChannelBuffer* buffer, int32_t status) override;
    NTSTATUS submit(ChannelBuffer* buffer) override { return submitToCore(buffer); }
    CallbackNotifier* notifier() const { return notifier_; }

protected:
    void signal() override;

private:
    CallbackNotifier* notifier_;
};

}  // namespace usbaudio
