/*
 * Keeps records of applications and units, compares them with the web service's releases and
 * installs a chosen release. A request checks that it may run, sends its "_Started" notification
 * and posts a job, which works on the worker thread and ends with the matching "_Completed".
 * Registration leads to a sync, and an update needs a record that a sync has filled with releases.
 * Records, delegates and held jobs each have their own lock; where two are needed, listsMutex_ is
 * taken before gateMutex_. Delegates are called with none of these locks held, since they may call
 * back in.
 */
#include "app/update/KaUpdateManager.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/JxVersion.h"
#include "app/update/KaDeviceLibAccess.h"
#include "app/update/KaReleaseVersion.h"
#include "app/update/ZoDidClient.h"
#include "corelib/files/JxFile.h"
#include "corelib/files/JxFileError.h"
#include "corelib/files/JxFileSystem.h"
#include "platform/threads/Wait.h"

namespace {

enum : int32_t {
    kNotEnabled = 2,
    kSeveralDelegates = 3,
    kNoFirmwareFetched = -1,
    kNoDelegate = -2000,
    kAlreadyRegistered = -2001,
    kNoComponent = -2002,
    kNoDeviceLibrary = -2003,
    kNotOnline = -2004,
    kNotInSync = -2006,
    kNoReleases = -2008,
    kNoSuchRelease = -2009,
    kInstallerDidNotStart = -2010,
    kAlreadyAtVersion = -2011,
};

constexpr uint32_t kFirmwareProductsId = 5;

// Gates this thread reads, once per entry (nested notifications read again).
thread_local std::vector<const void*> tReading;

// The manager whose job this thread runs, if any.
thread_local const void* tJobOf = nullptr;
// Marks the thread as running this manager's job until the job returns; shutdown() reads the mark
// to avoid waiting for the thread it runs on. Every job needs one as its first step. The
// destructor clears the mark and does not restore an older one, so a job must not call another job
// directly.
struct JobMark {
    explicit JobMark(const void* manager) { tJobOf = manager; }
    ~JobMark() { tJobOf = nullptr; }
};

// Counts entries, not threads: a delegate that causes a second notification from within the first
// has a depth of 2.
int32_t readDepth(const void* gate) {
    return int32_t(std::count(tReading.begin(), tReading.end(), gate));
}

JxVariant dictionary() {
    JxVariant v;
    v.makeDictionary();
    return v;
}

JxVariant resultOnly(int32_t result) {
    JxVariant v = dictionary();
    v["result"] = result;
    return v;
}

// The index of the record whose key equals value; -1 when none.
int32_t findRecord(const JxVariant& list, const char* key, const JxVariant& value) {
    for (uint32_t i = 0; i < list.count(); ++i)
        if (list.at(i)[key].compare(value) == 0) return int32_t(i);
    return -1;
}

// runProgram splits at white space: the path goes as one quoted word.
JxString quotedWord(const JxString& text) {
    JxString out("\"");
    for (const char* p = text.cString(); *p; ++p) {
        if (*p == '"' || *p == '\\' || *p == '$' || *p == '`') out += "\\";
        const char c[2] = {*p, 0};
        out += c;
    }
    out += "\"";
    return out;
}

}  // namespace

KaUpdateManager* KaUpdateManager::instance() {
    // The lock gives two threads asking for the first time the same manager. Nothing here deletes
    // it, so its destructor does not end the worker or the connection: that takes a shutdown()
    // call.
    static std::mutex creation;
    static KaUpdateManager* manager = nullptr;
    std::lock_guard<std::mutex> lock(creation);
    if (!manager) manager = new KaUpdateManager;
    return manager;
}

KaUpdateManager::KaUpdateManager() {
    apps_.makeArray();
    devices_.makeArray();
}

KaUpdateManager::~KaUpdateManager() {
    if (enabled_ || holdsSession_) shutdown();
    // Needed after a shutdown() made from a job: that one told the worker to stop without waiting,
    // and the members must outlive the worker.
    queue_.stop(-1);
}

// ---- delegate gate -------------------------------------------------------

