/*
 * Runs the editor's application windows against simulated USB units in one process, on a clock
 * that the bench steps itself. The constructor redirects the environment, installs the simulated
 * bus and the factories, launches the first window and starts the device manager; the destructor
 * undoes this in a fixed order. In between, a test plugs units and calls settle(), step() or
 * stepUntil(), which alternate serve(), the UI thread's share of the work, with stepClock().
 * Device threads hand arriving units over through arrivals_, guarded by arrivalsLock_, and block
 * until serve() has bound them. When the UI thread itself blocks on the clock, the wait pump moves
 * time for it.
 */
#include "editor/testing/KaBench.h"

#include "platform/clock/ParkWatch.h"
#include "platform/clock/testing/Steps.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "corelib/files/JxFile.h"
#include "devicelib/usbdevice/JxDeviceCenter_Win.h"
#include "devicepreset/JxKasmoPreset.h"
#include "devicepreset/KasmoDeviceInfo.h"
#include "edlib/presets/CorvaneSymbolTable.h"
#include "edlib/presets/JxEdLibModelDefs.h"
#include "editor/testing/CatalogueUnit.h"
#include "editor/testing/ClockPump.h"
#include "editor/views/KaViewQuestions.h"
#include "librarian/KasmoEditorLibrarian.h"
#include "platform/deviceio/testing/UsbBusSource.h"
#include "platform/usb/UsbTesting.h"
#include "testsupport/ScopedEnv.h"
#include "testsupport/TempFolder.h"
#include "xg/graphics/XGImage.h"

