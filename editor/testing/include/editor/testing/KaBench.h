#pragma once

// The bench every editor test runs on: the program's application objects on
// off-screen ports, with the repository's resources, connected through the
// real device manager, Linux device centre, services, edit buffer and
// librarian to simulated units on the simulated bus, all on the manual
// clock. The test's thread is the UI thread: settle() and step() serve the
// windows (unit arrivals, UI events, the 1 ms port timer) while time moves.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "editor/testing/ClockPump.h"
#include "app/KaAppManager.h"
#include "app/KaDeviceManager.h"
#include "app/KasmoEditApp.h"
#include "edlib/notifications/KaUIEvent.h"
#include "librarian/KaLibrarianWorker.h"
#include "platform/clock/Clock.h"
#include "platform/usbsim/Bus.h"
#include "simunit/BusUnit.h"
#include "xg/testing/OffscreenPort.h"

class JxViewController;

namespace platform::deviceio::testing {
class UsbBusSource;
}
namespace platform::usb {
class ScopedSimulatedBus;
}
namespace testsupport {
class TempFolder;
class ScopedEnv;
}

namespace kabench {

// One window's application on its own off-screen port. Message boxes,
// application questions and dialogs are kept instead of shown.
class BenchApp : public KasmoEditApp {
public:
    BenchApp(int width, int height);
    ~BenchApp() override;

    xgtesting::OffscreenPort& port() { return port_; }
    bool handleUIEvent(const JxUIEvent& event) override;
    void askQuestion(int32_t messageId, int32_t buttonSet, const char* text, void* userData,
                     const char* checkBoxLabel) override;

    std::vector<KaUIEvent> handled;      // every UI event handled, in order
    std::vector<JxUIEvent> events;       // the same events with their values
    std::vector<std::string> boxes;      // "error:" / "info:" and the text
    std::vector<int32_t> dialogs;        // dialog ids asked for
    std::vector<std::string> questions;  // the application's own questions' texts
    // Answers the application's oldest open question as its box would.
    bool answerQuestion(int32_t result);

protected:
    XGRootWidget* attachWindow(platform::window::WindowHandle) override { return port_.rootWidget(); }
    void showErrorBox(const char* text) override { boxes.push_back(std::string("error:") + (text ? text : "")); }
    void showInfoBox(const char* text) override { boxes.push_back(std::string("info:") + (text ? text : "")); }
    void showDialog(int32_t id) override { dialogs.push_back(id); }

private:
    struct Asked {
        int32_t messageId;
        void* userData;
    };
    std::vector<Asked> asked_;
    xgtesting::OffscreenPort port_;
};

// A question a view controller asked, waiting for its answer.
struct AskedQuestion {
    JxViewController* asker = nullptr;
    int32_t messageId = 0;
    int32_t buttonSet = 0;
    std::string text;
    void* userData = nullptr;
};

struct BenchOptions {
    int width = 1000;
    int height = 800;
    // Units on the bus before the program starts.
    int unitsAtStart = 0;
};

class KaBench {
public:
    static constexpr uint64_t kStepMs = 10;

    explicit KaBench(BenchOptions options = {});
    ~KaBench();
    KaBench(const KaBench&) = delete;
    KaBench& operator=(const KaBench&) = delete;

    // ---- windows
    // The window of the first unit that has one, else the launch window.
    BenchApp& app();
    BenchApp* appOf(uint32_t deviceKey);
    std::vector<BenchApp*> apps();
    KaAppManager& manager() { return *manager_; }
    KaDeviceManager& devices() { return *devices_; }
    XGRootWidget* root() { return app().rootWidget(); }
    // A widget of the window by its four-character id (recursive), or null.
    XGWidget* find(const char* id);
    static XGPoint centreOf(XGWidget* widget);

    // ---- time
    // Serves the windows and moves time on until nothing happened for quietMs
    // while no window's library job runs and the device manager is idle;
    // false when limitMs passed first (steps spent only waiting for the
    // device manager's idle check not counted, for two minutes of wall time).
    bool settle(uint64_t quietMs = 500, uint64_t limitMs = 60000);
    // Serves the windows while ms of time pass, in steps of kStepMs.
    void step(uint64_t ms);
    // Serves the windows until done() holds (checked every step); false when
    // limitMs passed first.
    bool stepUntil(const std::function<bool()>& done, uint64_t limitMs = 30000);
    // One round: unit arrivals bound, posted UI events handled, ports ticked.
    // Answers how many things happened.
    int serve();
    uint32_t portClock() const;
    // The time that passed while the UI thread (the test's) waited on the
    // clock, as the runner's "uistall" counts it: 0 for a window that never
    // waits for the unit.
    uint64_t uiWaitedMs() const { return uiWaitedMs_.load(); }