void KaUpdateManager::enterReader() {
    const bool nested = readDepth(this) > 0;
    {
        std::unique_lock<std::mutex> lock(gateMutex_);
        // A nested read must not wait for a writer that waits for this thread.
        while (!nested && writers_ > 0) {
            // Reset under the same mutex that leaveWriter() holds when it sets the event, so a
            // writer leaving between the unlock and the wait is not missed. The loop then tests
            // the count again, as another writer may have come in meanwhile.
            writersDone_.reset();
            lock.unlock();
            writersDone_.wait(platform::kInfinite);
            lock.lock();
        }
        ++readers_;
    }
    tReading.push_back(this);
}

void KaUpdateManager::leaveReader() {
    // Drops one entry, so a nested read ends without ending the outer one. It has to run on the
    // thread that entered, because the list is the thread's own.
    auto it = std::find(tReading.begin(), tReading.end(), static_cast<const void*>(this));
    if (it != tReading.end()) tReading.erase(it);
    std::lock_guard<std::mutex> lock(gateMutex_);
    --readers_;
    // Set on every leave: a writer inside its own read waits for the others only.
    readersDone_.set();
}

void KaUpdateManager::enterWriter() {
    // Reads held by this thread cannot end while it waits here, so they are left out of the wait
    // below. With readers_ at 3 and own at 2, the writer waits for the one foreign entry.
    const int32_t own = readDepth(this);
    std::unique_lock<std::mutex> lock(gateMutex_);
    // A thread that reads already skips this wait, as the writer ahead may be waiting for that
    // very read. Two writers can then be inside together, so changes to the delegate list need
    // gateMutex_ as well.
    while (own == 0 && writers_ > 0) {
        writersDone_.reset();
        lock.unlock();
        writersDone_.wait(platform::kInfinite);
        lock.lock();
    }
    // Announced before the readers have left: new outer reads now wait behind the writer, so a
    // steady flow of notifications cannot keep it out.
    ++writers_;
    while (readers_ > own) {
        readersDone_.reset();
        lock.unlock();
        readersDone_.wait(platform::kInfinite);
        lock.lock();
    }
}

void KaUpdateManager::leaveWriter() {
    std::lock_guard<std::mutex> lock(gateMutex_);
    --writers_;
    writersDone_.set();
}

void KaUpdateManager::notify(const char* name, const JxVariant& arguments) {
    // The read lasts for the whole round of calls, so removeDelegate() on another thread returns
    // after the calls under way. gateMutex_ is held just for the copy, which lets a delegate call
    // back into the manager.
    enterReader();
    // A copy: a delegate may add or remove delegates from its own call.
    std::vector<std::pair<IKaUpdateManagerDelegate*, void*>> targets;
    {
        std::lock_guard<std::mutex> lock(gateMutex_);
        for (auto it = delegates_.begin(); !it.atEnd(); it.next()) targets.emplace_back(it.key(), it.value());
    }
    const JxString text(name);
    for (auto& [delegate, context] : targets) delegate->handleUpdateNotification(text, arguments, context);
    leaveReader();
}

uint32_t KaUpdateManager::delegateCount() {
    std::lock_guard<std::mutex> lock(gateMutex_);
    return delegates_.count();
}

IJxDeviceLib* KaUpdateManager::firstDeviceLibrary() {
    // The read gate keeps another thread's removeDelegate() waiting until deviceLibrary() has
    // answered. First means first in the dictionary's order; without a delegate the result is
    // null.
    enterReader();
    IKaUpdateManagerDelegate* first = nullptr;
    {
        std::lock_guard<std::mutex> lock(gateMutex_);
        auto it = delegates_.begin();
        if (!it.atEnd()) first = it.key();
    }
    IJxDeviceLib* library = first ? first->deviceLibrary() : nullptr;
    leaveReader();
    return library;
}

// ---- lifecycle -----------------------------------------------------------

void KaUpdateManager::setWebServiceConfig(const KaWebServiceConfig& config) {
    // Takes effect when start() next opens a connection; a manager that holds one already goes on
    // with the old values.
    std::lock_guard<std::mutex> lock(configMutex_);
    config_ = config;
    haveConfig_ = true;
}

