/*
 * Runs the library work on presets, setlists and impulses as jobs on a queue, away from the
 * caller. A request method packs its arguments into a dictionary and hands it to post(), which
 * adds the connection of the unit present at that moment. The handler starts with beginJob(),
 * which makes the result a copy of the argument and yields the librarian or null, does its
 * transfers, and leaves through finish(). The queue's events then turn the outcome into UI events
 * for the owner. cancel() raises a shared generation counter, and the handlers' loops test
 * cancelled() between items.
 */
#include "librarian/KaLibrarianWorker.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <cstdio>
#include <optional>
#include <string>

#include "corelib/files/JxFileSystem.h"
#include "librarian/KasmoEditorLibrarian.h"
#include "platform/clock/Clock.h"
#include "LibrarianValues.h"

using librarian_values::str;
using librarian_values::freshDictionary;

namespace {

// At most n values are taken and a shorter vector is simply used up, so callers can pass a count
// already cut by clampCount().
JxVariant uintArray(const std::vector<uint32_t>& values, size_t n) {
    JxVariant a;
    a.makeArray();
    for (size_t i = 0; i < n && i < values.size(); ++i) a.append(JxVariant(values[i]));
    return a;
}

JxVariant textArray(const std::vector<JxString>& values, size_t n) {
    JxVariant a;
    a.makeArray();
    for (size_t i = 0; i < n && i < values.size(); ++i) a.append(JxVariant(values[i]));
    return a;
}

// What a job reports when the application has no librarian, and what the unit
// answers for an empty slot.
constexpr int32_t kNoLibrarian = -8207;
// Not a failure for impulses: the name listing and the impulse export both turn it into success.
// For presets it stays a failure.
constexpr int32_t kEmptySlot = -8215;

// The operation code travels inside the argument and, through beginJob(), in the result too, so a
// report can be recognised by its "operation" alone.
JxVariant argumentOf(int32_t op) {
    JxVariant a;
    a.makeDictionary();
    a["operation"] = op;
    return a;
}

JxString fileLocator(const JxString& path) {
    JxString url;
    fileUrlFromPath(path, url);
    return url;
}

// Slots n counted from first, cut at the end of the bank.
uint32_t clampCount(uint32_t first, uint32_t n) {
    // This test must come first: with n at 0 the expression below would wrap, and with first past
    // the bank the subtraction would.
    if (n == 0 || first >= KaLibrarianWorker::kSlots) return 0;
    // With first two below kSlots and n at 5, the last slot would be kSlots + 2, so the count
    // becomes kSlots - first, which is 2.
    return first + n - 1 >= KaLibrarianWorker::kSlots ? KaLibrarianWorker::kSlots - first : n;
}

JxString deviceLocator(uint32_t model, const std::string& path) {
    char t[32];
    std::snprintf(t, sizeof t, "jxdevice://0x%08x:", model);
    return JxString((t + path).c_str());
}

// An item's own report with its status, added to a job's detailed results.
void appendDetail(JxVariant& detailed, JxVariant& entry, int32_t status) {
    // The copy may have left something other than a dictionary in the entry, and the status needs
    // a key to go under.
    if (entry.type() != JxVariant::kDictionary) entry.makeDictionary();
    entry["result"] = status;
    detailed.append(entry);
}

// Items first..last of the argument read one by one into list; the first
// failure or a cancel ends the list.
template <class Read, class Cancelled>
int32_t readRange(const JxVariant& arg, JxVariant& list, Cancelled cancelled, Read read) {
    list.makeArray();
    int32_t status = 0;
    // Both ends are included: first 3 and last 5 read three items, while first above last reads
    // none and returns 0.
    for (uint32_t n = arg["first"].toUInt32(); n <= arg["last"].toUInt32() && !cancelled(); ++n) {
        JxVariant entry;
        status = read(n, entry);
        // The failed item is not listed, but those read before it stay in the list, so a caller
        // gets a partial list along with the failure.
        if (status < 0) break;
        list.append(entry);
    }
    // After a cancel this is still the status of the last read, or 0; finish() is what turns it
    // into the cancelled code.
    return status;
}

int32_t renameItem(IJxEditorLibrarian* l, const JxString& locator, const JxVariant& arg, JxVariant& result) {
    if (l == nullptr) return kNoLibrarian;
    const int32_t status = l->setItemName(locator, arg["name"].toString());
    // A failed rename: the report carries the name the unit holds, when it
    // could be read ("name" stays the one asked for).
    if (status < 0) {
        JxString held;
        if (l->getItemName(locator, held) >= 0) result["unitName"] = JxVariant(held);
    }
    return status;
}

// The "detailedResults" key is set even without a librarian, in which case it holds the fresh
// dictionary untouched.
int32_t copyWithDetails(IJxEditorLibrarian* l, const JxString& source, const JxString& dest, JxVariant& result) {
    JxVariant detailed = freshDictionary();
    const int32_t status = l ? l->copyItem(source, dest, detailed) : kNoLibrarian;
    result["detailedResults"] = detailed;
    return status;
}

}  // namespace

// --- Life ---------------------------------------------------------------------------

