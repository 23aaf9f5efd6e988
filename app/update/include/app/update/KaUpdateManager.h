#pragma once

#include <cstdint>
#include <atomic>
#include <mutex>
#include <vector>

#include "app/update/KaWebServiceConfig.h"
#include "corelib/containers/JxBuffer.h"
#include "corelib/containers/JxDictionary.h"
#include "corelib/containers/JxVariant.h"
#include "corelib/text/JxString.h"
#include "corelib/threads/JxThreadDispatchQueue.h"
#include "platform/threads/Event.h"

#include "app/IKaUpdateManagerDelegate.h"

// The keeper of the program's and the units' firmware components: registers
// them, synchronises them with the web service's release lists, downloads a
// release and starts it as the installer or hands it to the device library.
// Requests answer at once; the work runs on the manager's own worker and is
// reported as "UM_*" notifications to every delegate.
//
// Results: 0; 2 not enabled; -1 a sync that fetched no firmware list (also
// a request whose job could not be queued: no worker started); -2000
// no delegate; -2001 already registered; -2002 no such component; -2003 no
// device library; -2004 not online; -2006 not synchronised; -2008 no
// releases; -2009 no release of that version; -2010 the installer did not
// start; -2011 the firmware has that version already. The web client's and
// file writing's codes pass through, and so do the device library's refusals
// of a firmware hand-off.
class KaUpdateManager : public IKaUpdateService {
public:
    // The process's manager, made on first use and kept until the end.
    static KaUpdateManager* instance();

    // Tests make their own; the program uses instance().
    KaUpdateManager();
    ~KaUpdateManager() override;
    KaUpdateManager(const KaUpdateManager&) = delete;
    KaUpdateManager& operator=(const KaUpdateManager&) = delete;

    // Enables the manager, opens the web-service connection when this manager
    // holds none yet, then checks for updates. 0.
    int32_t start() override;
    // Disables it, stops the worker (a running job ends first), empties the
    // lists, drops every delegate and closes the connection it opened. 0.
    virtual int32_t shutdown();
    // 0 first delegate, 3 others were present, 2 not enabled (not added);
    // then "UM_Delegate_Set" {"result"} to every delegate.
    int32_t addDelegate(IKaUpdateManagerDelegate* delegate, void* context) override;
    // Once it returns, the delegate hears nothing more.
    void removeDelegate(IKaUpdateManagerDelegate* delegate) override;
    int32_t registerApp(const JxString& name, const JxString& provider, uint32_t version, uint32_t handle,
                        uint32_t softwareId, uint32_t assocMidiId) override;
    // A handle registered again (its unit came back) gets a fresh record.
    virtual int32_t registerDevice(const JxString& name, uint32_t handle);
    int32_t syncComponents() override;
    virtual int32_t updateApp(uint32_t handle);
    virtual int32_t updateApp(uint32_t handle, uint32_t version);
    virtual int32_t updateDeviceFirmware(uint32_t deviceHandle, uint32_t firmwareHandle);
    virtual int32_t updateDeviceFirmware(uint32_t deviceHandle, uint32_t firmwareHandle, uint32_t version);
    virtual bool isEnabled();
    virtual void checkForUpdates();
    // Downloads a release image: 0, else the web client's lastError().
    virtual int32_t fetchReleaseImage(uint64_t releaseId, JxBuffer& buffer);

    // The release list for a product (worker side): 0 with releasesOut
    // packed and sorted newest first, else the web client's lastError().
    int32_t fetchReleaseList(uint32_t productsId, uint32_t midiId, const JxString& buildString,
                             JxVariant& releasesOut);

    // Jobs asked for while held wait, in order, for releaseJobs(); their
    // requests still answer and send "_Started" at once. The program holds
    // them until its window has painted: the first job loads the web
    // client's libraries, which the first frame does not need. shutdown()
    // drops the held jobs; the hold stays until releaseJobs().
    void holdJobs();
    void releaseJobs();

    // What start() opens the connection with; without it start() reads the
    // program's resources folder.
    void setWebServiceConfig(const KaWebServiceConfig& config);
    bool isOnline() const { return online_; }
    // Copies of the records (tests and the application's views).
    JxVariant appRecords();
    JxVariant deviceRecords();

    // Worker jobs (posted by the requests).
    void registerAppJob(const JxVariant& argument, JxVariant& result);
    void registerDeviceJob(const JxVariant& argument, JxVariant& result);
    void syncJob(const JxVariant& argument, JxVariant& result);
    void appUpdateJob(const JxVariant& argument, JxVariant& result);
    void firmwareUpdateJob(const JxVariant& argument, JxVariant& result);

private:
    // The delegates' readers/writer gate. A thread that reads already may read
    // again and may write (its own reads do not hold it up).
    void enterReader();
    void leaveReader();
    void enterWriter();
    void leaveWriter();

    void notify(const char* name, const JxVariant& arguments);
    uint32_t delegateCount();
    IJxDeviceLib* firstDeviceLibrary();
    // The request shape: 2, -2000 (with "_Completed" sent), or 0 once queued.
    int32_t request(const char* started, const JxVariant& startedArgs, const char* completed,
                    const JxVariant& failedArgs, void (KaUpdateManager::*job)(const JxVariant&, JxVariant&),
                    const JxVariant& jobArgument);
    void notifyFailed(const char* completed, const JxVariant& failedArgs, int32_t result);
    int32_t firmwareRequest(uint32_t deviceHandle, uint32_t firmwareHandle, bool latest, uint32_t version);
    int32_t writeAndStartInstaller(const JxBuffer& image);
    void syncRecord(JxVariant& record, uint32_t productsId, uint32_t midiId, bool& outdated, int32_t* result);

    std::atomic<bool> enabled_{false};
    std::atomic<bool> online_{false};

    std::mutex gateMutex_;
    int32_t readers_ = 0;
    int32_t writers_ = 0;
    platform::Event readersDone_{true, true};
    platform::Event writersDone_{true, true};
    JxDictionary<IKaUpdateManagerDelegate*, void*> delegates_;

    JxThreadDispatchQueue<KaUpdateManager> queue_{this};
    // Posts the job, or keeps it while held; false when no worker could take it.
    bool postJob(void (KaUpdateManager::*job)(const JxVariant&, JxVariant&), const JxVariant& argument,
                 const char* completed, const JxVariant& failedArgs);

    struct HeldJob {
        void (KaUpdateManager::*job)(const JxVariant&, JxVariant&);
        JxVariant argument;
        const char* completed;
        JxVariant failedArgs;
    };
    std::mutex heldMutex_;   // also keeps held and new jobs in order
    bool holding_ = false;
    std::vector<HeldJob> held_;

    std::mutex listsMutex_;
    JxVariant apps_;
    JxVariant devices_;

    std::mutex configMutex_;
    bool haveConfig_ = false;
    KaWebServiceConfig config_;
    std::atomic<bool> holdsSession_{false};
};