int32_t KaUpdateManager::start() {
    enabled_ = true;
    // The exchange lets one caller through, so this manager adds at most one to the process-wide
    // connection count, the one that shutdown() gives back. A later start() without a shutdown()
    // just checks for updates again.
    if (!holdsSession_.exchange(true)) {
        KaWebServiceConfig config;
        {
            std::lock_guard<std::mutex> lock(configMutex_);
            if (!haveConfig_) {
                config_ = loadWebServiceConfig(programResourcesFolder());
                haveConfig_ = true;
            }
            config = config_;
        }
        // Has to precede the opening, since the file applies to sessions opened after it is set.
        setTrustedCaFile(config.caFile);
        openHttpSession(config.appName, config.appVersion, config.apiKey, config.host, 0);
    }
    checkForUpdates();
    return 0;
}

int32_t KaUpdateManager::shutdown() {
    enabled_ = false;
    online_ = false;
    // The worker ends before its lists and the client go; from the worker
    // itself it can only be told to stop.
    queue_.stop(tJobOf == this ? 0 : -1);
    {
        std::lock_guard<std::mutex> lock(heldMutex_);
        held_.clear();
    }
    {
        std::lock_guard<std::mutex> lock(listsMutex_);
        apps_.makeArray();
        devices_.makeArray();
    }
    // Waits for notifications running on other threads, so none of them is still inside a delegate
    // when the list is emptied.
    enterWriter();
    {
        std::lock_guard<std::mutex> lock(gateMutex_);
        delegates_.clear();
    }
    leaveWriter();
    // Comes last, because the count reaching 0 deletes the client that jobs use. The exchange
    // keeps a second shutdown() from giving back a connection this manager no longer holds.
    if (holdsSession_.exchange(false)) closeHttpSession();
    return 0;
}

bool KaUpdateManager::isEnabled() { return enabled_; }

int32_t KaUpdateManager::addDelegate(IKaUpdateManagerDelegate* delegate, void* context) {
    int32_t result = kNotEnabled;
    enterWriter();
    if (enabled_) {
        std::lock_guard<std::mutex> lock(gateMutex_);
        // Taken before the insertion: the first delegate gets 0 and a second one 3. Adding a
        // delegate that is already listed also gives 3 and keeps its first context; a null one is
        // not added.
        result = delegates_.count() == 0 ? 0 : kSeveralDelegates;
        if (delegate && delegates_.find(delegate).atEnd()) delegates_.getOrCreate(delegate) = context;
    }
    leaveWriter();
    // Follows leaveWriter(), because notify() enters as a reader and could otherwise wait for this
    // thread's own write. It is sent on refusal too.
    notify("UM_Delegate_Set", resultOnly(result));
    return result;
}

void KaUpdateManager::removeDelegate(IKaUpdateManagerDelegate* delegate) {
    // Waits for calls in progress on other threads; a delegate that removes itself from within its
    // call is not held up by its own read. An unknown delegate changes nothing.
    enterWriter();
    {
        std::lock_guard<std::mutex> lock(gateMutex_);
        auto it = delegates_.find(delegate);
        if (!it.atEnd()) delegates_.erase(it);
    }
    leaveWriter();
}

// ---- requests --------------------------------------------------------------

int32_t KaUpdateManager::request(const char* started, const JxVariant& startedArgs, const char* completed,
                                 const JxVariant& failedArgs,
                                 void (KaUpdateManager::*job)(const JxVariant&, JxVariant&),
                                 const JxVariant& jobArgument) {
    // Refused without any notification, unlike the two failures below.
    if (!enabled_) return kNotEnabled;
    int32_t result = 0;
    if (delegateCount() == 0) {
        result = kNoDelegate;
    } else {
        // Sent before the job is posted; the worker could otherwise send "_Completed" first.
        notify(started, startedArgs);
        // No worker could be started: the job is lost, and said so.
        if (!postJob(job, jobArgument, completed, failedArgs)) result = kNoFirmwareFetched;
    }
    if (result < 0) notifyFailed(completed, failedArgs, result);
    return result;
}

void KaUpdateManager::notifyFailed(const char* completed, const JxVariant& failedArgs, int32_t result) {
    JxVariant args;
    args.copyFrom(failedArgs);
    args["result"] = result;
    notify(completed, args);
}