namespace {

constexpr char kStagingPrefix[] = "KasmoEdit-staging-";

bool removeEntry(const JxString& directory, const JxString& name, bool isDirectory, void*) {
    // Subdirectories are left alone. Since rmdir() only removes an empty folder, a staging folder
    // that contains one stays on disk.
    if (!isDirectory) deleteFile(pathJoin(directory, name));
    return true;
}

void removeStagingFolder(const JxString& folder) {
    enumerateDirectory(folder, false, &removeEntry, nullptr);
    ::rmdir(str(folder).c_str());
}

// A staging folder of a process that no longer runs: "KasmoEdit-staging-<pid>-<n>".
bool isOrphanedStaging(const std::string& name) {
    // sizeof counts the terminating zero, hence the minus one, both here and where the number
    // begins.
    if (name.compare(0, sizeof kStagingPrefix - 1, kStagingPrefix) != 0) return false;
    const char* p = name.c_str() + sizeof kStagingPrefix - 1;
    char* end = nullptr;
    const long pid = std::strtol(p, &end, 10);
    // For "KasmoEdit-staging-4321-0" the parse stops at the second dash with pid 4321. Zero and
    // negative numbers must be refused because kill() would take them for process groups, and the
    // own pid because another worker of this process may be using that folder.
    if (end == p || *end != '-' || pid <= 0 || pid == long(getpid())) return false;
    // Signal 0 delivers nothing and only checks that the process exists. Only ESRCH counts as
    // gone: EPERM means it runs under another user. A pid since taken by an unrelated process
    // keeps the old folder for now.
    return ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

bool removeIfOrphaned(const JxString& directory, const JxString& name, bool isDirectory, void*) {
    if (isDirectory && isOrphanedStaging(str(name))) removeStagingFolder(pathJoin(directory, name));
    return true;
}

}  // namespace

// Sets up the staging folder that paste jobs write through and that imports may delete from. An
// empty tempBase means the system's special folder. If no folder can be made, staging_ stays
// empty: isStaged() then denies every path and pastes end with -400.
KaLibrarianWorker::KaLibrarianWorker(IKaLibrarianWorkerHost* owner, const JxString& tempBase)
    : owner_(owner), queue_(this) {
    tempFolder_ = tempBase;
    if (tempFolder_.isEmpty()) getSpecialFolderPath(0, 0, tempFolder_);
    // A process that ended without destroying its worker (a signal, a crash)
    // left its folder behind: nothing else would ever remove it.
    if (!tempFolder_.isEmpty()) enumerateDirectory(tempFolder_, false, &removeIfOrphaned, nullptr);
    // A folder of the worker's own: an import deletes only what was staged here.
    if (!tempFolder_.isEmpty()) {
        char name[64];
        // The pid tells processes apart and the serial tells workers within one process apart, so
        // two workers do not share a folder.
        static std::atomic<uint32_t> serial{0};
        std::snprintf(name, sizeof name, "%s%d-%u", kStagingPrefix, int(getpid()), serial.fetch_add(1));
        const JxString dir = pathJoin(tempFolder_, JxString(name));
        // The trailing slash matters to isStaged(), which compares prefixes: without it the folder
        // ending in "-1" would also claim files in the one ending in "-12". paste() relies on it
        // too when it appends bare file names.
        if (createDirectoryPath(dir) >= 0) staging_ = JxString((str(dir) + "/").c_str());
    }
}

KaLibrarianWorker::~KaLibrarianWorker() {
    // The queue is stopped before the folder goes, since paste jobs keep their files there.
    queue_.stop(-1);
    if (!staging_.isEmpty()) removeStagingFolder(staging_);
}

// Set when the queue reports a job cancelled on the thread that posts it.
thread_local bool tCancelledHere = false;

// --- Jobs ------------------------------------------------------------------------------

// Set on the job thread while it stands registered for simulated time.
thread_local bool tJobThreadRegistered = false;

// Common way in for all requests. It stores the unit's connection in a copy of the argument, where
// beginJob() finds it, and in simulated time counts the job as outstanding until jobLeft() takes
// it off again.
void KaLibrarianWorker::post(Handler handler, const JxVariant& argument, int32_t op) {
    // Time may not move on before the job's thread has taken it up; a second
    // queued job must not hold time still while the first waits on it.
    if (simulated_) {
        std::lock_guard<std::mutex> hold(outstandingLock_);
        // Only the step from 0 to 1 announces a thread; further jobs are covered by the same
        // announcement, and jobLeft() settles it when the count returns to 0.
        if (outstanding_++ == 0) platform::clock::expectSimulationThread();
    }
    // Cleared just before posting, so that a true value afterwards can only come from an
    // eventCancelled() call made on this thread during the post.
    tCancelledHere = false;
    // The job belongs to the unit it is asked of, not to whichever is there when it runs.
    JxVariant bound = argument;
    IJxEditorLibrarian* l = lib();
    // With no librarian the key is still set, to 0, so beginJob() finds a value under it in each
    // job.
    bound[kUnitKey] = l != nullptr ? l->unitConnection() : uint64_t(0);
    // A refused job must leave the count exactly once. If eventCancelled() already ran here it has
    // called jobLeft() itself, and a second call would take away another job's count.
    if (!queue_.post(handler, bound, op, this) && simulated_ && !tCancelledHere) jobLeft();
}

// Takes one job off the simulated-time count. It is called for a refused post, a job cancelled
// before running and a completed job; only the call that brings the count to 0 releases the clock.
void KaLibrarianWorker::jobLeft() {
    if (!simulated_) return;
    std::lock_guard<std::mutex> hold(outstandingLock_);
    if (outstanding_ == 0 || --outstanding_ != 0) return;
    // The flag is per thread, so it is true only on the job thread after beginJob() registered it.
    // Elsewhere the thread never took up the announcement, and the expectation itself has to be
    // withdrawn.
    if (tJobThreadRegistered) {
        tJobThreadRegistered = false;
        platform::clock::unregisterSimulationThread();
    } else {
        platform::clock::cancelExpectedSimulationThread();
    }
}

// Must be the first call in a handler: it overwrites result with the argument, so anything stored
// earlier would be lost. It returns null when there is no librarian or when it refuses the job for
// the unit the job was posted for; handlers answer that with kNoLibrarian.
IJxEditorLibrarian* KaLibrarianWorker::beginJob(const JxVariant& arg, JxVariant& result) {
    // The thread stays registered from one job to the next while others are outstanding, so only
    // the first of a run registers.
    if (simulated_ && !tJobThreadRegistered) {
        tJobThreadRegistered = true;
        platform::clock::registerSimulationThread(true);
    }
    // The generation this job belongs to. A cancel() from here on raises cancelEpoch_ past it.
    const uint32_t epoch = cancelEpoch_.load();
    jobEpoch_ = epoch;
    // A cancel while idle left the librarian's abort flag set: it is not
    // this job's to see.
    if (abortClearedEpoch_.exchange(epoch) != epoch) {
        if (IJxEditorLibrarian* l = lib()) l->resetAbortTransfers();
    }
    // Once that unit has gone the job fails as without one, and holds off
    // the next unit's connect while it runs.
    IJxEditorLibrarian* l = lib();
    // A non-null jobLib_ means that beginUnitJob() succeeded and that eventCompleted() still owes
    // the matching endUnitJob().
    jobLib_ = l != nullptr && l->beginUnitJob(arg[kUnitKey].toUInt64()) ? l : nullptr;
    // The report starts with all of the request's keys, so the receiver can tell the operation,
    // slots and any "failureText" without keeping them itself.
    result = arg;
    return jobLib_;
}

int32_t KaLibrarianWorker::finish(JxVariant& result, int32_t status) {
    // A cancel outweighs whatever the handler achieved, even if its last item had succeeded.
    if (cancelled()) status = kCancelled;
    result["result"] = status;
    return status;
}

namespace {

// A view's own read: no library job the window shows as running or failed.
bool isViewRead(const JxVariant& argument) {
    return argument["operation"].toInt32() == KaLibrarianWorker::kOpReadPresetName;
}

}  // namespace

void KaLibrarianWorker::eventQueued(int32_t, const JxVariant& argument) {
    // Without this the window would announce a job for a mere name read; reportDone() makes the
    // same distinction at the other end.
    if (isViewRead(argument)) return;
    owner_->postUIEvent(KaUIEvent::LibraryJobQueued, argument);
}

void KaLibrarianWorker::eventCancelled(int32_t, const JxVariant& argument) {
    // The job never ran.
    jobLeft();
    tCancelledHere = true;
    reportCancelled(argument);
}

void KaLibrarianWorker::reportCancelled(const JxVariant& argument) {
    // Built from the request and not from the job's result, so a cancelled job reports no partial
    // lists or details.
    JxVariant report = argument;
    report["result"] = kCancelled;
    reportDone(report);
}

void KaLibrarianWorker::reportDone(JxVariant& report) {
    if (isViewRead(report)) {
        // View reads arrive as a notification, which the receiver tells from progress reports by
        // "what".
        report["what"] = kPresetNameRead;
        owner_->postUIEvent(KaUIEvent::LibrarianNotification, report);
    } else {
        owner_->postUIEvent(KaUIEvent::LibraryJobDone, report);
    }
}

// Closes what beginJob() opened. The report is posted first, then the unit is released so that a
// waiting connect can go on, and the simulated clock is let go last.
void KaLibrarianWorker::eventCompleted(int32_t, const JxVariant& argument, JxVariant& result) {
    if (cancelled()) {
        // The job has ended: the next setlist transfer must not see this cancel.
        if (IJxEditorLibrarian* l = lib()) l->resetAbortTransfers();
        // Records this generation as dealt with, so the next beginJob() does not reset the abort
        // flag a second time.
        abortClearedEpoch_ = cancelEpoch_.load();
        reportCancelled(argument);
    } else {
        reportDone(result);
    }
    // jobLib_ is null when the job had no unit, and then there is nothing to end.
    if (jobLib_ != nullptr) {
        jobLib_->endUnitJob();
        jobLib_ = nullptr;
    }
    jobLeft();
}

// Stops the running job in two ways: the abort reaches into a transfer under way in the librarian,
// and the raised generation ends the handlers' loops before their next item.
void KaLibrarianWorker::cancel() {
    owner_->postUIEvent(KaUIEvent::LibraryCancelRequested, JxVariant());
    if (IJxEditorLibrarian* l = lib()) l->abortTransfers();
    // The stop goes ahead of every waiting job before the running one can see
    // the cancel, so no waiting job starts under the old generation.
    queue_.stop(0);
    cancelEpoch_.fetch_add(1);
}

// Asks the librarian directly on the calling thread, without a job. Both outputs are set to -1
// first, so a missing librarian leaves them at -1.
bool KaLibrarianWorker::getCurrentPresetIndex(int32_t& setlist, int32_t& preset) {
    setlist = preset = -1;
    IJxEditorLibrarian* l = lib();
    return l != nullptr && l->getCurrentPresetIndex(setlist, preset) >= 0;
}

// --- Progress ---------------------------------------------------------------------------

void KaLibrarianWorker::beginProgress(JxVariant& report, const char* task, uint32_t total) {
    if (report.type() != JxVariant::kDictionary) report.makeDictionary();
    report["what"] = "EdLib_TaskProgress";
    report["task"] = task;
    report["status"] = int32_t(0);
    report["discrete"] = true;
    report["progress"] = uint32_t(0);
    report["progress_total"] = total;
    owner_->postUIEvent(KaUIEvent::LibrarianNotification, report);
}

void KaLibrarianWorker::updateProgress(JxVariant& report, uint32_t count) {
    report["status"] = int32_t(1);
    report["progress"] = count;
    owner_->postUIEvent(KaUIEvent::LibrarianNotification, report);
}

void KaLibrarianWorker::endProgress(JxVariant& report, int32_t result) {
    report["status"] = int32_t(2);
    report["result"] = result;
    // The report ends at its total even if the task stopped early, so the display does not hang at
    // a partial count.
    report["progress"] = report["progress_total"].toUInt32();
    owner_->postUIEvent(KaUIEvent::LibrarianNotification, report);
}

void KaLibrarianWorker::setLockout(bool on) {
    // Goes through jobLib_ and not lib(), so only the unit the job runs on is locked or released,
    // and a job without a unit does nothing here.
    if (jobLib_ != nullptr) jobLib_->setDeviceSetting(JxVariant("UILockout"), JxVariant(on));
}

// --- Locators ----------------------------------------------------------------------------

JxString KaLibrarianWorker::presetLocator(uint32_t model, int32_t setlist, int32_t slot) {
    return deviceLocator(model, "/preset/" + std::to_string(setlist) + "/" + std::to_string(slot));
}
JxString KaLibrarianWorker::setlistLocator(uint32_t model, int32_t setlist) {
    return deviceLocator(model, "/preset/" + std::to_string(setlist));
}
JxString KaLibrarianWorker::impulseLocator(uint32_t model, int32_t slot) {
    return deviceLocator(model, "/ir/" + std::to_string(slot));
}
JxString KaLibrarianWorker::globalsLocator(uint32_t model) { return deviceLocator(model, "/globals"); }

// The key of the slot is a parameter because a move stores it under "source" while the other jobs
// use "index".
JxString KaLibrarianWorker::presetAt(const JxVariant& arg, const char* slotKey) const {
    return presetLocator(modelId_, int32_t(arg["setlist"].toUInt32()), int32_t(arg[slotKey].toUInt32()));
}

// --- Request operations -------------------------------------------------------------------

void KaLibrarianWorker::getPresetNames(uint32_t setlist, uint32_t first, uint32_t last, const JxString* failureText) {
    JxVariant a = argumentOf(kOpPresetNames);
    a["setlist"] = setlist;
    a["first"] = first;
    a["last"] = last;
    // Added only when given, so its presence in the report tells the receiver that the caller
    // supplied its own text.
    if (failureText) a["failureText"] = *failureText;
    post(&KaLibrarianWorker::doGetPresetNames, a, kOpPresetNames);
}

void KaLibrarianWorker::renamePreset(uint32_t setlist, uint32_t index, const JxString& name) {
    JxVariant a = argumentOf(kOpRenamePreset);
    a["setlist"] = setlist;
    a["index"] = index;
    a["name"] = name;
    post(&KaLibrarianWorker::doRenamePreset, a, kOpRenamePreset);
}

void KaLibrarianWorker::importPresets(uint32_t setlist, uint32_t first, const std::vector<JxString>& filePaths) {
    // Files that would land past the end of the bank are dropped here, before the job exists;
    // "last" and the path list are both cut to the same n.
    const uint32_t n = clampCount(first, uint32_t(filePaths.size()));
    if (n == 0) return;
    JxVariant a = argumentOf(kOpImportPresets);
    a["setlist"] = setlist;
    a["first"] = first;
    a["last"] = first + n - 1;
    a["filePaths"] = textArray(filePaths, n);
    post(&KaLibrarianWorker::doImportPresets, a, kOpImportPresets);
}

void KaLibrarianWorker::exportPresets(uint32_t setlist, const std::vector<uint32_t>& slots,
                                     const std::vector<JxString>& filePaths, bool silenceDialogs) {
    // Only empty lists are turned away here. Lists of different lengths still become a job, which
    // exportFiles() ends with -4 without copying.
    if (slots.empty() || filePaths.empty()) return;
    JxVariant a = argumentOf(kOpExportPresets);
    a["setlist"] = setlist;
    a["indices"] = uintArray(slots, slots.size());
    a["filePaths"] = textArray(filePaths, filePaths.size());
    a["silenceDialogs"] = silenceDialogs;
    post(&KaLibrarianWorker::doExportPresets, a, kOpExportPresets);
}

// Here setlist is where the presets are read and target the setlist they are written to, starting
// at slot first. Source slots with no room at the destination are left out.
void KaLibrarianWorker::pastePresets(uint32_t setlist, const std::vector<uint32_t>& slots, uint32_t target,
                                    uint32_t first) {
    const uint32_t n = clampCount(first, uint32_t(slots.size()));
    if (n == 0) return;
    JxVariant a = argumentOf(kOpPastePresets);
    a["setlist"] = setlist;
    a["indices"] = uintArray(slots, n);
    a["target"] = target;
    a["first"] = first;
    a["last"] = first + n - 1;
    post(&KaLibrarianWorker::doPastePresets, a, kOpPastePresets);
}

// Both numbers are slots of the same setlist, unlike the target of a paste, which is a setlist.
void KaLibrarianWorker::movePreset(uint32_t setlist, uint32_t source, uint32_t target) {
    JxVariant a = argumentOf(kOpMovePreset);
    a["setlist"] = setlist;
    a["source"] = source;
    a["target"] = target;
    post(&KaLibrarianWorker::doMovePreset, a, kOpMovePreset);
}

void KaLibrarianWorker::getSetlistNames() {
    JxVariant a = argumentOf(kOpSetlistNames);
    a["first"] = uint32_t(0);
    // The range is inclusive, so this asks for setlists 0 and 1.
    a["last"] = uint32_t(1);
    post(&KaLibrarianWorker::doGetSetlistNames, a, kOpSetlistNames);
}

void KaLibrarianWorker::importSetlist(uint32_t setlist, const JxString& file) {
    JxVariant a = argumentOf(kOpImportSetlist);
    a["setlist"] = setlist;
    a["file"] = file;
    post(&KaLibrarianWorker::doImportSetlist, a, kOpImportSetlist);
}

void KaLibrarianWorker::exportSetlist(uint32_t setlist, const JxString& file) {
    JxVariant a = argumentOf(kOpExportSetlist);
    a["setlist"] = setlist;
    a["file"] = file;
    post(&KaLibrarianWorker::doExportSetlist, a, kOpExportSetlist);
}

void KaLibrarianWorker::getImpulseNames(uint32_t first, uint32_t last, const JxString* failureText) {
    JxVariant a = argumentOf(kOpImpulseNames);
    a["first"] = first;
    a["last"] = last;
    if (failureText) a["failureText"] = *failureText;
    post(&KaLibrarianWorker::doGetImpulseNames, a, kOpImpulseNames);
}

void KaLibrarianWorker::renameImpulse(uint32_t slot, const JxString& name) {
    JxVariant a = argumentOf(kOpRenameImpulse);
    a["index"] = slot;
    a["name"] = name;
    post(&KaLibrarianWorker::doRenameImpulse, a, kOpRenameImpulse);
}

void KaLibrarianWorker::pasteImpulses(const std::vector<uint32_t>& slots, uint32_t first) {
    const uint32_t n = clampCount(first, uint32_t(slots.size()));
    if (n == 0) return;
    JxVariant a = argumentOf(kOpPasteImpulses);
    a["indices"] = uintArray(slots, n);
    a["first"] = first;
    a["last"] = first + n - 1;
    post(&KaLibrarianWorker::doPasteImpulses, a, kOpPasteImpulses);
}

void KaLibrarianWorker::clearImpulses(const std::vector<uint32_t>& slots) {
    if (slots.empty()) return;
    // Starting values that any slot replaces. Slots 5, 200 and 3 give lo 3 and hi 200, sent as
    // first 3 and last 127. The handler clears by "indices"; the range only travels along in the
    // report.
    uint32_t lo = 0xFFFFFFFFu, hi = 0;
    for (uint32_t s : slots) {
        lo = s < lo ? s : lo;
        hi = s > hi ? s : hi;
    }
    JxVariant a = argumentOf(kOpClearImpulses);
    a["indices"] = uintArray(slots, slots.size());
    a["first"] = lo > 127 ? 0u : lo;
    a["last"] = hi > 127 ? 127u : hi;
    post(&KaLibrarianWorker::doClearImpulses, a, kOpClearImpulses);
}

void KaLibrarianWorker::importImpulses(uint32_t first, const std::vector<JxString>& filePaths) {
    const uint32_t n = clampCount(first, uint32_t(filePaths.size()));
    if (n == 0) return;
    JxVariant a = argumentOf(kOpImportImpulses);
    a["first"] = first;
    a["last"] = first + n - 1;
    a["filePaths"] = textArray(filePaths, n);
    post(&KaLibrarianWorker::doImportImpulses, a, kOpImportImpulses);
}

void KaLibrarianWorker::exportImpulses(const std::vector<uint32_t>& slots, const std::vector<JxString>& filePaths,
                                      bool silenceDialogs) {
    if (slots.empty() || filePaths.empty()) return;
    JxVariant a = argumentOf(kOpExportImpulses);
    a["indices"] = uintArray(slots, slots.size());
    a["filePaths"] = textArray(filePaths, filePaths.size());
    a["silenceDialogs"] = silenceDialogs;
    post(&KaLibrarianWorker::doExportImpulses, a, kOpExportImpulses);
}

void KaLibrarianWorker::savePreset(const JxString& locator) {
    JxVariant a = argumentOf(kOpSavePreset);
    // The caller's locator is used as it stands, whereas savePresetToDevice() sends numbers from
    // which the handler builds one.
    a["uri"] = locator;
    post(&KaLibrarianWorker::doSavePreset, a, kOpSavePreset);
}

void KaLibrarianWorker::savePresetToDevice(uint32_t setlist, uint32_t index) {
    JxVariant a = argumentOf(kOpSavePresetToDevice);
    a["setlist"] = setlist;
    a["index"] = index;
    post(&KaLibrarianWorker::doSavePresetToDevice, a, kOpSavePresetToDevice);
}

void KaLibrarianWorker::loadPreset(uint32_t setlist, uint32_t index) {
    JxVariant a = argumentOf(kOpLoadPreset);
    a["setlist"] = setlist;
    a["index"] = index;
    post(&KaLibrarianWorker::doLoadPreset, a, kOpLoadPreset);
}

// Takes its turn in the queue like the other requests, but its operation code keeps it from being
// shown as a library job.
void KaLibrarianWorker::readPresetName(uint32_t setlist, uint32_t index) {
    JxVariant a = argumentOf(kOpReadPresetName);
    a["setlist"] = setlist;
    a["index"] = index;
    post(&KaLibrarianWorker::doReadPresetName, a, kOpReadPresetName);
}

void KaLibrarianWorker::backupDevice(const JxString& file, const JxString& description) {
    JxVariant a = argumentOf(kOpBackup);
    a["file"] = file;
    a["optionFlags"] = kPartsAll;
    a["description"] = description;
    post(&KaLibrarianWorker::doBackupDevice, a, kOpBackup);
}

void KaLibrarianWorker::restoreDevice(const JxString& file, uint32_t optionFlags) {
    JxVariant a = argumentOf(kOpRestore);
    a["file"] = file;
    a["optionFlags"] = optionFlags;
    post(&KaLibrarianWorker::doRestoreDevice, a, kOpRestore);
}

// --- Handlers ------------------------------------------------------------------------------

int32_t KaLibrarianWorker::doGetPresetNames(const JxVariant& arg, JxVariant& result) {
    IJxEditorLibrarian* l = beginJob(arg, result);
    result["device"] = owner_->deviceReport().device;
    const int32_t setlist = int32_t(arg["setlist"].toUInt32());
    JxVariant info;
    const int32_t status = readRange(arg, info, [this] { return cancelled(); }, [&](uint32_t slot, JxVariant& entry) {
        // Slots are read one at a time, so a cancel takes effect between two of them.
        return l ? l->getItemInfo(presetLocator(modelId_, setlist, int32_t(slot)), entry) : kNoLibrarian;
    });
    result["info"] = info;
    return finish(result, status);
}

// Lists impulse slots much as presets are listed, except that an empty slot must not end the list:
// readRange() stops at any negative status, so the code for an empty slot is replaced by an entry
// and 0.
int32_t KaLibrarianWorker::doGetImpulseNames(const JxVariant& arg, JxVariant& result) {
    IJxEditorLibrarian* l = beginJob(arg, result);
    JxVariant info;
    const int32_t status = readRange(arg, info, [this] { return cancelled(); }, [&](uint32_t slot, JxVariant& entry) {
        const int32_t s = l ? l->getItemInfo(impulseLocator(modelId_, int32_t(slot)), entry) : kNoLibrarian;
        if (s != kEmptySlot) return s;
        // An empty slot is listed with a name no item can have.
        if (entry.type() != JxVariant::kDictionary) entry.makeDictionary();
        entry["name"] = "\x7F";
        return 0;
    });
    result["info"] = info;
    return finish(result, status);
}

int32_t KaLibrarianWorker::doGetSetlistNames(const JxVariant& arg, JxVariant& result) {
    IJxEditorLibrarian* l = beginJob(arg, result);
    JxVariant names;
    const int32_t status = readRange(arg, names, [this] { return cancelled(); }, [&](uint32_t s, JxVariant& entry) {
        JxString name;
        const int32_t status = l ? l->getItemName(setlistLocator(modelId_, int32_t(s)), name) : kNoLibrarian;
        // Entries here are plain names and not dictionaries, unlike those of the preset and
        // impulse lists.
        entry = JxVariant(name);
        return status;
    });
    result["names"] = names;
    return finish(result, status);
}

int32_t KaLibrarianWorker::doRenamePreset(const JxVariant& arg, JxVariant& result) {
    IJxEditorLibrarian* l = beginJob(arg, result);
    // The rename runs before finish() is entered, so "unitName" is already in the result when the
    // status is added.
    return finish(result, renameItem(l, presetAt(arg, "index"), arg, result));
}

int32_t KaLibrarianWorker::doRenameImpulse(const JxVariant& arg, JxVariant& result) {
    IJxEditorLibrarian* l = beginJob(arg, result);
    return finish(result, renameItem(l, impulseLocator(modelId_, int32_t(arg["index"].toUInt32())), arg, result));
}

// Tells whether a path lies in this worker's own folder, by comparing its beginning. The empty
// check is needed because an empty prefix matches any path, which would let an import delete the
// user's own files.
bool KaLibrarianWorker::isStaged(const JxString& path) const {
    const std::string folder = str(staging_);
    return !folder.empty() && str(path).rfind(folder, 0) == 0;
}

// Every handler that calls this has to reach endTask() before it returns, or the unit would stay
// locked out.
void KaLibrarianWorker::beginTask(JxVariant& report, const char* task, uint32_t total) {
    beginProgress(report, task, total);
    setLockout(true);
}

void KaLibrarianWorker::endTask(JxVariant& report) {
    setLockout(false);
    // The progress report closes with 0 whatever happened; the real outcome goes out with the
    // job's own report through finish().
    endProgress(report, 0);
}

JxString KaLibrarianWorker::slotLocator(bool presets, int32_t setlist, int32_t slot) const {
    return presets ? presetLocator(modelId_, setlist, slot) : impulseLocator(modelId_, slot);
}

// Runs copy for each of n items and goes on after a failure, unlike readRange(). Statuses 0, -5,
// 0, -7 give four detail entries and a return of -5. A cancel ends the loop between items.
template <class Copy>
int32_t KaLibrarianWorker::copyEach(JxVariant& report, uint32_t n, JxVariant& result, Copy copy) {
    JxVariant detailed;
    detailed.makeArray();
    int32_t firstFailure = 0;
    for (uint32_t i = 0; i < n && !cancelled(); ++i) {
        JxVariant entry = freshDictionary();
        // The condition asks whether there is a status at all, not whether it is nonzero. A
        // skipped item gives no detail but still moves the progress on.
        if (const std::optional<int32_t> status = copy(i, entry)) {
            appendDetail(detailed, entry, *status);
            if (*status < 0 && firstFailure == 0) firstFailure = *status;
        }
        updateProgress(report, i + 1);
    }
    result["detailedResults"] = detailed;
    return firstFailure;
}

int32_t KaLibrarianWorker::importFiles(const JxVariant& arg, JxVariant& result, bool presets) {
    IJxEditorLibrarian* l = beginJob(arg, result);
    const JxVariant& paths = arg["filePaths"];
    const uint32_t n = paths.count();
    const uint32_t first = arg["first"].toUInt32();
    const int32_t setlist = int32_t(arg["setlist"].toUInt32());
    JxVariant report;
    beginTask(report, presets ? "Importing Presets..." : "Importing Impulses...", n);
    // Stays false for items that failed, were skipped or were not reached because of a cancel, so
    // their files are kept.
    std::vector<bool> reached(n, false);
    const int32_t status = copyEach(report, n, result, [&](uint32_t i, JxVariant& entry) -> std::optional<int32_t> {
        const uint32_t slot = first + i;
        if (slot >= kSlots) return std::nullopt;
        const JxString source = fileLocator(paths.at(i).toString());
        const int32_t s = l ? l->copyItem(source, slotLocator(presets, setlist, int32_t(slot)), entry,
                                          presets ? KasmoEditorLibrarian::kItemFlagPresetImport : 0u)
                            : kNoLibrarian;
        reached[i] = s >= 0;
        return s;
    });
    // Only files the application staged for this import, and only once on the unit.
    for (uint32_t i = 0; i < n; ++i) {
        const JxString path = paths.at(i).toString();
        if (reached[i] && isStaged(path)) deleteFile(path);
    }
    endTask(report);
    return finish(result, status);
}

int32_t KaLibrarianWorker::doImportPresets(const JxVariant& arg, JxVariant& result) {
    return importFiles(arg, result, true);
}
int32_t KaLibrarianWorker::doImportImpulses(const JxVariant& arg, JxVariant& result) {
    return importFiles(arg, result, false);
}

// Copies slot i of "indices" to path i of "filePaths". The pairing is by position, so with unequal
// counts nothing is copied and the job ends with -4, though the progress start and end are still
// sent.
int32_t KaLibrarianWorker::exportFiles(const JxVariant& arg, JxVariant& result, bool presets) {
    IJxEditorLibrarian* l = beginJob(arg, result);
    const JxVariant& slots = arg["indices"];
    const JxVariant& paths = arg["filePaths"];
    const int32_t setlist = int32_t(arg["setlist"].toUInt32());
    JxVariant report;
    beginTask(report, presets ? "Exporting Presets..." : "Exporting Impulses...", slots.count());
    const bool matched = slots.count() == paths.count();
    // The job's result shows the first failure, not the last item's.
    const int32_t status = copyEach(report, matched ? slots.count() : 0, result, [&](uint32_t i, JxVariant& entry) {
        const JxString source = slotLocator(presets, setlist, int32_t(slots.at(i).toUInt32()));
        const int32_t s = l ? l->copyItem(source, fileLocator(paths.at(i).toString()), entry) : kNoLibrarian;
        // Exporting an empty impulse slot counts as done, in its detail entry as well as in the
        // job's result.
        return std::optional<int32_t>(!presets && s == kEmptySlot ? 0 : s);
    });
    endTask(report);
    return finish(result, matched ? status : -4);
}

int32_t KaLibrarianWorker::doExportPresets(const JxVariant& arg, JxVariant& result) {
    return exportFiles(arg, result, true);
}
int32_t KaLibrarianWorker::doExportImpulses(const JxVariant& arg, JxVariant& result) {
    return exportFiles(arg, result, false);
}

// Copies all sources to staging files first and writes them to their destinations afterwards.
// Pasting slots 3 and 4 at slot 4 shows why: copied directly, slot 3 would overwrite slot 4 before
// it had been read.
int32_t KaLibrarianWorker::paste(const JxVariant& arg, JxVariant& result, bool presets) {
    IJxEditorLibrarian* l = beginJob(arg, result);
    const JxVariant& slots = arg["indices"];
    const uint32_t n = slots.count();
    const uint32_t first = arg["first"].toUInt32();
    const int32_t setlist = int32_t(arg["setlist"].toUInt32());
    const int32_t target = int32_t(arg["target"].toUInt32());
    // Files are named by source slot, so a slot listed twice shares one file, which serves both
    // destinations.
    auto stagingFile = [&](uint32_t slot) {
        char name[32];
        std::snprintf(name, sizeof name, presets ? "preset%u" : "ir%u", slot);
        return JxString((str(staging_) + name).c_str());
    };
    JxVariant report;
    beginTask(report, presets ? "Pasting Presets..." : "Copying Impulses...", n);
    // A negative start status skips both copying loops, which is also what keeps them from using a
    // null librarian.
    int32_t status = staging_.isEmpty() ? -400 : l ? 0 : kNoLibrarian;
    for (uint32_t i = 0; i < n && status >= 0 && !cancelled(); ++i) {
        const int32_t slot = int32_t(slots.at(i).toUInt32());
        JxVariant entry = freshDictionary();
        status = l->copyItem(slotLocator(presets, setlist, slot), fileLocator(stagingFile(uint32_t(slot))), entry);
        // Presets count both passes on one scale. For n at 4 the first pass reports 1, 1, 2, 2 and
        // the second 3, 3, 4, 4. Impulses run from 1 to n in each pass, under a new task text for
        // the second.
        if (status >= 0) updateProgress(report, presets ? (i >> 1) + 1 : i + 1);
    }
    // Nothing is written to the unit unless every source was read, so a failed or cancelled first
    // pass leaves the destinations as they were.
    if (status >= 0 && !cancelled()) {
        if (!presets) {
            report["task"] = "Pasting Impulses...";
            updateProgress(report, 0);
        }
        bool failed = false;
        for (uint32_t i = 0; i < n && !cancelled(); ++i) {
            const uint32_t t = first + i;
            if (t < kSlots && !failed) {
                JxVariant entry = freshDictionary();
                status = l->copyItem(fileLocator(stagingFile(slots.at(i).toUInt32())),
                                     slotLocator(presets, target, int32_t(t)), entry);
                // After the first failure no more copies are made, so status keeps that failure,
                // while the loop goes on only to bring the progress to its end.
                failed = status < 0;
            }
            updateProgress(report, presets ? ((i + n) >> 1) + 1 : i + 1);
        }
    }
    // Runs after success, failure and cancel alike. The existence check covers sources that were
    // not reached in the first pass.
    for (uint32_t i = 0; i < n; ++i) {
        const JxString f = stagingFile(slots.at(i).toUInt32());
        if (fileExists(f)) deleteFile(f);
    }
    endTask(report);
    return finish(result, status);
}

int32_t KaLibrarianWorker::doPastePresets(const JxVariant& arg, JxVariant& result) { return paste(arg, result, true); }
int32_t KaLibrarianWorker::doPasteImpulses(const JxVariant& arg, JxVariant& result) {
    return paste(arg, result, false);
}

int32_t KaLibrarianWorker::doMovePreset(const JxVariant& arg, JxVariant& result) {
    IJxEditorLibrarian* l = beginJob(arg, result);
    return finish(result, l ? l->moveItem(presetAt(arg, "source"), int32_t(arg["target"].toUInt32())) : kNoLibrarian);
}

int32_t KaLibrarianWorker::doClearImpulses(const JxVariant& arg, JxVariant& result) {
    IJxEditorLibrarian* l = beginJob(arg, result);
    const JxVariant& slots = arg["indices"];
    JxVariant report;
    beginTask(report, "Clearing Impulses...", slots.count());
    int32_t status = l ? 0 : kNoLibrarian;
    // Stops at the first failure, leaving later slots untouched, and reports no details per slot.
    for (uint32_t i = 0; i < slots.count() && status >= 0 && !cancelled(); ++i) {
        status = l->clearItem(impulseLocator(modelId_, int32_t(slots.at(i).toUInt32())));
        if (status >= 0) updateProgress(report, i + 1);
    }
    endTask(report);
    return finish(result, status);
}

// The whole setlist is a single copyItem() call, so there is no progress by item and a cancel has
// to reach it through the librarian's abort flag.
int32_t KaLibrarianWorker::doImportSetlist(const JxVariant& arg, JxVariant& result) {
    IJxEditorLibrarian* l = beginJob(arg, result);
    const JxString setlist = setlistLocator(modelId_, int32_t(arg["setlist"].toUInt32()));
    return finish(result, copyWithDetails(l, fileLocator(arg["file"].toString()), setlist, result));
}

int32_t KaLibrarianWorker::doExportSetlist(const JxVariant& arg, JxVariant& result) {
    IJxEditorLibrarian* l = beginJob(arg, result);
    const JxString setlist = setlistLocator(modelId_, int32_t(arg["setlist"].toUInt32()));
    return finish(result, copyWithDetails(l, setlist, fileLocator(arg["file"].toString()), result));
}

int32_t KaLibrarianWorker::doSavePreset(const JxVariant& arg, JxVariant& result) {
    IJxEditorLibrarian* l = beginJob(arg, result);
    // The locator comes straight from the request, so modelId_ plays no part here.
    return finish(result, l ? l->savePreset(arg["uri"].toString()) : kNoLibrarian);
}

int32_t KaLibrarianWorker::doSavePresetToDevice(const JxVariant& arg, JxVariant& result) {
    // One report for the job: the finish report carries what the
    // application reads ("operation", "setlist", "index", "result").
    IJxEditorLibrarian* l = beginJob(arg, result);
    return finish(result, l ? l->savePreset(presetAt(arg, "index")) : kNoLibrarian);
}

int32_t KaLibrarianWorker::doLoadPreset(const JxVariant& arg, JxVariant& result) {
    IJxEditorLibrarian* l = beginJob(arg, result);
    return finish(result, l ? l->loadPreset(presetAt(arg, "index"), JxEditOrigin::User) : kNoLibrarian);
}

int32_t KaLibrarianWorker::doReadPresetName(const JxVariant& arg, JxVariant& result) {
    IJxEditorLibrarian* l = beginJob(arg, result);
    JxString name;
    const int32_t status = l ? l->getItemName(presetAt(arg, "index"), name) : kNoLibrarian;
    // Stored whatever the status, so the receiver has to look at "result" before using the name.
    result["name"] = name;
    return finish(result, status);
}

// --- Failure texts ------------------------------------------------------------------------

const char* operationFailureText(int32_t operation) {
    switch (operation) {
    case 2: return "Failed to get preset names.";
    case 3: return "Failed to rename preset.";
    case 4: return "Failed to import one or more presets.";
    case 5: return "Failed to export one or more presets.";
    case 6: return "Failed to clear one or more presets.";
    case 7: return "Failed to paste one or more presets.";
    case 8: return "Failed to move preset.";
    case 9: return "Failed to get setlist names.";
    case 10: return "Failed to rename setlist.";
    case 11: return "Failed to import setlist.";
    case 12: return "Failed to export setlist.";
    case 13: return "Failed to restore all factory setlists.";
    case 14: return "Failed to clear all presets.";
    case 16: return "Failed to get impulse names.";
    case 17: return "Failed to rename impulse.";
    case 18: return "Failed to paste one or more IRs.";
    case 19: return "Failed to move IR.";
    case 20: return "Failed to clear one or more IRs.";
    case 21: return "Failed to import one or more IRs.";
    case 22: return "Failed to export one or more IRs.";
    case 23: return "Failed to save preset.";
    case 24: return "Failed to save preset to Kasmo device.";
    case 25: return "Failed to save preset to file.";
    case 26: return "Failed to load preset.";
    case 27: return "Failed to load preset from file.";
    case 28: return "Failed to backup Kasmo device.";
    case 29: return "Failed to restore Kasmo device from backup.";
    default: return "Librarian operation failed.";
    }
}
