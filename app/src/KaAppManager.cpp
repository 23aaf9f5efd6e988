/*
 * Keeps one application object per device, keyed by device id in apps_, and passes device events
 * on to the one concerned. Key 0 stands for an application that has no device yet; findOrCreateApp
 * rebinds it to the first new device before it makes another. lock_ guards the map: lookups and
 * event routing take it shared, while changes to the map take it exclusively. Once closeAll has
 * set closing, device events are dropped. The objects outlive their map entries in made_, until
 * takeApps hands them over.
 */
#include "app/KaAppManager.h"

#include <mutex>

#include "app/JxVersion.h"
#include "edlib/notifications/KaUIEvent.h"
#include "app/KasmoEditApp.h"
#include "librarian/KasmoEditorLibrarian.h"

KaAppManager::KaAppManager() = default;
KaAppManager::~KaAppManager() = default;

void KaAppManager::launch(KaLaunchRecord& record) {
    productName_ = versionString(record.moduleInstance, 0);
    // Must be stored before findOrCreateApp runs, because a new application is initialised from a
    // copy of record_.
    record_ = record;
    if (KasmoEditApp* app = findOrCreateApp(0)) record.mainWindow = app->mainWindow();
    // Key 0 makes routeEvent send this to each application in the map, so it has to follow the
    // creation above.
    routeEvent(uiEvent(KaUIEvent::DeviceBusy, JxVariant(int32_t(0))));
    // The device manager starts here once it exists; until then the program stays offline.
}

// Tries three cases in order: an application already bound to the key, the unbound one under key
// 0, then a new one. With only key 0 present, a request for 7 moves that application to 7; a later
// request for 9 finds neither 9 nor 0 and creates a second.
KasmoEditApp* KaAppManager::findOrCreateApp(uint32_t deviceKey) {
    KasmoEditApp* app = nullptr;
    bool wasEmpty = false;
    {
        std::unique_lock writer(lock_);
        if (auto it = apps_.find(deviceKey); it != apps_.end()) {
            app = it->second;
        } else if (auto unbound = apps_.find(0); unbound != apps_.end()) {
            app = unbound->second;
            apps_.erase(unbound);
            apps_[deviceKey] = app;
            app->setDeviceKey(deviceKey);
        } else {
            // Has to be read before the insertion below, after which the map is not empty.
            wasEmpty = apps_.empty();
            app = appFactory_ ? appFactory_() : new KasmoEditApp();
            // If the factory yields nothing, the map and made_ are still unchanged, and launch
            // copes with the null.
            if (!app) return nullptr;
            app->setDeviceKey(deviceKey);
            apps_[deviceKey] = app;
            made_.push_back(app);
            // The application is registered by now, so the lock can go; kept during init, it would
            // block any call from there back into the methods that take lock_.
            writer.unlock();
            app->setManagers(this);
            KaLaunchRecord copy = record_;
            copy.mainWindow = windowFactory_ ? windowFactory_() : nullptr;
            app->init(copy);
            // The file to open belongs to the first application alone; clearing it here keeps
            // later windows from opening it again.
            if (wasEmpty) record_.fileToOpen = JxString();
            if (showWindow_) showWindow_(app->mainWindow());
            return app;
        }
    }
    app->setManagers(this);
    if (showWindow_) showWindow_(app->mainWindow());
    return app;
}

void KaAppManager::notifyDeviceArrived(uint32_t deviceKey, uint32_t modelId) {
    if (closing) return;
    platform::window::WindowHandle window = nullptr;
    {
        std::shared_lock reader(lock_);
        if (apps_.empty()) return;
        window = apps_.begin()->second->mainWindow();
    }
    // Never as a reader across the send: the UI thread binds the window as a writer.
    platform::window::sendMessageFromAnyThread(window, platform::window::kMsgUser + 200, deviceKey,
                                               static_cast<intptr_t>(modelId));
}

// The caller must already hold lock_, as routeEvent and postDeviceFailure do. An event for an
// unknown key counts as handled, so false means that postUIEvent refused it.
bool KaAppManager::deliver(uint32_t key, const JxUIEvent& event) {
    auto it = apps_.find(key);
    if (it == apps_.end()) return true;   // dropped
    return it->second->postUIEvent(event);
}

