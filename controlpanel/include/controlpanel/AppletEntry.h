#pragma once

#include <cstdint>
#include <string>

#include "controlpanel/JxSemaphore.h"

namespace controlpanel {

// Control Panel messages.
enum : uint32_t {
    CPL_INIT = 1, CPL_GETCOUNT = 2, CPL_INQUIRE = 3, CPL_SELECT = 4, CPL_DBLCLK = 5, CPL_STOP = 6, CPL_EXIT = 7,
    CPL_NEWINQUIRE = 8, CPL_STARTWPARMS = 10
};

struct CplInfo {
    int32_t icon, name, information;
    intptr_t data;
};
struct NewCplInfo {
    uint32_t size, flags, helpContext;
    intptr_t data;
    int32_t icon;
    char16_t name[32];
    char16_t information[64];
    char16_t helpFile[128];
};

// What the entry needs of the window system.
class AppletServices {
public:
    virtual ~AppletServices() = default;
    // Start-up and end of the dialog layer, classes and timer resolution.
    virtual void start() = 0;
    virtual void stop() = 0;
    // Runs the main dialog modally.
    virtual void runDialog(void* parent, uint16_t productId) = 0;
    // Restores and raises the top-level window with this title; false when none.
    virtual bool raiseWindow(const std::string& title) = 0;
    // Brings a window of this class forward when one exists.
    virtual void raiseClass(const std::string& className) = 0;
};

inline constexpr char kInstanceSemaphore[] = "JxDriverControlPanel";
inline constexpr uint32_t kInstanceWaitMs = 100;

class ControlPanelApplet {
public:
    explicit ControlPanelApplet(AppletServices& services) : services_(services) {}
    bool controlPanelInit();
    void controlPanelExit();
    intptr_t cplApplet(void* parent, uint32_t message, intptr_t parameter1, intptr_t parameter2);
    // The library's LaunchDialog: -1 when another instance runs.
    int32_t launchDialog(void* parent, uint16_t productId);
    uint16_t productId() const { return productId_; }

private:
    AppletServices& services_;
    JxSemaphore instance_;
    uint16_t productId_ = 0;
    bool started_ = false;
};

}  // namespace controlpanel
