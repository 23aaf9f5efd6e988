#pragma once

#include <cstdint>
#include <functional>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "simunit/BspPeer.h"

// The unit's first words on a fresh connection: the host names the service
// it wants with a 9-byte request {u16 kind; u16 service; u32 length = 1;
// byte service}, and the unit answers with a header {u16 kind; u16 service;
// u32 length} and that many bytes (mode 4: the 24-byte identity of the
// running firmware; mode 1, the updater: no answer at all). After the
// identity the unit waits for another request; after any other mode the
// bytes that follow are the service's stream, kept for the test.
namespace simunit {

enum class PortModeFault {
    None,
    EmptyReply,     // a header whose length is 0
    OversizeReply,  // a length of 4089 and as many bytes
    ShortHeader,    // 5 header bytes, then the unit closes
};

class PortModeService : public BspPortHandler {
public:
    static constexpr size_t kRequestSize = 9;
    static constexpr size_t kIdentitySize = 24;

    // Installs itself as the peer's handler; the destructor removes it.
    explicit PortModeService(BspPeer& peer);
    ~PortModeService() override;

    // The mode asked for on the present connection, 0 before a request, -1
    // after one the unit could not read.
    int mode() const;
    uint32_t requests() const;
    // The payload answered for a mode (2 to 5); mode 4's is the identity.
    void setReply(int mode, std::vector<uint8_t> payload);
    void setFault(PortModeFault fault);
    // A unit slow to start its services: the answers of modes 2, 3 and 5
    // leave ms of clock time after the request (0: at once). The identity
    // (mode 4) is never held back.
    void setServiceDelayMs(uint32_t ms);
    // A unit that cannot start its services: a request for mode 2, 3 or 5 is
    // answered with a cut header and the unit closes the connection.
    void setRefuseServices(bool refuse);
    // The service's bytes after the request, taken.
    std::vector<uint8_t> takeStream();
    // Hands the service's bytes to a service model instead of keeping them
    // (called outside the lock, after the mode answer). Null keeps them again.
    using StreamSink = std::function<void(BspPeer&, std::vector<uint8_t>)>;
    void setStreamSink(StreamSink sink);

    static std::vector<uint8_t> request(uint16_t kind, uint16_t service);

    void opened(BspPeer& peer) override;
    void received(BspPeer& peer) override;

private:
    void takeRequest(BspPeer& peer, const std::vector<uint8_t>& bytes);
    void answer(BspPeer& peer, uint16_t kind, uint16_t service, int mode);
    void finishRequest(BspPeer& peer, uint16_t kind, uint16_t service, int mode);

    BspPeer& peer_;
    mutable std::mutex mutex_;
    std::vector<uint8_t> pending_;
    std::vector<uint8_t> stream_;
    StreamSink sink_;
    std::vector<uint8_t> replies_[6];
    int mode_ = 0;
    uint32_t requests_ = 0;
    PortModeFault fault_ = PortModeFault::None;
    uint32_t serviceDelayMs_ = 0;
    bool refuseServices_ = false;
    // Held answers wait on the clock; the destructor ends them unanswered.
    std::condition_variable heldWake_;
    bool ending_ = false;
    std::vector<std::thread> held_;
};

}  // namespace simunit