    // ---- input, through the root as the window port delivers it
    void click(const XGPoint& p, int button = 0, uint32_t modifiers = 0);
    void click(XGWidget* widget, int button = 0);
    // A drag from another program over the window and its drop, as the
    // window port hands them to the root; the answers are the root's.
    XGDropResult dragOver(const XGPoint& p, XGDragData& data, uint32_t allowedEffects);
    void dragLeave(XGDragData& data);
    bool drop(const XGPoint& p, XGDragData& data, uint32_t format, uint8_t effect);
    void mouse(int type, int value, const XGPoint& p, uint32_t modifiers = 0);
    void wheel(const XGPoint& p, int notches, uint32_t modifiers = 0);
    // Down and up; the window's key handling as the root dispatches it.
    void key(int code, uint32_t modifiers = 0);
    // A menu command as the menu bar sends it; false when it was disabled.
    bool menuCommand(KaMenuCommand command);
    JxMenuItemState menuState(KaMenuCommand command);

    // ---- units
    // A unit filled as from the factory: two setlists of presets made from
    // the resources' default preset, that preset playing from slot 0 of
    // setlist 0, its global settings set.
    simunit::BusUnit& addUnit(const simunit::ProductIdentity& identity = simunit::kWiredUnit);
    // The unit's form of the resources' default preset under a name.
    std::vector<uint8_t> presetForm(const std::string& name, uint32_t model = simunit::kWiredUnit.modelId);
    simunit::BusUnit& unit(size_t index = 0) { return *units_.at(index); }
    void plug(simunit::BusUnit& unit);
    void unplug(simunit::BusUnit& unit);
    // The unit's panel: a knob turned (count changes), a preset loaded there.
    void knob(simunit::BusUnit& unit, int count = 1);
    void presetChange(simunit::BusUnit& unit, int32_t setlist, int32_t preset, const std::string& name);
    // Operation codes of the unit's Editor and Librarian services, in order.
    std::vector<uint8_t> editorRequests(simunit::BusUnit& unit);
    std::vector<uint8_t> librarianRequests(simunit::BusUnit& unit);

    // ---- questions of the view controllers
    std::vector<AskedQuestion>& questions() { return questions_; }
    // Answers the oldest open question (result as the message box gives it).
    bool answer(int32_t result);

    // ---- pictures
    // The window as a PNG under the build tree's test-artifacts/editor/;
    // answers the path, empty when it could not be written.
    std::string screenshot(const std::string& name);
    static std::string artifactsDir();
    static std::string resourcesDir();

private:
    struct Arrival {
        uint32_t device;
        uint32_t model;
        bool served = false;
    };
    class Owner;
    bool devicesIdle();
    void stepClock();

    BenchOptions options_;
    std::unique_ptr<testsupport::TempFolder> home_;
    std::vector<std::unique_ptr<testsupport::ScopedEnv>> env_;
    platform::clock::ScopedManual manual_{1'000'000'000u};
    uint64_t startMs_ = 0;
    platform::usbsim::Bus bus_;
    std::unique_ptr<platform::usb::ScopedSimulatedBus> simulated_;
    std::unique_ptr<platform::deviceio::testing::UsbBusSource> source_;
    std::vector<std::unique_ptr<simunit::BusUnit>> units_;
    KaAppFactories savedFactories_;
    std::unique_ptr<KaAppManager> manager_;
    std::unique_ptr<Owner> owner_;
    std::unique_ptr<KaDeviceManager> devices_;
    std::vector<BenchApp*> made_;
    std::vector<AskedQuestion> questions_;
    void* self_ = nullptr;
    uintptr_t nextWindow_ = 0x1000;

    std::mutex arrivalsLock_;
    std::condition_variable arrivalsDone_;
    std::vector<std::shared_ptr<Arrival>> arrivals_;

    void startWaitPump();
    void stopWaitPump();
    std::atomic<bool> uiParked_{false};
    std::atomic<bool> waitPumpStop_{false};
    std::atomic<uint64_t> uiWaitedMs_{0};
    std::unique_ptr<std::thread> waitPump_;

    std::unique_ptr<std::thread> idleCheck_;
    std::atomic<bool> idleCheckDone_{false};
};

}  // namespace kabench
