#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "edlib/notifications/KaUIEvent.h"
#include "corelib/containers/JxArray.h"
#include "corelib/text/JxString.h"
#include "corelib/threads/JxThreadDispatchQueue.h"
#include "corelib/containers/JxVariant.h"
#include "devicelib/device/JxDeviceCenterBase.h"

class IJxEditorLibrarian;
namespace devicelib::usbdevice {
class JxDeviceCenter_Win;
}

// What the device manager needs of the application manager.
class IKaDeviceManagerOwner {
public:
    virtual ~IKaDeviceManagerOwner() = default;
    // A unit arrived: its application exists (bound on the UI thread) on return.
    virtual void deviceArrived(uint32_t deviceId, uint32_t modelId) = 0;
    virtual bool hasAppForDevice(uint32_t deviceId) = 0;
    virtual IJxEditorLibrarian* librarianOfApp(uint32_t deviceId) = 0;
    // The update manager learns of the unit.
    virtual void registerUpdateDevice(const JxString& name, uint32_t deviceId) = 0;
    virtual void postDeviceEvent(KaUIEvent code, const JxVariant& value) = 0;
    // An open or bind failure, for that unit's application only.
    virtual void postDeviceFailure(uint32_t deviceId, int32_t status) = 0;
    // The process's one librarian is about to be connected to this unit, no
    // other unit holding it: its application is to hear the librarian now.
    virtual void librarianConnecting(uint32_t deviceId) { (void)deviceId; }
};

// Receives every device-library notification, opens units as they arrive (at
// most four), binds them to their application's librarian and closes them
// as they leave. Slow work runs on its own queue, one job at a time.
class KaDeviceManager : public IJxDeviceLibNotificationDelegate {
public:
    static constexpr int kMaxOpenDevices = 4;
    static constexpr int32_t kUpdateInProgress = -9212;
    static constexpr int32_t kAlreadyOpen = -9121;
    // The librarian's answer while it serves another unit.
    static constexpr int32_t kLibrarianBusy = -8001;

    // Takes the process's device centre, which it owns from now on.
    explicit KaDeviceManager(IKaDeviceManagerOwner* owner);
    ~KaDeviceManager() override;
    KaDeviceManager(const KaDeviceManager&) = delete;
    KaDeviceManager& operator=(const KaDeviceManager&) = delete;

    void start();
    // Closes every open unit and shuts the device centre down; returns when
    // done. An open under way is cut short. serve (optional) runs every
    // kServeEveryMs of the program's clock while waiting for the running
    // job, so a UI thread can answer a job that waits on it.
    void stop(const std::function<void()>& serve = {});
    static constexpr uint64_t kServeEveryMs = 5;
    int32_t reopenDevice(uint32_t deviceId);
    void openDeviceAsync(uint32_t deviceId);
    // Asks an open unit to look at its state again: 0; -9114 for a unit known
    // but not open; -9002 for an unknown unit or id 0.
    // giveUp: the suspended installation ends as failed instead of going on.
    int32_t wakeDevice(uint32_t deviceId, bool giveUp = false);

    void notification(uint32_t deviceId, const JxString& name, const JxVariant& arguments,
                      void* context) override;

    // Returns once every job posted so far has run.
    void waitIdle();
    void openDevices(JxArray<uint32_t>& out);
    devicelib::usbdevice::JxDeviceCenter_Win* deviceCenter() const { return centre_; }

    static bool kasmoDeviceFilter(const JxVariant& descriptor);

private:
    void startJob(const JxVariant& argument, JxVariant& result);
    void openJob(const JxVariant& argument, JxVariant& result);
    void closeJob(const JxVariant& argument, JxVariant& result);
    void reopenJob(const JxVariant& argument, JxVariant& result);
    void connectJob(const JxVariant& argument, JxVariant& result);
    void noteJobDone(const JxVariant& argument, JxVariant& result);

    void runStart();
    void runOpen(uint32_t deviceId);
    void runClose(uint32_t deviceId);
    void bindUnit(uint32_t deviceId);
    void queue(void (KaDeviceManager::*job)(const JxVariant&, JxVariant&), const JxVariant& argument);
    void readInfo(uint32_t deviceId, JxVariant& info);
    bool isOpen(uint32_t deviceId);
    void forget(uint32_t deviceId);
    void closeIfLeftDuringUpdate(uint32_t deviceId);

    IKaDeviceManagerOwner* owner_;
    JxThreadDispatchQueue<KaDeviceManager> queue_;
    devicelib::usbdevice::JxDeviceCenter_Win* centre_;
    // Changed by the jobs and by stop; stop first waits for the running job.
    std::mutex openLock_;
    JxArray<uint32_t> open_;
    // Units given a window and not yet closed; at most four.
    JxArray<uint32_t> admitted_;
    // Open units the librarian took, and those it refused while it served
    // another (in the order they asked): the first of these gets it next.
    JxArray<uint32_t> bound_;
    JxArray<uint32_t> waiting_;
    // Units that left while an update held them and have not come back:
    // closed once the update ends.
    JxArray<uint32_t> leftDuringUpdate_;
    std::atomic<bool> starting_{false};   // the first scan runs; hot-plug notifications read it
    bool stopped_ = false;

    std::mutex jobsLock_;
    std::condition_variable jobsDone_;
    uint64_t posted_ = 0;
    uint64_t finished_ = 0;
};