namespace kabench {

namespace clk = platform::clock;

// What the simulated unit's running image reports (1.32.3).
constexpr uint32_t kUnitFirmware = 0x01320320u;

BenchApp::BenchApp(int width, int height) : port_(width, height) {
    if (KaLibrarianWorker* w = KasmoEditApp::worker()) w->setThreadsAreSimulated(true);
}

BenchApp::~BenchApp() {
    // Unanswered questions are closed as a box would be: their data goes.
    while (answerQuestion(-1)) {
    }
    // An application that never finished initialising has nothing to exit, so the call is skipped
    // for it.
    if (isInitialised()) exit();
}

// Answers the oldest question first. The entry is copied and removed before the completion runs,
// because that completion may ask another question and so change asked_. False means nothing was
// waiting, which is what ends the destructor's loop; a question asked by a completion is answered
// by the same loop.
bool BenchApp::answerQuestion(int32_t result) {
    if (asked_.empty()) return false;
    const Asked a = asked_.front();
    asked_.erase(asked_.begin());
    msgBoxCompleted(a.messageId, result, false, a.userData);
    return true;
}

// Both records are made before the base class handles the event, so events that the handling sets
// off are listed after the one that caused them.
bool BenchApp::handleUIEvent(const JxUIEvent& event) {
    handled.push_back(kindOf(event));
    events.push_back(event);
    return KasmoEditApp::handleUIEvent(event);
}

// No box is shown and the caller returns at once; the answer comes later through answerQuestion().
// The text stays in questions after the answer, while the asked_ entry is used up. A null text is
// recorded as an empty one.
void BenchApp::askQuestion(int32_t messageId, int32_t, const char* text, void* userData, const char*) {
    questions.emplace_back(text ? text : "");
    asked_.push_back(Asked{messageId, userData});
}

// The device manager's owner: the application manager, except that a unit's
// arrival is bound by the bench's UI thread (as the window procedure does
// for the program) while the announcing thread waits.
class KaBench::Owner : public IKaDeviceManagerOwner {
public:
    explicit Owner(KaBench& bench) : bench_(bench) {}
    // Called on a device thread. The arrival is shared because serve() takes it out of the list
    // while this thread still reads its served flag.
    void deviceArrived(uint32_t deviceId, uint32_t modelId) override {
        auto arrival = std::make_shared<Arrival>(Arrival{deviceId, modelId});
        std::unique_lock hold(bench_.arrivalsLock_);
        // Tested under the lock: the destructor sets closing before it takes the same lock, so an
        // arrival either sees the flag here or is already in the list that the destructor
        // releases.
        if (bench_.manager_->closing) return;
        bench_.arrivals_.push_back(arrival);
        // There is no time-out: the wait ends when serve() or the destructor marks the arrival
        // served and notifies. Calling this on the UI thread would therefore block for good.
        clk::waitUntil(bench_.arrivalsDone_, hold, clk::kNever, [&] { return arrival->served; });
    }
    bool hasAppForDevice(uint32_t deviceId) override { return bench_.manager_->hasAppForDevice(deviceId); }
    IJxEditorLibrarian* librarianOfApp(uint32_t deviceId) override {
        return bench_.manager_->librarianOfApp(deviceId);
    }
    void registerUpdateDevice(const JxString& name, uint32_t deviceId) override {
        bench_.manager_->registerUpdateDevice(name, deviceId);
    }
    void postDeviceEvent(KaUIEvent code, const JxVariant& value) override {
        bench_.manager_->postDeviceEvent(code, value);
    }
    void postDeviceFailure(uint32_t deviceId, int32_t status) override {
        bench_.manager_->postDeviceFailure(deviceId, status);
    }
    void librarianConnecting(uint32_t deviceId) override { bench_.manager_->librarianConnecting(deviceId); }

private:
    KaBench& bench_;
};

std::string KaBench::artifactsDir() { return KASMO_BENCH_ARTIFACTS_DIR; }
std::string KaBench::resourcesDir() { return KASMO_BENCH_RES_DIR; }

KaBench::KaBench(BenchOptions options) : options_(options) {
    // The folder comes first because the data, configuration and temporary paths below all point
    // into it, which keeps a run away from the user's own files.
    home_ = std::make_unique<testsupport::TempFolder>("kasmo-bench");
    const std::string home = home_->path();
    env_.push_back(std::make_unique<testsupport::ScopedEnv>("XDG_DATA_HOME", home.c_str()));
    env_.push_back(std::make_unique<testsupport::ScopedEnv>("XDG_CONFIG_HOME", home.c_str()));
    env_.push_back(std::make_unique<testsupport::ScopedEnv>("TMPDIR", home.c_str()));
    env_.push_back(std::make_unique<testsupport::ScopedEnv>("FONTCONFIG_FILE", KASMO_BENCH_FONTS_CONF));
    // The zero point of portClock(), so the windows' ticks count from the bench's construction.
    startMs_ = clk::nowMs();
    // The UI thread steps the clock; its own librarian calls are seen by
    // the wait pump instead.
    clk::setCountedAwake(false);
    startWaitPump();
    simulated_ = std::make_unique<platform::usb::ScopedSimulatedBus>(bus_);
    devicelib::usbdevice::JxDeviceCenter_Win::useSystemSources(false);
    source_ = std::make_unique<platform::deviceio::testing::UsbBusSource>(bus_);
    // These units are on the bus before the device manager exists, so its first scan meets them as
    // units already plugged in.
    for (int i = 0; i < options_.unitsAtStart; ++i) plug(addUnit());

    // The factories are global to the process; this copy is put back by the destructor.
    savedFactories_ = kaAppFactories();
    kaAppFactories().librarian = []() -> KasmoEditorLibrarian* {
        KasmoEditorLibrarian* librarian = KasmoEditorLibrarian::getEditorLibrarian(3);
        if (librarian) librarian->setThreadsAreSimulated(true);
        return librarian;
    };
    // Questions of view controllers are queued for answer() instead of being shown. The sink
    // captures this bench, so it has to be cleared before the bench goes.
    kaQuestionSink() = [this](JxViewController* asker, int32_t id, int32_t buttons, const char* text, void* data) {
        questions_.push_back(AskedQuestion{asker, id, buttons, text ? text : "", data});
    };

    manager_ = std::make_unique<KaAppManager>();
    // The manager owns the applications; made_ keeps plain pointers in order of creation, which
    // app(), appOf() and serve() walk.
    manager_->setAppFactory([this]() -> KasmoEditApp* {
        auto* app = new BenchApp(options_.width, options_.height);
        made_.push_back(app);
        return app;
    });
    // Distinct tokens: the applications never hand them to a window layer.
    manager_->setWindowFactory([this] { return reinterpret_cast<platform::window::WindowHandle>(nextWindow_++); });
    KaLaunchRecord record;
    record.kind = 7;
    record.resourcesFolder = JxString(resourcesDir().c_str());
    // The launch makes the first window through the factories set above, and app() relies on it
    // when no unit is connected.
    manager_->launch(record);
    owner_ = std::make_unique<Owner>(*this);
    devices_ = std::make_unique<KaDeviceManager>(owner_.get());
    manager_->setDeviceManager(devices_.get());
    // The start scans the bus and may announce units: served meanwhile.
    std::atomic<bool> started{false};
    // start() needs its own thread: a unit announced during the scan blocks its announcer until
    // serve() runs here, so a direct call could wait for itself.
    std::thread start([&] {
        devices_->start();
        started = true;
    });
    while (!started.load()) {
        serve();
        stepClock();
    }
    // The thread refers to the local flag and to devices_, so it is joined before the constructor
    // returns.
    start.join();
}

KaBench::~KaBench() {
    // Questions left open are closed as their boxes would be.
    while (answer(-1)) {
    }
    // Set before the lock below is taken, so that no arrival can join the list after it has been
    // emptied.
    manager_->closing = true;
    {
        // A unit still waiting for its window gets none.
        std::lock_guard hold(arrivalsLock_);
        // Marking them served without binding a window lets the announcing threads return;
        // stopping the manager while they still wait could hang.
        for (auto& a : arrivals_) a->served = true;
        arrivals_.clear();
        clk::notifyAll(arrivalsDone_);
    }
    // An idle check left over from settle() still uses devices_, and what it waits for may need
    // time to pass, so the clock is stepped until it ends.
    if (idleCheck_) {
        while (!idleCheckDone_.load()) stepClock();
        idleCheck_->join();
        idleCheck_.reset();
    }
    std::atomic<bool> stopped{false};
    // As with the start, the stop runs beside the UI thread, which meanwhile drains posts and
    // steps the clock. serve() is not used here, so no window is bound or ticked any more.
    std::thread stop([&] {
        devices_->stop();
        stopped = true;
    });
    while (!stopped.load()) {
        for (BenchApp* app : made_) app->port().drainPosts();
        stepClock();
    }
    stop.join();
    // The application manager lets go of the device manager before it is destroyed, as the
    // applications are still to be closed.
    manager_->setDeviceManager(nullptr);
    devices_.reset();
    // The applications end on the UI thread; the librarian with the last.
    {
        // This thread is busy closing and cannot step the clock, so a pump does so for the length
        // of this block.
        ClockPump pump(kStepMs);
        if (manager_->allAppsInitialized()) manager_->closeAll();
        for (KasmoEditApp* app : manager_->takeApps()) delete app;
    }
    // The pointers dangle once the applications are deleted, so they are dropped with them.
    made_.clear();
    owner_.reset();
    manager_.reset();
    // The sink and the application factory refer to this bench; the sink is cleared here and the
    // saved factories return for the next user in the process.
    kaQuestionSink() = nullptr;
    kaAppFactories() = savedFactories_;
    // Units, source and bus go in the reverse of their making, after everything that could still
    // talk to them.
    units_.clear();
    source_.reset();
    simulated_.reset();
    stopWaitPump();
    clk::setCountedAwake(true);
}

// The program's UI thread calls the librarian synchronously: while this
// thread waits for the unit on the clock, time moves on as it would.
void KaBench::startWaitPump() {
    // Has the clock keep uiParked_ up to date for the calling thread, so this has to run on the UI
    // thread.
    clk::watchParking(&uiParked_);
    waitPump_ = std::make_unique<std::thread>([this] {
        while (!waitPumpStop_.load()) {
            if (uiParked_.load()) {
                // Time moves only while the threads that run on the clock are all waiting;
                // otherwise a unit's reply still being worked on could be overtaken by its
                // time-out.
                if (clk::testing::quiet()) {
                    clk::advanceMs(1);
                    // Adds up the simulated time that passed during the UI thread's own waits, one
                    // millisecond for each advance made here.
                    uiWaitedMs_.fetch_add(1);
                }
                std::this_thread::yield();
            } else {
                uiParked_.wait(false);   // the clock notifies it when the UI thread parks
            }
        }
    });
}

void KaBench::stopWaitPump() {
    waitPumpStop_ = true;
    // Called on the watched thread, which does not park meanwhile: the flag
    // stays set until the pump has seen the stop.
    uiParked_.store(true);
    // Wakes a pump blocked in wait(false). The stop flag is already set, so its next loop test
    // ends it, and the clock stops watching only after the join.
    uiParked_.notify_all();
    if (waitPump_) waitPump_->join();
    waitPump_.reset();
    clk::watchParking(nullptr);
}

// The first window made that has a unit, or else the first window of all. With two units connected
// this is the older window, so a test that means the other uses appOf() or apps().
BenchApp& KaBench::app() {
    for (BenchApp* app : made_)
        if (app->deviceKey() != 0) return *app;
    return *made_.at(0);
}

// A key of 0 finds the first window without a unit; an unknown key gives null.
BenchApp* KaBench::appOf(uint32_t deviceKey) {
    for (BenchApp* app : made_)
        if (app->deviceKey() == deviceKey) return app;
    return nullptr;
}

std::vector<BenchApp*> KaBench::apps() { return made_; }

// Widget ids are four characters packed with the first in the highest byte: "abcd" becomes
// 0x61626364. The casts through uint8_t keep characters above 0x7F from spreading their sign into
// the other bytes. A null id, another length or a missing root gives null.
XGWidget* KaBench::find(const char* id) {
    XGRootWidget* r = root();
    if (!r || !id || std::strlen(id) != 4) return nullptr;
    const uint32_t code = (uint32_t(uint8_t(id[0])) << 24) | (uint32_t(uint8_t(id[1])) << 16) |
                          (uint32_t(uint8_t(id[2])) << 8) | uint32_t(uint8_t(id[3]));
    return r->findChild(code, true);
}

// In root coordinates, as the mouse calls take them: edges at 10 and 30 give 20.
XGPoint KaBench::centreOf(XGWidget* widget) {
    const XGRect r = widget->getFrameInRoot();
    return XGPoint{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

// Milliseconds since construction, cut to 32 bits, so the value wraps after about 49 days of
// simulated time.
uint32_t KaBench::portClock() const { return uint32_t(clk::nowMs() - startMs_); }

// Does one round of UI thread work and returns how many arrivals and posts it handled. Ticks are
// left out of the count, since they happen in each round and settle() would otherwise never see
// quiet.
int KaBench::serve() {
    int happened = 0;
    std::vector<std::shared_ptr<Arrival>> arrivals;
    {
        std::lock_guard hold(arrivalsLock_);
        // The list is taken in one swap and the lock released, so units can be announced while
        // windows are being made.
        arrivals.swap(arrivals_);
    }
    for (auto& a : arrivals) {
        manager_->findOrCreateApp(a->device);
        ++happened;
    }
    if (!arrivals.empty()) {
        // The announcers are released together, after all arrivals of this round have their
        // windows.
        std::lock_guard hold(arrivalsLock_);
        for (auto& a : arrivals) a->served = true;
        clk::notifyAll(arrivalsDone_);
    }
    // Index loop: a post may bind a new window.
    for (size_t i = 0; i < made_.size(); ++i) happened += made_[i]->port().drainPosts();
    // One reading serves all windows, so they tick with the same time.
    const uint32_t now = portClock();
    for (size_t i = 0; i < made_.size(); ++i) made_[i]->port().tick(now);
    return happened;
}

// A poll that does not block: the first call starts a thread that waits for idleness and returns
// false, and a later call returns true once that thread is done. The finished check is then
// dropped, so each true answer comes from a check of its own.
bool KaBench::devicesIdle() {
    if (!idleCheck_) {
        idleCheckDone_ = false;
        idleCheck_ = std::make_unique<std::thread>([this] {
            // An onlooker that also blocks outside the clock: steps never wait for it.
            clk::setCountedAwake(false);
            devices_->waitIdle();
            devices_->deviceCenter()->waitIdle();
            // The manager is waited for again because the centre, in finishing its work, may have
            // handed it more.
            devices_->waitIdle();
            idleCheckDone_ = true;
        });
        return false;
    }
    if (!idleCheckDone_.load()) return false;
    idleCheck_->join();
    idleCheck_.reset();
    return true;
}

// Succeeds when quietMs have passed without an arrival or post, no library job runs and the device
// manager is idle. On failure the idle check stays pending, and the next settle() or the
// destructor picks it up.
bool KaBench::settle(uint64_t quietMs, uint64_t limitMs) {
    uint64_t quiet = 0;
    // The device manager's idle check runs on a thread that time does not
    // wait for, so on a loaded machine this thread could run the whole limit
    // past it in a second: steps spent only waiting for it are bounded in
    // wall time instead.
    const auto wallStart = std::chrono::steady_clock::now();
    const auto wallLimit = std::chrono::minutes(2);
    for (uint64_t t = 0; t <= limitMs; t += kStepMs) {
        const int n = serve();
        quiet = n == 0 ? quiet + kStepMs : 0;
        bool jobs = false;
        for (BenchApp* app : made_) jobs = jobs || app->libraryOperationRunning;
        if (quiet >= quietMs && !jobs) {
            if (devicesIdle()) {
                // Whatever the idle wait let through is served before answering.
                if (serve() == 0) return true;
                quiet = 0;
            } else if (t >= kStepMs && std::chrono::steady_clock::now() - wallStart < wallLimit) {
                // Cancels the loop's increment, so this step does not use up limitMs although the
                // clock still moves. After two minutes of real time the refunds end and the limit
                // counts again.
                t -= kStepMs;
            }
        }
        stepClock();
    }
    bool jobs = false;
    for (BenchApp* app : made_) jobs = jobs || app->libraryOperationRunning;
    // Says which of the conditions was missing, as the false result alone would not.
    std::fprintf(stderr,
                 "KaBench::settle: not settled after %llu ms: quiet for %llu ms, library job %s, device manager %s\n",
                 static_cast<unsigned long long>(limitMs), static_cast<unsigned long long>(quiet),
                 jobs ? "running" : "idle",
                 !idleCheck_ ? "idle check not started" : idleCheckDone_.load() ? "idle" : "idle check still waiting");
    return false;
}

// The time is rounded up to whole steps, and the last serve() handles what the final step made
// due. With 0 the bench serves once and the clock stays.
void KaBench::step(uint64_t ms) {
    for (uint64_t t = 0; t < ms; t += kStepMs) {
        serve();
        stepClock();
    }
    serve();
}

// The condition is tested after serving and before the clock moves, so one that already holds
// costs no time; the limit itself is still tried.
bool KaBench::stepUntil(const std::function<bool()>& done, uint64_t limitMs) {
    for (uint64_t t = 0; t <= limitMs; t += kStepMs) {
        serve();
        if (done()) return true;
        stepClock();
    }
    return false;
}

// The device manager's, the centre's and the services' threads are not all
// simulation threads: time moves on only once those that run on the clock
// wait again, so a loaded machine cannot run a unit's time-outs out while
// its connect is still being handled.
void KaBench::stepClock() {
    while (!clk::testing::quiet()) std::this_thread::yield();
    clk::advanceMs(kStepMs);
}

void KaBench::mouse(int type, int value, const XGPoint& p, uint32_t modifiers) {
    app().port().mouse(type, value, p, modifiers);
}

void KaBench::click(const XGPoint& p, int button, uint32_t modifiers) {
    mouse(5, 0, p, modifiers);
    mouse(1, button, p, modifiers);
    mouse(2, button, p, modifiers);
}

void KaBench::click(XGWidget* widget, int button) {
    if (widget) click(centreOf(widget), button);
}

XGDropResult KaBench::dragOver(const XGPoint& p, XGDragData& data, uint32_t allowedEffects) {
    XGDropResult result;
    if (XGRootWidget* r = root()) r->dragOver(false, p, 0, &data, allowedEffects, &result);
    return result;
}

void KaBench::dragLeave(XGDragData& data) {
    if (XGRootWidget* r = root()) r->dragLeave(false, &data);
}

// The target first sees the drag, as it would before a real drop. Its chosen effect is then
// replaced by the caller's, so the drop is made with the effect under test.
bool KaBench::drop(const XGPoint& p, XGDragData& data, uint32_t format, uint8_t effect) {
    XGRootWidget* r = root();
    if (!r) return false;
    XGDropResult result;
    r->dragOver(false, p, 0, &data, effect, &result);
    result.effect = effect;
    return r->drop(false, p, data.find(format), &result);
}

void KaBench::wheel(const XGPoint& p, int notches, uint32_t modifiers) {
    mouse(5, 0, p, modifiers);
    mouse(4, notches, p, modifiers);
}

void KaBench::key(int code, uint32_t modifiers) {
    app().port().key(1, code, modifiers);
    app().port().key(2, code, modifiers);
}

JxMenuItemState KaBench::menuState(KaMenuCommand command) {
    JxMenuItemState state;
    app().queryMenuCommand(toCode(command), &state);
    return state;
}

// A disabled command is refused before it reaches the application, as a menu would not let it be
// chosen.
bool KaBench::menuCommand(KaMenuCommand command) {
    if (!menuState(command).enabled) return false;
    app().handleMenuCommand(toCode(command));
    return true;
}

namespace {

// The resources' model definitions and the unit's numbering; false when either is missing.
bool loadCatalogue(const std::string& resources, JxEdLibModelDefs& defs, CorvaneSymbolTable& symbols) {
    const JxString folder(resources.c_str());
    JxBuffer defsBytes, symbolBytes;
    // The success values differ: readAll() and the symbols' load() return 0, the definitions'
    // load() returns true. The chain stops at the first failure.
    return JxFile(pathJoin(folder, JxString("KasmoModelDefs.bin"))).readAll(defsBytes) == 0 &&
           defs.load(defsBytes, true) &&
           JxFile(pathJoin(folder, JxString("Kasmo.sym"))).readAll(symbolBytes) == 0 && symbols.load(symbolBytes) == 0;
}

}  // namespace

// Builds a new preset for the model and returns its device form as bytes, or an empty vector if a
// step fails. The preset and the info point at the local definitions and symbols, which is why the
// bytes are copied out.
std::vector<uint8_t> KaBench::presetForm(const std::string& name, uint32_t model) {
    JxEdLibModelDefs defs;
    CorvaneSymbolTable symbols;
    if (!loadCatalogue(resourcesDir(), defs, symbols)) return {};
    KasmoDeviceInfo info;
    info.deviceId = int32_t(model);
    info.deviceVersion = kUnitFirmware;
    info.symbols = &symbols;
    JxKasmoPreset preset(int32_t(model), kUnitFirmware, &defs);
    if (preset.initNewPreset(info) != 0) return {};
    preset.setProperty(JxVariant(uint32_t(2)), "name", JxVariant(name.c_str()));
    JxBuffer out;
    JxVariant meta;
    if (preset.toDeviceForm(&info, out, meta) != 0) return {};
    return std::vector<uint8_t>(out.data(), out.data() + out.length());
}

// The unit is made but not plugged in. The reference stays good when more units are added, because
// units_ holds pointers and its growth does not move the units.
simunit::BusUnit& KaBench::addUnit(const simunit::ProductIdentity& identity) {
    units_.push_back(std::make_unique<simunit::BusUnit>(identity));
    simunit::BusUnit& unit = *units_.back();
    const std::vector<uint8_t> form = presetForm("New Preset", identity.modelId);
    simunit::LibrarianUnit& library = unit.library();
    library.fillLibrary([&form](uint32_t, uint32_t) { return form; }, 128);
    simunit::EditorUnit& editor = unit.editor();
    editor.fillGlobalSettings();
    JxEdLibModelDefs defs;
    CorvaneSymbolTable symbols;
    if (loadCatalogue(resourcesDir(), defs, symbols)) describeCatalogue(editor, defs, symbols);
    // The edit buffer, its name, its location and the playing position agree with the library's
    // first entry, so the unit starts out on an unedited preset.
    editor.setEditBuffer(form);
    editor.setPresetName("New Preset");
    editor.setLocation(0, 0);
    library.setPlaying(0, 0);
    return unit;
}

void KaBench::plug(simunit::BusUnit& unit) { unit.plug(bus_); }
void KaBench::unplug(simunit::BusUnit& unit) { unit.unplug(); }

void KaBench::knob(simunit::BusUnit& unit, int count) { unit.notify().knobBurst(count); }

// The current edit buffer is loaded again, so the name and location change while the contents stay
// the same.
void KaBench::presetChange(simunit::BusUnit& unit, int32_t setlist, int32_t preset, const std::string& name) {
    unit.panel().loadPreset(unit.editor().editBuffer(), name, setlist, preset);
}

std::vector<uint8_t> KaBench::editorRequests(simunit::BusUnit& unit) {
    std::vector<uint8_t> out;
    for (const auto& r : unit.services().editorEndpoint.requests()) out.push_back(r.op);
    return out;
}

std::vector<uint8_t> KaBench::librarianRequests(simunit::BusUnit& unit) {
    std::vector<uint8_t> out;
    for (const auto& r : unit.services().librarianEndpoint.requests()) out.push_back(r.op);
    return out;
}

// Answers the oldest question of a view controller; those asked through BenchApp::askQuestion()
// have their own queue. The asker must still exist. It may ask again in its completion, so the
// entry is removed first.
bool KaBench::answer(int32_t result) {
    if (questions_.empty()) return false;
    AskedQuestion q = questions_.front();
    questions_.erase(questions_.begin());
    q.asker->msgBoxCompleted(q.messageId, result, false, q.userData);
    return true;
}

std::string KaBench::screenshot(const std::string& name) {
    xgtesting::OffscreenPort& port = app().port();
    // Painting everything first makes the picture show the current state, whatever was still
    // waiting to be redrawn.
    port.paintAll();
    XGImage* image = port.captureImage(XGRect{0, 0, port.width(), port.height()});
    if (!image) return {};
    std::error_code ec;
    // With the error code the call does not throw; if the folder cannot be made, writing the
    // picture fails and the result is an empty path.
    std::filesystem::create_directories(artifactsDir(), ec);
    const std::string path = artifactsDir() + "/" + name + ".png";
    const bool ok = xgtesting::writePng(path, image);
    image->release();
    return ok ? path : std::string();
}

}  // namespace kabench