bool KaUpdateManager::postJob(void (KaUpdateManager::*job)(const JxVariant&, JxVariant&),
                              const JxVariant& argument, const char* completed, const JxVariant& failedArgs) {
    // Held across the post as well as the test, so a new request cannot slip in front of jobs that
    // releaseJobs() is still moving to the queue.
    std::lock_guard<std::mutex> lock(heldMutex_);
    if (!holding_) return queue_.post(job, argument);
    JxVariant copy;
    copy.copyFrom(failedArgs);
    // completed is kept as a bare pointer, so callers must pass text that outlives the hold, such
    // as the literals the requests use. True here means accepted; a later failure to queue is
    // reported by releaseJobs().
    held_.push_back({job, argument, completed, std::move(copy)});
    return true;
}

void KaUpdateManager::holdJobs() {
    std::lock_guard<std::mutex> lock(heldMutex_);
    holding_ = true;
}

void KaUpdateManager::releaseJobs() {
    // Collected under the lock and reported after it: a delegate told of the failure may make a
    // new request, which takes heldMutex_ again.
    std::vector<HeldJob> lost;
    {
        std::lock_guard<std::mutex> lock(heldMutex_);
        holding_ = false;
        for (HeldJob& h : held_)
            if (!queue_.post(h.job, h.argument)) lost.push_back(std::move(h));
        held_.clear();
    }
    // As a request whose job could not be queued says it.
    for (const HeldJob& h : lost) notifyFailed(h.completed, h.failedArgs, kNoFirmwareFetched);
}

int32_t KaUpdateManager::registerApp(const JxString& name, const JxString& provider, uint32_t version,
                                     uint32_t handle, uint32_t softwareId, uint32_t assocMidiId) {
    JxVariant started = resultOnly(0);
    started["handle"] = handle;
    JxVariant failed = dictionary();
    failed["appInfo"] = JxVariant();
    JxVariant arg;
    arg.makeArray();
    // registerAppJob() reads these by position, 0 for the name to 5 for assocMidiId, so the order
    // here and the indices there must change together.
    for (const JxVariant& v : {JxVariant(name), JxVariant(provider), JxVariant(version), JxVariant(handle),
                               JxVariant(softwareId), JxVariant(assocMidiId)})
        arg.append(v);
    return request("UM_RegisterApp_Started", started, "UM_RegisterApp_Completed", failed,
                   &KaUpdateManager::registerAppJob, arg);
}

int32_t KaUpdateManager::registerDevice(const JxString& name, uint32_t handle) {
    JxVariant started = resultOnly(0);
    started["handle"] = handle;
    JxVariant failed = dictionary();
    failed["deviceInfo"] = JxVariant();
    JxVariant arg;
    arg.makeArray();
    arg.append(name);
    arg.append(handle);
    return request("UM_RegisterDevice_Started", started, "UM_RegisterDevice_Completed", failed,
                   &KaUpdateManager::registerDeviceJob, arg);
}

int32_t KaUpdateManager::syncComponents() {
    // Registration jobs call this as well. The sync is posted and not run in place, so it starts
    // after the registering job has let go of the lists and sent its result.
    JxVariant arg;
    arg.makeArray();
    return request("UM_ComponentSync_Started", resultOnly(0), "UM_ComponentSync_Completed", dictionary(),
                   &KaUpdateManager::syncJob, arg);
}

int32_t KaUpdateManager::updateApp(uint32_t handle) {
    JxVariant arg;
    arg.makeArray();
    arg.append(handle);
    arg.append(true);
    arg.append(uint32_t(0));
    return request("UM_AppComponentUpdate_Started", resultOnly(0), "UM_AppComponentUpdate_Completed",
                   dictionary(), &KaUpdateManager::appUpdateJob, arg);
}

int32_t KaUpdateManager::updateApp(uint32_t handle, uint32_t version) {
    JxVariant arg;
    arg.makeArray();
    arg.append(handle);
    arg.append(false);
    arg.append(version);
    JxVariant failed = dictionary();
    failed["handle"] = handle;
    failed["version"] = version;
    return request("UM_AppComponentUpdate_Started", resultOnly(0), "UM_AppComponentUpdate_Completed", failed,
                   &KaUpdateManager::appUpdateJob, arg);
}

