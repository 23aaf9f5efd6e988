#pragma once

#include <cstdint>
#include <mutex>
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
    // The service's bytes after the request, taken.
    std::vector<uint8_t> takeStream();

    static std::vector<uint8_t> request(uint16_t kind, uint16_t service);

    void opened(BspPeer& peer) override;
    void received(BspPeer& peer) override;

private:
    void answer(BspPeer& peer, uint16_t kind, uint16_t service);

    BspPeer& peer_;
    mutable std::mutex mutex_;
    std::vector<uint8_t> pending_;
    std::vector<uint8_t> stream_;
    std::vector<uint8_t> replies_[6];
    int mode_ = 0;
    uint32_t requests_ = 0;
    PortModeFault fault_ = PortModeFault::None;
};

}  // namespace simunit
