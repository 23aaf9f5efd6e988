#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <shared_mutex>
#include <vector>

#include "app/JxApp.h"
#include "app/JxUIEvent.h"
#include "edlib/notifications/KaUIEvent.h"
#include "app/KaDeviceManager.h"

class KasmoEditApp;

// Keeps one application per unit window, keyed by the unit's device id (0:
// the launch window waiting for its first unit). Lookups and routing may run
// on any thread as readers; binding, closing and window-state changes are
// writers on the UI thread. The manager refers to the applications; the
// program deletes them after the loop.
class KaAppManager : public IKaDeviceManagerOwner {
public:
    using AppFactory = std::function<KasmoEditApp*()>;
    using WindowFactory = std::function<platform::window::WindowHandle()>;
    using ShowWindow = std::function<void(platform::window::WindowHandle)>;

    KaAppManager();
    ~KaAppManager() override;
    KaAppManager(const KaAppManager&) = delete;
    KaAppManager& operator=(const KaAppManager&) = delete;

    // Defaults: a new KasmoEditApp, no window, nothing shown.
    void setAppFactory(AppFactory factory) { appFactory_ = std::move(factory); }
    void setWindowFactory(WindowFactory factory) { windowFactory_ = std::move(factory); }
    void setShowWindow(ShowWindow show) { showWindow_ = std::move(show); }

    void launch(KaLaunchRecord& record);
    KasmoEditApp* findOrCreateApp(uint32_t deviceKey);
    // Any thread: a unit arrived. The UI thread binds its window (through
    // the first window's procedure) before this returns.
    void notifyDeviceArrived(uint32_t deviceKey, uint32_t modelId);
    bool routeEvent(const JxUIEvent& event);

    KasmoEditApp* appForWindow(platform::window::WindowHandle window);
    platform::window::WindowHandle windowOfApp(uint32_t deviceKey);
    void collectWindows(std::vector<platform::window::WindowHandle>& out);
    JxString productName() const { return productName_; }
    bool allAppsInitialized();
    bool mayQuit();
    void closeAll();
    void setMaximized();
    void clearMaximized();
    // Every application ever made, for the program to delete after the loop.
    std::vector<KasmoEditApp*> takeApps();

    // The device manager's face: arrivals bind windows, events are routed,
    // failures reach the unit's own application.
    using UpdateRegistrar = std::function<void(const JxString& name, uint32_t deviceId)>;
    void setUpdateRegistrar(UpdateRegistrar registrar) { updateRegistrar_ = std::move(registrar); }
    // The program's device manager, for reopening and re-checking units; null before and after.
    void setDeviceManager(KaDeviceManager* devices) { deviceManager_ = devices; }
    KaDeviceManager* deviceManager() const { return deviceManager_; }
    void deviceArrived(uint32_t deviceId, uint32_t modelId) override { notifyDeviceArrived(deviceId, modelId); }
    bool hasAppForDevice(uint32_t deviceId) override;
    IJxEditorLibrarian* librarianOfApp(uint32_t deviceId) override;
    void registerUpdateDevice(const JxString& name, uint32_t deviceId) override;
    void postDeviceEvent(KaUIEvent code, const JxVariant& value) override { routeEvent(uiEvent(code, value)); }
    void postDeviceFailure(uint32_t deviceId, int32_t status) override;
    void librarianConnecting(uint32_t deviceId) override;

    std::atomic<bool> questionShown{false};
    std::atomic<bool> firmwareUpdating{false};
    std::atomic<bool> closing{false};

private:
    bool deliver(uint32_t key, const JxUIEvent& event);

    mutable std::shared_mutex lock_;
    std::map<uint32_t, KasmoEditApp*> apps_;
    std::vector<KasmoEditApp*> made_;
    JxString productName_;
    KaLaunchRecord record_;
    AppFactory appFactory_;
    WindowFactory windowFactory_;
    ShowWindow showWindow_;
    UpdateRegistrar updateRegistrar_;
    std::atomic<KaDeviceManager*> deviceManager_{nullptr};
};