int32_t KaUpdateManager::updateDeviceFirmware(uint32_t deviceHandle, uint32_t firmwareHandle) {
    return firmwareRequest(deviceHandle, firmwareHandle, true, 0);
}

int32_t KaUpdateManager::updateDeviceFirmware(uint32_t deviceHandle, uint32_t firmwareHandle, uint32_t version) {
    return firmwareRequest(deviceHandle, firmwareHandle, false, version);
}

int32_t KaUpdateManager::firmwareRequest(uint32_t deviceHandle, uint32_t firmwareHandle, bool latest,
                                         uint32_t version) {
    JxVariant started = resultOnly(0);
    started["deviceHandle"] = deviceHandle;
    started["firmwareHandle"] = firmwareHandle;
    JxVariant failed = dictionary();
    failed["deviceHandle"] = deviceHandle;
    failed["firmwareHandle"] = firmwareHandle;
    failed["version"] = version;
    JxVariant arg;
    arg.makeArray();
    arg.append(deviceHandle);
    arg.append(firmwareHandle);
    arg.append(latest);
    arg.append(version);
    return request("UM_DevFirmwareComponentUpdate_Started", started, "UM_DevFirmwareComponentUpdate_Completed",
                   failed, &KaUpdateManager::firmwareUpdateJob, arg);
}

void KaUpdateManager::checkForUpdates() {
    // Online means that the process has an open connection, not that the service answers; a dead
    // network shows up in the sync's own result.
    if (enabled_ && httpSessionCount() > 0) {
        online_ = true;
        if (ZoDidClient* client = ZoDidClient::existing()) client->setMessageLevel(4);
        syncComponents();
    } else {
        online_ = false;
    }
    // A second look, as shutdown() may have run on another thread since. When offline, listeners
    // get a "_Completed" that no "_Started" came before.
    if (!enabled_ || !online_) notify("UM_ComponentSync_Completed", resultOnly(kNotOnline));
}

JxVariant KaUpdateManager::appRecords() {
    std::lock_guard<std::mutex> lock(listsMutex_);
    JxVariant copy;
    copy.copyFrom(apps_);
    return copy;
}

JxVariant KaUpdateManager::deviceRecords() {
    std::lock_guard<std::mutex> lock(listsMutex_);
    JxVariant copy;
    copy.copyFrom(devices_);
    return copy;
}

// ---- web service -----------------------------------------------------------

int32_t KaUpdateManager::fetchReleaseList(uint32_t productsId, uint32_t midiId, const JxString& buildString,
                                          JxVariant& releasesOut) {
    ZoDidClient* client = ZoDidClient::instance();
    JxVariant releases;
    if (!client->queryReleases(productsId, midiId, buildString, "eng", releases)) return client->lastError();
    // Callers take entry 0 as the newest, so the sort has to come before the list is handed out.
    // On failure releasesOut is left as it was.
    packAndSortReleases(releases);
    releasesOut = std::move(releases);
    return 0;
}

int32_t KaUpdateManager::fetchReleaseImage(uint64_t releaseId, JxBuffer& buffer) {
    ZoDidClient* client = ZoDidClient::instance();
    return client->getReleaseImage(releaseId & 0xFFFFFFFFu, buffer) ? 0 : client->lastError();
}

// ---- jobs (worker thread) ------------------------------------------------

void KaUpdateManager::registerAppJob(const JxVariant& arg, JxVariant&) {
    JobMark mark(this);
    const JxString name = arg.at(0).toString();
    const uint32_t handle = arg.at(3).toUInt32();
    int32_t result = 0;
    JxVariant record;
    {
        // A match on either the handle or the name refuses the application: a known name with a
        // new handle still gets -2001. delegateCount() takes gateMutex_ inside this lock, so no
        // code may take the two the other way round.
        std::lock_guard<std::mutex> lock(listsMutex_);
        if (findRecord(apps_, "handle", JxVariant(handle)) >= 0 || findRecord(apps_, "name", JxVariant(name)) >= 0) {
            result = kAlreadyRegistered;
        } else if (delegateCount() == 0) {
            result = kNoDelegate;
        } else {
            record.makeDictionary();
            record["name"] = name;
            record["handle"] = handle;
            record["inSync"] = false;
            record["atLatest"] = false;
            record["version"] = arg.at(2).toUInt32();
            record["provider"] = arg.at(1).toString();
            record["softwareid"] = arg.at(4).toUInt32();
            record["assocmidiid"] = arg.at(5).toUInt32();
            apps_.append(record);
        }
    }
    // Called outside the lists' lock, because it notifies. Delegates hear the sync's "_Started"
    // before this job's "_Completed"; the sync itself waits in the queue.
    if (result == 0) syncComponents();
    JxVariant args = dictionary();
    args["appInfo"] = record;
    args["result"] = result;
    notify("UM_RegisterApp_Completed", args);
}

