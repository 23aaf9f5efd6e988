#pragma once

#include <cstdint>
#include <mutex>

#include "platform/usbsim/Device.h"
#include "simunit/SimUnit.h"
#include "simunit/UnitUsbFace.h"

// Joins the unit's packet transport to the bulk endpoints of its vendor
// interface. Each OUT transfer is read as one record (the host sends one
// packet per transfer; more are still taken, and counted); what the unit
// sends is packed into IN transfers of whole records back to back, never
// longer than the endpoint's wMaxPacketSize.
namespace simunit {

class UnitBulkPipe {
public:
    UnitBulkPipe(UnitUsbFace& face, SimUnit& unit);
    ~UnitBulkPipe();
    UnitBulkPipe(const UnitBulkPipe&) = delete;
    UnitBulkPipe& operator=(const UnitBulkPipe&) = delete;

    // While silent nothing goes IN: the unit's packets wait, in order, and
    // leave when silence ends (a unit that says nothing in its first second).
    void setSilent(bool silent);
    // Queues raw bytes as one IN transfer, bypassing the unit (stale data,
    // cut records).
    int feedRaw(const platform::usbsim::Bytes& transfer);

    uint32_t outTransfers() const;
    // OUT transfers that held more than one record, or bytes beyond it.
    uint32_t outOfFrame() const;
    uint32_t inTransfers() const;

private:
    void takeOut();
    void flushIn();

    UnitUsbFace& face_;
    SimUnit& unit_;
    const uint16_t maxPacket_;
    mutable std::mutex mutex_;
    bool silent_ = false;
    uint32_t outTransfers_ = 0;
    uint32_t outOfFrame_ = 0;
    uint32_t inTransfers_ = 0;
};

}  // namespace simunit