bool KaAppManager::routeEvent(const JxUIEvent& event) {
    if (closing) return true;
    std::shared_lock reader(lock_);
    const JxVariant& value = event.value;
    JxUIEvent out;
    out.code = event.code;
    switch (kindOf(event)) {
    case KaUIEvent::DeviceBusy:
    case KaUIEvent::DeviceIdle: {
        // A unit being read before it has a device id: only the window
        // without a unit waits for it.
        if (value.type() == JxVariant::kDictionary && value["arriving"].toBool()) return deliver(0, event);
        const int32_t key = value.toInt32();
        if (key != 0) return deliver(static_cast<uint32_t>(key), event);
        bool ok = true;
        // The post stands before "&& ok", so one refusal does not keep the event from the
        // remaining applications, yet the result still ends up false.
        for (auto& [k, app] : apps_) ok = app->postUIEvent(event) && ok;
        return ok;
    }
    case KaUIEvent::DeviceOpened: return deliver(value["device"].toUInt32(), event);
    case KaUIEvent::DeviceClosed:
    case KaUIEvent::DeviceHeldElsewhere:
        // The window gets the bare device id here, not the dictionary that came in.
        out.value = value["device"];
        return deliver(value["device"].toUInt32(), out);
    case KaUIEvent::DeviceState:
        out.value.makeDictionary();
        out.value["device"] = value["device"];
        out.value["deviceState"] = value["deviceState"];
        return deliver(value["device"].toUInt32(), out);
    case KaUIEvent::FirmwareUpdateStarted:
    case KaUIEvent::FirmwareUpdateEnded:
    case KaUIEvent::FirmwareUpdateProgress:
    case KaUIEvent::FirmwareUpdateSuspended: {
        // Done before the key is looked at, so the flag is cleared even if the event names no
        // device and goes no further.
        if (kindOf(event) == KaUIEvent::FirmwareUpdateEnded) firmwareUpdating = false;
        const int32_t key = value["device"].toInt32();
        if (key == 0) return true;
        return deliver(static_cast<uint32_t>(key), event);
    }
    case KaUIEvent::FirmwareTransfer:
        firmwareUpdating = true;
        out.value = value["deviceHandle"];
        return deliver(value["deviceHandle"].toUInt32(), out);
    case KaUIEvent::FirmwareDownloaded:
        // A failed download clears the flag that FirmwareTransfer set; after a successful one it
        // stays set until FirmwareUpdateEnded.
        if (value["result"].toInt32() < 0) firmwareUpdating = false;
        out.value.makeDictionary();
        out.value["device"] = value["deviceHandle"];
        out.value["result"] = value["result"];
        return deliver(value["deviceHandle"].toUInt32(), out);
    default: return true;
    }
}

bool KaAppManager::hasAppForDevice(uint32_t deviceId) {
    std::shared_lock reader(lock_);
    // Id 0 asks whether there is an application at all, not whether one is still unbound.
    if (deviceId == 0) return !apps_.empty();
    return apps_.count(deviceId) != 0;
}

IJxEditorLibrarian* KaAppManager::librarianOfApp(uint32_t deviceId) {
    std::shared_lock reader(lock_);
    auto it = apps_.find(deviceId);
    if (it == apps_.end()) return nullptr;
    return it->second->librarian();
}

void KaAppManager::librarianConnecting(uint32_t deviceId) {
    std::shared_lock reader(lock_);
    if (auto it = apps_.find(deviceId); it != apps_.end()) it->second->listenToLibrarian();
}

void KaAppManager::registerUpdateDevice(const JxString& name, uint32_t deviceId) {
    if (updateRegistrar_) updateRegistrar_(name, deviceId);
}

void KaAppManager::postDeviceFailure(uint32_t deviceId, int32_t status) {
    if (closing) return;
    std::shared_lock reader(lock_);
    // The event carries only the status; the id serves to pick the application that gets it.
    deliver(deviceId, uiEvent(KaUIEvent::ConnectFailed, JxVariant(status)));
}

KasmoEditApp* KaAppManager::appForWindow(platform::window::WindowHandle window) {
    std::shared_lock reader(lock_);
    for (auto& [key, app] : apps_)
        if (app->mainWindow() == window) return app;
    return nullptr;
}

platform::window::WindowHandle KaAppManager::windowOfApp(uint32_t deviceKey) {
    std::shared_lock reader(lock_);
    auto it = apps_.find(deviceKey);
    return it == apps_.end() ? nullptr : it->second->mainWindow();
}

void KaAppManager::collectWindows(std::vector<platform::window::WindowHandle>& out) {
    out.clear();
    std::shared_lock reader(lock_);
    for (auto& [key, app] : apps_) out.push_back(app->mainWindow());
}

bool KaAppManager::allAppsInitialized() {
    std::shared_lock reader(lock_);
    // Without this an empty map would pass the loop below and count as fully initialised.
    if (apps_.empty()) return false;
    for (auto& [key, app] : apps_)
        if (!app->isInitialised()) return false;
    return true;
}

bool KaAppManager::mayQuit() {
    std::vector<KasmoEditApp*> apps;
    {
        std::shared_lock reader(lock_);
        for (auto& [key, app] : apps_) apps.push_back(app);
    }
    // Asked outside the lock: an answer may open a question box and run a nested loop.
    for (KasmoEditApp* app : apps)
        if (app->quitAfterCancel || !app->mayQuit()) return false;
    return true;
}

void KaAppManager::closeAll() {
    // Set before waiting for the lock: new events turn back at once, and one already past that
    // check either finishes first or finds the map empty and is dropped.
    closing = true;
    std::unique_lock writer(lock_);
    for (auto& [key, app] : apps_)
        if (app->isInitialised()) app->exit();
    apps_.clear();
}

void KaAppManager::setMaximized() {
    std::unique_lock writer(lock_);
    for (auto& [key, app] : apps_) app->setMaximized();
}

void KaAppManager::clearMaximized() {
    std::unique_lock writer(lock_);
    for (auto& [key, app] : apps_) app->clearMaximized();
}

std::vector<KasmoEditApp*> KaAppManager::takeApps() {
    std::unique_lock writer(lock_);
    apps_.clear();
    // Returns the applications created here, including those closeAll has already dropped from the
    // map, and leaves made_ empty so that a second call yields none.
    return std::exchange(made_, {});
}