void KaUpdateManager::registerDeviceJob(const JxVariant& arg, JxVariant&) {
    JobMark mark(this);
    const JxString name = arg.at(0).toString();
    const uint32_t handle = arg.at(1).toUInt32();
    int32_t result = 0;
    JxVariant record;
    IJxDeviceLib* library = nullptr;
    if (delegateCount() == 0) result = kNoDelegate;
    else if (!(library = firstDeviceLibrary())) result = kNoDeviceLibrary;
    if (result == 0) {
        record.makeDictionary();
        record["name"] = name;
        record["handle"] = handle;
        record["midiId"] = uint32_t(0);
        JxVariant components, drivers, firmware, driver;
        getDeviceComponents(library, handle, components);
        getDeviceDrivers(library, handle, drivers);
        firmware.makeArray();
        driver.makeArray();
        for (uint32_t i = 0; i < components.count(); ++i) {
            const JxVariant& c = components.at(i);
            JxVariant f = dictionary();
            f["inSync"] = false;
            f["atLatest"] = false;
            f["name"] = c["DeviceName"].toString();
            f["officialname"] = c["DeviceOfficialName"].toString();
            f["handle"] = c["ComponentHandle"].toUInt32();
            f["version"] = c["DeviceFirmwareVersion"].toUInt32();
            f["provider"] = c["Provider"].toString();
            f["midiId"] = c["DeviceMidiId"].toUInt32();
            // The first component speaks for the unit: its midiId, official name, provider and
            // version become the record's own.
            if (i == 0) {
                record["midiId"] = f["midiId"];
                record["officialname"] = f["officialname"];
                record["provider"] = f["provider"];
                record["version"] = f["version"];
            }
            firmware.append(f);
        }
        for (uint32_t i = 0; i < drivers.count(); ++i) {
            const JxVariant& d = drivers.at(i);
            JxVariant r = dictionary();
            r["inSync"] = false;
            r["atLatest"] = false;
            r["handle"] = i;
            r["name"] = d["DeviceDriverName"].toString();
            r["officialname"] = d["DeviceDriverName"].toString();
            r["version"] = d["DeviceDriverVersion"].toUInt32();
            r["provider"] = d["DeviceDriverProviderString"].toString();
            r["midiId"] = d["DeviceDriverMidiId"].toUInt32();
            r["buildstring"] = d["DeviceDriverBuildString"].toString();
            driver.append(r);
        }
        record["firmware"] = firmware;
        record["driver"] = driver;
        std::lock_guard<std::mutex> lock(listsMutex_);
        // A unit that comes back (after an update, say) is read afresh: the
        // old record would keep its old version and sync state.
        const int32_t known = findRecord(devices_, "handle", JxVariant(handle));
        if (known >= 0) devices_.at(uint32_t(known)) = record;
        else devices_.append(record);
    }
    if (result == 0) syncComponents();
    JxVariant args = dictionary();
    args["deviceInfo"] = record;
    args["result"] = result;
    notify("UM_RegisterDevice_Completed", args);
}

void KaUpdateManager::syncRecord(JxVariant& record, uint32_t productsId, uint32_t midiId, bool& outdated,
                                 int32_t* result) {
    // The record stays as it was when the fetch fails or the list is empty. inSync is then still
    // false and the next sync asks again. An empty list still puts 0 in result.
    JxVariant releases;
    const int32_t fetched = fetchReleaseList(productsId, midiId, "", releases);
    if (result) *result = fetched;
    if (fetched != 0 || releases.count() == 0) return;
    record["inSync"] = true;
    // Read before the move below empties releases.
    const uint32_t latest = packReleaseVersion(releases.at(0)["version"].toString().cString());
    record["releases"] = std::move(releases);
    // Compares packed numbers. A record newer than the newest release counts as up to date.
    const bool behind = record["version"].toUInt32() < latest;
    record["atLatest"] = !behind;
    outdated = behind;
}

