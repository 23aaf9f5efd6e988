#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/usbsim/Bus.h"
#include "simunit/EditBufferActs.h"
#include "simunit/PortModeService.h"
#include "simunit/SimUnit.h"
#include "simunit/UnitBulkPipe.h"
#include "simunit/UnitIdentities.h"
#include "simunit/UnitServices.h"
#include "simunit/UnitUsbFace.h"

// A whole unit as a host finds it on the simulated bus: its USB face under
// one of the two product identities, the packet transport joined to the bulk
// pipe, the port-mode answers (the main image's identity in mode 4) and the
// Editor, Librarian and Notify services behind ports 0 to 2. Its clock thread
// runs from construction to destruction; plug and unplug as a user would.
namespace simunit {

class BusUnit {
public:
    explicit BusUnit(const ProductIdentity& identity = kWiredUnit,
                     platform::usbsim::Speed speed = platform::usbsim::Speed::High);
    ~BusUnit();
    BusUnit(const BusUnit&) = delete;
    BusUnit& operator=(const BusUnit&) = delete;

    const ProductIdentity& identity() const { return identity_; }
    void plug(platform::usbsim::Bus& bus) { face_.plug(bus); }
    void unplug() { face_.unplug(); }
    bool plugged() const { return face_.plugged(); }

    // Opening: the services start ms late (a slow unit), or not at all.
    void setSlowOpen(uint32_t ms);
    void setFailingOpen(bool failing);

    UnitUsbFace& face() { return face_; }
    SimUnit& packets() { return *unit_; }
    UnitServices& services() { return *services_; }
    EditorUnit& editor() { return services_->editor; }
    LibrarianUnit& library() { return services_->librarian; }
    NotifySource& notify() { return services_->notify; }
    EditBufferActs& panel() { return *acts_; }
    PortModeService& modes(size_t port) { return services_->modes(port); }

private:
    ProductIdentity identity_;
    UnitUsbFace face_;
    std::unique_ptr<SimUnit> unit_;
    std::unique_ptr<UnitBulkPipe> pipe_;
    std::unique_ptr<UnitServices> services_;
    std::unique_ptr<EditBufferActs> acts_;
};

}  // namespace simunit
