#pragma once

#include <memory>
#include <vector>

#include "simunit/EditorUnit.h"
#include "simunit/LibrarianUnit.h"
#include "simunit/PortModeService.h"
#include "simunit/ServiceUnit.h"
#include "simunit/SimUnit.h"

// The unit's three services behind its ports, as a whole unit carries them:
// the Editor (service 6) on port 0, the Librarian (service 2) on port 1 and
// the Notify port on port 2, each behind that port's mode answer. Replies
// that go out as notifications use codes 20 and 1. Build it before the host
// opens the ports; destroy it only once the host has stopped sending.
namespace simunit {

class UnitServices {
public:
    explicit UnitServices(SimUnit& unit);
    ~UnitServices();
    UnitServices(const UnitServices&) = delete;
    UnitServices& operator=(const UnitServices&) = delete;

    PortModeService& modes(size_t port) { return *modes_.at(port); }
    ServiceEndpoint editorEndpoint{6};
    ServiceEndpoint librarianEndpoint{2};
    NotifySource notify;
    EditorUnit editor{editorEndpoint, notify};
    LibrarianUnit librarian{librarianEndpoint, &notify};

private:
    std::vector<std::unique_ptr<PortModeService>> modes_;
};

}  // namespace simunit