void KaUpdateManager::syncJob(const JxVariant&, JxVariant&) {
    JobMark mark(this);
    if (!online_) {
        notify("UM_ComponentSync_Completed", resultOnly(kNotOnline));
        return;
    }
    JxVariant outdatedApps, outdatedDevices;
    outdatedApps.makeArray();
    outdatedDevices.makeArray();
    // Speaks for firmware alone; application fetches do not touch it. Each firmware fetch
    // overwrites it, so the last one decides, and it stays -1 when every component was in sync
    // already.
    int32_t result = kNoFirmwareFetched;
    {
        // Held through the web requests too, so the references into the lists stay valid;
        // appRecords() and deviceRecords() wait until the pass ends.
        std::lock_guard<std::mutex> lock(listsMutex_);
        for (uint32_t i = 0; i < apps_.count(); ++i) {
            JxVariant& app = apps_.at(i);
            // Settled records are skipped and so not listed again: an outdated application appears
            // in the sync that first found it.
            if (app["inSync"].toBool()) continue;
            bool outdated = false;
            syncRecord(app, app["softwareid"].toUInt32(), app["assocmidiid"].toUInt32(), outdated, nullptr);
            if (outdated) outdatedApps.append(app);
        }
        for (uint32_t i = 0; i < devices_.count(); ++i) {
            JxVariant& device = devices_.at(i);
            JxVariant& firmware = device["firmware"];
            bool deviceOutdated = false;
            for (uint32_t k = 0; k < firmware.count(); ++k) {
                JxVariant& f = firmware.at(k);
                if (f["inSync"].toBool()) continue;
                bool outdated = false;
                syncRecord(f, kFirmwareProductsId, f["midiId"].toUInt32(), outdated, &result);
                deviceOutdated = deviceOutdated || outdated;
            }
            if (deviceOutdated) outdatedDevices.append(device);
        }
    }
    JxVariant args = dictionary();
    args["appInfoArray"] = outdatedApps;
    args["deviceInfoArray"] = outdatedDevices;
    args["result"] = result;
    // Sent with the lock released: a delegate that answers by calling deviceRecords() would
    // otherwise block on it for good.
    notify("UM_ComponentSync_Completed", args);
}

int32_t KaUpdateManager::writeAndStartInstaller(const JxBuffer& image) {
    JxString temporary;
    if (int32_t status = getSpecialFolderPath(0, 0, temporary)) return status;
    // A private folder of our own: nobody else can put a file where the
    // installer is started from.
    std::string folder = std::string(temporary.cString());
    if (folder.empty() || folder.back() != '/') folder += '/';
    folder += "kasmo-installer-XXXXXX";
    if (!::mkdtemp(folder.data())) return errno == EACCES ? kJxFileNotPermitted : kJxFileOtherFailure;
    const JxString path = pathJoin(JxString(folder.c_str()), "UM_InstallerImage");
    JxFile file(path);
    if (int32_t status = file.writeAll(image); status < 0) return status;
    if (::chmod(path.cString(), 0700) != 0) return kInstallerDidNotStart;
    // 0 says that the installer was started, not that the installation succeeded.
    return runProgram(quotedWord(path)) ? 0 : kInstallerDidNotStart;
}

void KaUpdateManager::appUpdateJob(const JxVariant& arg, JxVariant&) {
    JobMark mark(this);
    const uint32_t handle = arg.at(0).toUInt32();
    const bool latest = arg.at(1).toBool();
    uint32_t version = arg.at(2).toUInt32();
    int32_t result = 0;
    uint64_t releaseId = 0;
    if (delegateCount() == 0) {
        result = kNoDelegate;
    } else {
        // Under the lock the job just picks a release id; the download comes after it, so readers
        // of the lists do not wait for the network.
        std::lock_guard<std::mutex> lock(listsMutex_);
        const int32_t index = findRecord(apps_, "handle", JxVariant(handle));
        if (index < 0) {
            result = kNoComponent;
        } else {
            const JxVariant& app = apps_.at(uint32_t(index));
            const JxVariant& releases = app["releases"];
            if (!app["inSync"].toBool()) result = kNotInSync;
            else if (releases.count() == 0) result = kNoReleases;
            else {
                // Replaces the 0 sent by updateApp(handle), so the report names the version
                // chosen.
                if (latest) version = releases.at(0)["jxversion"].toUInt32();
                const int32_t r = findRecord(releases, "jxversion", JxVariant(version));
                if (r < 0) result = kNoSuchRelease;
                else releaseId = releases.at(uint32_t(r))["id"].toUInt64();
            }
        }
    }
    if (result == 0) {
        JxBuffer image;
        result = fetchReleaseImage(releaseId, image);
        if (result == 0) result = writeAndStartInstaller(image);
    }
    JxVariant args = dictionary();
    args["handle"] = handle;
    args["version"] = version;
    args["result"] = result;
    notify("UM_AppComponentUpdate_Completed", args);
}

void KaUpdateManager::firmwareUpdateJob(const JxVariant& arg, JxVariant&) {
    JobMark mark(this);
    const uint32_t deviceHandle = arg.at(0).toUInt32();
    const uint32_t firmwareHandle = arg.at(1).toUInt32();
    const bool latest = arg.at(2).toBool();
    uint32_t version = arg.at(3).toUInt32();
    int32_t result = 0;
    uint64_t releaseId = 0;
    // Kept apart from result so that a missing device library is reported ahead of a missing
    // version: with both, the answer is -2003, not -2009.
    bool noSuchRelease = false;
    IJxDeviceLib* library = nullptr;
    if (delegateCount() == 0) {
        result = kNoDelegate;
    } else {
        std::lock_guard<std::mutex> lock(listsMutex_);
        const int32_t index = findRecord(devices_, "handle", JxVariant(deviceHandle));
        // Points into devices_, so it is good just while the lock is held; what is needed later is
        // copied to version and releaseId.
        const JxVariant* firmware = nullptr;
        if (index >= 0) {
            const JxVariant& list = devices_.at(uint32_t(index))["firmware"];
            if (firmwareHandle < list.count()) firmware = &list.at(firmwareHandle);
        }
        if (!firmware) {
            result = kNoComponent;
        } else if (!(*firmware)["inSync"].toBool()) {
            result = kNotInSync;
        } else {
            const JxVariant& releases = (*firmware)["releases"];
            if (releases.count() == 0) result = kNoReleases;
            else {
                if (latest) version = releases.at(0)["jxversion"].toUInt32();
                // Comes before the search: a component at that version gets -2011 even when the
                // release list does not contain it, and nothing is downloaded.
                if ((*firmware)["version"].toUInt32() == version) {
                    result = kAlreadyAtVersion;
                } else {
                    const int32_t r = findRecord(releases, "jxversion", JxVariant(version));
                    if (r < 0) noSuchRelease = true;
                    else releaseId = releases.at(uint32_t(r))["id"].toUInt64();
                }
            }
        }
    }
    // The library is asked outside the lists' lock: a delegate may read them.
    if (result == 0 && !(library = firstDeviceLibrary())) result = kNoDeviceLibrary;
    if (result == 0 && noSuchRelease) result = kNoSuchRelease;
    if (result == 0) {
        JxBuffer image;
        result = fetchReleaseImage(releaseId, image);
        // The hand-off's own answer is the job's result: a refused image is
        // no started update.
        if (result == 0) result = updateFirmware(library, deviceHandle, image, "", 0, firmwareHandle);
    }
    // A result of 0 means that the unit's update worker has the image, not that it is installed.
    // The record keeps the old version until the unit registers again and registerDeviceJob()
    // replaces it.
    JxVariant args = dictionary();
    args["deviceHandle"] = deviceHandle;
    args["firmwareHandle"] = firmwareHandle;
    args["version"] = version;
    args["result"] = result;
    notify("UM_DevFirmwareComponentUpdate_Completed", args);
}
