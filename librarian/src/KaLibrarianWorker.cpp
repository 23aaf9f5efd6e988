#include "librarian/KaLibrarianWorker.h"

#include <unistd.h>

#include <cstdio>
#include <string>

#include "corelib/JxFileSystem.h"
#include "platform/clock/Clock.h"

namespace {

std::string str(const JxString& s) { return s.cString() ? s.cString() : ""; }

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

JxVariant argumentOf(int32_t op) {
    JxVariant a;
    a.makeDictionary();
    a["operation"] = op;
    return a;
}

JxVariant freshDictionary() {
    JxVariant v;
    v.makeDictionary();
    return v;
}

JxString fileLocator(const JxString& path) {
    JxString url;
    fileUrlFromPath(path, url);
    return url;
}

// Slots n counted from first, cut at the end of the bank.
uint32_t clampCount(uint32_t first, uint32_t n) {
    if (n == 0 || first >= KaLibrarianWorker::kSlots) return 0;
    return first + n - 1 >= KaLibrarianWorker::kSlots ? KaLibrarianWorker::kSlots - first : n;
}

}  // namespace

// --- Life ---------------------------------------------------------------------------

KaLibrarianWorker::KaLibrarianWorker(IKaLibrarianWorkerHost* owner, const JxString& tempBase)
    : owner_(owner), queue_(this) {
    tempFolder_ = tempBase;
    if (tempFolder_.isEmpty()) getSpecialFolderPath(0, 0, tempFolder_);
    // A folder of the worker's own: an import deletes only what was staged here.
    if (!tempFolder_.isEmpty()) {
        char name[64];
        static std::atomic<uint32_t> serial{0};
        std::snprintf(name, sizeof name, "KasmoEdit-staging-%d-%u", int(getpid()), serial.fetch_add(1));
        const JxString dir = pathJoin(tempFolder_, JxString(name));
        if (createDirectoryPath(dir) >= 0) staging_ = JxString((str(dir) + "/").c_str());
    }
}

namespace {
bool removeEntry(const JxString& directory, const JxString& name, bool isDirectory, void*) {
    if (!isDirectory) deleteFile(pathJoin(directory, name));
    return true;
}
}  // namespace

KaLibrarianWorker::~KaLibrarianWorker() {
    queue_.stop(-1);
    if (!staging_.isEmpty()) {
        enumerateDirectory(staging_, false, &removeEntry, nullptr);
        ::rmdir(str(staging_).c_str());
    }
}

// Set when the queue reports a job cancelled on the thread that posts it.
thread_local bool tCancelledHere = false;

// --- Jobs ------------------------------------------------------------------------------

// Set on the job thread while it stands registered for simulated time.
thread_local bool tJobThreadRegistered = false;

void KaLibrarianWorker::post(Handler handler, const JxVariant& argument, int32_t op) {
    // Time may not move on before the job's thread has taken it up; a second
    // queued job must not hold time still while the first waits on it.
    if (simulated_) {
        std::lock_guard<std::mutex> hold(outstandingLock_);
        if (outstanding_++ == 0) platform::clock::expectSimulationThread();
    }
    tCancelledHere = false;
    if (!queue_.post(handler, argument, op, this) && simulated_ && !tCancelledHere) jobLeft();
}

void KaLibrarianWorker::jobLeft() {
    if (!simulated_) return;
    std::lock_guard<std::mutex> hold(outstandingLock_);
    if (outstanding_ == 0 || --outstanding_ != 0) return;
    if (tJobThreadRegistered) {
        tJobThreadRegistered = false;
        platform::clock::unregisterSimulationThread();
    } else {
        platform::clock::cancelExpectedSimulationThread();
    }
}

void KaLibrarianWorker::beginJob() {
    if (simulated_ && !tJobThreadRegistered) {
        tJobThreadRegistered = true;
        platform::clock::registerSimulationThread(true);
    }
    const uint32_t epoch = cancelEpoch_.load();
    jobEpoch_ = epoch;
    // A cancel while idle left the librarian's abort flag set: it is not
    // this job's to see.
    if (abortClearedEpoch_.exchange(epoch) != epoch) {
        if (IJxEditorLibrarian* l = lib()) l->resetAbortTransfers();
    }
}

int32_t KaLibrarianWorker::finish(JxVariant& result, int32_t status) {
    if (cancelled()) status = kCancelled;
    result["result"] = status;
    return status;
}

void KaLibrarianWorker::eventQueued(int32_t, const JxVariant& argument) {
    owner_->postUIEvent(kEventQueued, argument);
}

void KaLibrarianWorker::eventCancelled(int32_t, const JxVariant& argument) {
    // The job never ran.
    jobLeft();
    tCancelledHere = true;
    reportCancelled(argument);
}

void KaLibrarianWorker::reportCancelled(const JxVariant& argument) {
    JxVariant report = argument;
    report["result"] = kCancelled;
    owner_->postUIEvent(kEventFinished, report);
}

void KaLibrarianWorker::eventCompleted(int32_t, const JxVariant& argument, JxVariant& result) {
    if (cancelled()) {
        // The job has ended: the next setlist transfer must not see this cancel.
        if (IJxEditorLibrarian* l = lib()) l->resetAbortTransfers();
        abortClearedEpoch_ = cancelEpoch_.load();
        reportCancelled(argument);
    } else {
        owner_->postUIEvent(kEventFinished, result);
    }
    jobLeft();
}

void KaLibrarianWorker::cancel() {
    owner_->postUIEvent(kEventCancel, JxVariant());
    if (IJxEditorLibrarian* l = lib()) l->abortTransfers();
    // The stop goes ahead of every waiting job before the running one can see
    // the cancel, so no waiting job starts under the old generation.
    queue_.stop(0);
    cancelEpoch_.fetch_add(1);
}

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
    owner_->postUIEvent(kEventProgress, report);
}

void KaLibrarianWorker::updateProgress(JxVariant& report, uint32_t count) {
    report["status"] = int32_t(1);
    report["progress"] = count;
    owner_->postUIEvent(kEventProgress, report);
}

void KaLibrarianWorker::endProgress(JxVariant& report, int32_t result) {
    report["status"] = int32_t(2);
    report["result"] = result;
    report["progress"] = report["progress_total"].toUInt32();
    owner_->postUIEvent(kEventProgress, report);
}

void KaLibrarianWorker::setLockout(bool on) {
    if (IJxEditorLibrarian* l = lib()) l->setDeviceSetting(JxVariant("UILockout"), JxVariant(on));
}

// --- Locators ----------------------------------------------------------------------------

JxString KaLibrarianWorker::presetLocator(uint32_t model, int32_t setlist, int32_t slot) {
    char t[96];
    std::snprintf(t, sizeof t, "jxdevice://0x%08x:/preset/%d/%d", model, setlist, slot);
    return JxString(t);
}
JxString KaLibrarianWorker::setlistLocator(uint32_t model, int32_t setlist) {
    char t[96];
    std::snprintf(t, sizeof t, "jxdevice://0x%08x:/preset/%d", model, setlist);
    return JxString(t);
}
JxString KaLibrarianWorker::impulseLocator(uint32_t model, int32_t slot) {
    char t[96];
    std::snprintf(t, sizeof t, "jxdevice://0x%08x:/ir/%d", model, slot);
    return JxString(t);
}
JxString KaLibrarianWorker::globalsLocator(uint32_t model) {
    char t[96];
    std::snprintf(t, sizeof t, "jxdevice://0x%08x:/globals", model);
    return JxString(t);
}

// --- Request operations -------------------------------------------------------------------

void KaLibrarianWorker::getPresetNames(uint32_t setlist, uint32_t first, uint32_t last) {
    JxVariant a = argumentOf(kOpPresetNames);
    a["setlist"] = setlist;
    a["first"] = first;
    a["last"] = last;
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
    if (slots.empty() || filePaths.empty()) return;
    JxVariant a = argumentOf(kOpExportPresets);
    a["setlist"] = setlist;
    a["indices"] = uintArray(slots, slots.size());
    a["filePaths"] = textArray(filePaths, filePaths.size());
    a["silenceDialogs"] = silenceDialogs;
    post(&KaLibrarianWorker::doExportPresets, a, kOpExportPresets);
}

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

void KaLibrarianWorker::getImpulseNames(uint32_t first, uint32_t last) {
    JxVariant a = argumentOf(kOpImpulseNames);
    a["first"] = first;
    a["last"] = last;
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
    beginJob();
    result = arg;
    result["device"] = owner_->deviceReport().device;
    JxVariant info;
    info.makeArray();
    const int32_t setlist = int32_t(arg["setlist"].toUInt32());
    int32_t status = 0;
    IJxEditorLibrarian* l = lib();
    for (uint32_t slot = arg["first"].toUInt32(); slot <= arg["last"].toUInt32() && !cancelled(); ++slot) {
        JxVariant entry;
        status = l ? l->getItemInfo(presetLocator(modelId_, setlist, int32_t(slot)), entry) : -8207;
        if (status < 0) break;
        info.append(entry);
    }
    result["info"] = info;
    return finish(result, status);
}

int32_t KaLibrarianWorker::doGetImpulseNames(const JxVariant& arg, JxVariant& result) {
    beginJob();
    result = arg;
    JxVariant info;
    info.makeArray();
    int32_t status = 0;
    IJxEditorLibrarian* l = lib();
    for (uint32_t slot = arg["first"].toUInt32(); slot <= arg["last"].toUInt32() && !cancelled(); ++slot) {
        JxVariant entry;
        status = l ? l->getItemInfo(impulseLocator(modelId_, int32_t(slot)), entry) : -8207;
        if (status == -8215) {
            // An empty slot is listed with a name no item can have.
            if (entry.type() != JxVariant::kDictionary) entry.makeDictionary();
            entry["name"] = "\x7F";
            status = 0;
        }
        if (status < 0) break;
        info.append(entry);
    }
    result["info"] = info;
    return finish(result, status);
}

int32_t KaLibrarianWorker::doGetSetlistNames(const JxVariant& arg, JxVariant& result) {
    beginJob();
    result = arg;
    JxVariant names;
    names.makeArray();
    int32_t status = 0;
    IJxEditorLibrarian* l = lib();
    for (uint32_t s = arg["first"].toUInt32(); s <= arg["last"].toUInt32() && !cancelled(); ++s) {
        JxString name;
        status = l ? l->getItemName(setlistLocator(modelId_, int32_t(s)), name) : -8207;
        if (status < 0) break;
        names.append(JxVariant(name));
    }
    result["names"] = names;
    return finish(result, status);
}

int32_t KaLibrarianWorker::doRenamePreset(const JxVariant& arg, JxVariant& result) {
    beginJob();
    result = arg;
    IJxEditorLibrarian* l = lib();
    const JxString locator =
        presetLocator(modelId_, int32_t(arg["setlist"].toUInt32()), int32_t(arg["index"].toUInt32()));
    int32_t status = l ? l->setItemName(locator, arg["name"].toString()) : -8207;
    // A refused name: the report carries the name the unit kept.
    if (status < 0 && l) {
        JxString kept;
        if (l->getItemName(locator, kept) >= 0) result["name"] = JxVariant(kept);
    }
    return finish(result, status);
}

int32_t KaLibrarianWorker::doRenameImpulse(const JxVariant& arg, JxVariant& result) {
    beginJob();
    result = arg;
    IJxEditorLibrarian* l = lib();
    const JxString locator = impulseLocator(modelId_, int32_t(arg["index"].toUInt32()));
    int32_t status = l ? l->setItemName(locator, arg["name"].toString()) : -8207;
    // A refused name: the report carries the name the unit kept.
    if (status < 0 && l) {
        JxString kept;
        if (l->getItemName(locator, kept) >= 0) result["name"] = JxVariant(kept);
    }
    return finish(result, status);
}

bool KaLibrarianWorker::isStaged(const JxString& path) const {
    const std::string folder = str(staging_);
    return !folder.empty() && str(path).rfind(folder, 0) == 0;
}

int32_t KaLibrarianWorker::importFiles(const JxVariant& arg, JxVariant& result, bool presets) {
    beginJob();
    result = arg;
    IJxEditorLibrarian* l = lib();
    const JxVariant& paths = arg["filePaths"];
    const uint32_t n = paths.count();
    const uint32_t first = arg["first"].toUInt32();
    const int32_t setlist = int32_t(arg["setlist"].toUInt32());
    JxVariant report;
    beginProgress(report, presets ? "Importing Presets..." : "Importing Impulses...", n);
    setLockout(true);
    JxVariant detailed;
    detailed.makeArray();
    int32_t firstFailure = 0;
    std::vector<bool> reached(n, false);
    for (uint32_t i = 0; i < n && !cancelled(); ++i) {
        const uint32_t slot = first + i;
        if (slot < kSlots) {
            JxVariant entry = freshDictionary();
            const JxString source = fileLocator(paths.at(i).toString());
            int32_t status;
            if (l == nullptr) status = -8207;
            else if (presets) status = l->copyItem(source, presetLocator(modelId_, setlist, int32_t(slot)), entry, 0x80000000u);
            else status = l->copyItem(source, impulseLocator(modelId_, int32_t(slot)), entry);
            if (entry.type() != JxVariant::kDictionary) entry.makeDictionary();
            entry["result"] = status;
            detailed.append(entry);
            if (status < 0 && firstFailure == 0) firstFailure = status;
            reached[i] = status >= 0;
        }
        updateProgress(report, i + 1);
    }
    // Only files the application staged for this import, and only once on the unit.
    for (uint32_t i = 0; i < n; ++i) {
        const JxString path = paths.at(i).toString();
        if (reached[i] && isStaged(path)) deleteFile(path);
    }
    setLockout(false);
    endProgress(report, 0);
    result["detailedResults"] = detailed;
    return finish(result, firstFailure);
}

int32_t KaLibrarianWorker::doImportPresets(const JxVariant& arg, JxVariant& result) {
    return importFiles(arg, result, true);
}
int32_t KaLibrarianWorker::doImportImpulses(const JxVariant& arg, JxVariant& result) {
    return importFiles(arg, result, false);
}

int32_t KaLibrarianWorker::exportFiles(const JxVariant& arg, JxVariant& result, bool presets) {
    beginJob();
    result = arg;
    IJxEditorLibrarian* l = lib();
    const JxVariant& slots = arg["indices"];
    const JxVariant& paths = arg["filePaths"];
    const int32_t setlist = int32_t(arg["setlist"].toUInt32());
    JxVariant report;
    beginProgress(report, presets ? "Exporting Presets..." : "Exporting Impulses...", slots.count());
    setLockout(true);
    JxVariant detailed;
    detailed.makeArray();
    int32_t status = 0;
    if (slots.count() != paths.count()) {
        status = -4;
    } else {
        for (uint32_t i = 0; i < slots.count() && !cancelled(); ++i) {
            JxVariant entry = freshDictionary();
            const int32_t slot = int32_t(slots.at(i).toUInt32());
            const JxString source = presets ? presetLocator(modelId_, setlist, slot) : impulseLocator(modelId_, slot);
            int32_t s = l ? l->copyItem(source, fileLocator(paths.at(i).toString()), entry) : -8207;
            if (!presets && s == -8215) s = 0;
            if (entry.type() != JxVariant::kDictionary) entry.makeDictionary();
            entry["result"] = s;
            detailed.append(entry);
            // The job's result shows the first failure, not the last item's.
            if (s < 0 && status >= 0) status = s;
            updateProgress(report, i + 1);
        }
    }
    setLockout(false);
    endProgress(report, 0);
    result["detailedResults"] = detailed;
    return finish(result, status);
}

int32_t KaLibrarianWorker::doExportPresets(const JxVariant& arg, JxVariant& result) {
    return exportFiles(arg, result, true);
}
int32_t KaLibrarianWorker::doExportImpulses(const JxVariant& arg, JxVariant& result) {
    return exportFiles(arg, result, false);
}

int32_t KaLibrarianWorker::paste(const JxVariant& arg, JxVariant& result, bool presets) {
    beginJob();
    result = arg;
    IJxEditorLibrarian* l = lib();
    const JxVariant& slots = arg["indices"];
    const uint32_t n = slots.count();
    const uint32_t first = arg["first"].toUInt32();
    const int32_t setlist = int32_t(arg["setlist"].toUInt32());
    const int32_t target = int32_t(arg["target"].toUInt32());
    auto stagingFile = [&](uint32_t slot) {
        char name[32];
        std::snprintf(name, sizeof name, presets ? "preset%u" : "ir%u", slot);
        return JxString((str(staging_) + name).c_str());
    };
    JxVariant report;
    beginProgress(report, presets ? "Pasting Presets..." : "Copying Impulses...", n);
    setLockout(true);
    int32_t status = staging_.isEmpty() ? -400 : l ? 0 : -8207;
    for (uint32_t i = 0; i < n && status >= 0 && !cancelled(); ++i) {
        const int32_t slot = int32_t(slots.at(i).toUInt32());
        JxVariant entry = freshDictionary();
        const JxString source = presets ? presetLocator(modelId_, setlist, slot) : impulseLocator(modelId_, slot);
        status = l->copyItem(source, fileLocator(stagingFile(uint32_t(slot))), entry);
        if (status >= 0) updateProgress(report, presets ? (i >> 1) + 1 : i + 1);
    }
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
                const JxString dest = presets ? presetLocator(modelId_, target, int32_t(t))
                                              : impulseLocator(modelId_, int32_t(t));
                status = l->copyItem(fileLocator(stagingFile(slots.at(i).toUInt32())), dest, entry);
                failed = status < 0;
            }
            updateProgress(report, presets ? ((i + n) >> 1) + 1 : i + 1);
        }
    }
    for (uint32_t i = 0; i < n; ++i) {
        const JxString f = stagingFile(slots.at(i).toUInt32());
        if (fileExists(f)) deleteFile(f);
    }
    setLockout(false);
    endProgress(report, 0);
    return finish(result, status);
}

int32_t KaLibrarianWorker::doPastePresets(const JxVariant& arg, JxVariant& result) { return paste(arg, result, true); }
int32_t KaLibrarianWorker::doPasteImpulses(const JxVariant& arg, JxVariant& result) {
    return paste(arg, result, false);
}

int32_t KaLibrarianWorker::doMovePreset(const JxVariant& arg, JxVariant& result) {
    beginJob();
    result = arg;
    IJxEditorLibrarian* l = lib();
    const int32_t status =
        l ? l->moveItem(presetLocator(modelId_, int32_t(arg["setlist"].toUInt32()), int32_t(arg["source"].toUInt32())),
                        int32_t(arg["target"].toUInt32()))
          : -8207;
    return finish(result, status);
}

int32_t KaLibrarianWorker::doClearImpulses(const JxVariant& arg, JxVariant& result) {
    beginJob();
    result = arg;
    IJxEditorLibrarian* l = lib();
    const JxVariant& slots = arg["indices"];
    JxVariant report;
    beginProgress(report, "Clearing Impulses...", slots.count());
    setLockout(true);
    int32_t status = l ? 0 : -8207;
    for (uint32_t i = 0; i < slots.count() && status >= 0 && !cancelled(); ++i) {
        status = l->clearItem(impulseLocator(modelId_, int32_t(slots.at(i).toUInt32())));
        if (status >= 0) updateProgress(report, i + 1);
    }
    setLockout(false);
    endProgress(report, 0);
    return finish(result, status);
}

int32_t KaLibrarianWorker::doImportSetlist(const JxVariant& arg, JxVariant& result) {
    beginJob();
    result = arg;
    IJxEditorLibrarian* l = lib();
    JxVariant detailed = freshDictionary();
    const int32_t status =
        l ? l->copyItem(fileLocator(arg["file"].toString()), setlistLocator(modelId_, int32_t(arg["setlist"].toUInt32())),
                        detailed)
          : -8207;
    result["detailedResults"] = detailed;
    return finish(result, status);
}

int32_t KaLibrarianWorker::doExportSetlist(const JxVariant& arg, JxVariant& result) {
    beginJob();
    result = arg;
    IJxEditorLibrarian* l = lib();
    JxVariant detailed = freshDictionary();
    const int32_t status =
        l ? l->copyItem(setlistLocator(modelId_, int32_t(arg["setlist"].toUInt32())), fileLocator(arg["file"].toString()),
                        detailed)
          : -8207;
    result["detailedResults"] = detailed;
    return finish(result, status);
}

int32_t KaLibrarianWorker::doSavePreset(const JxVariant& arg, JxVariant& result) {
    beginJob();
    result = arg;
    IJxEditorLibrarian* l = lib();
    return finish(result, l ? l->savePreset(arg["uri"].toString()) : -8207);
}

int32_t KaLibrarianWorker::doSavePresetToDevice(const JxVariant& arg, JxVariant& result) {
    beginJob();
    // One report for the job: the finish report carries what the
    // application reads ("operation", "setlist", "index", "result").
    result = arg;
    IJxEditorLibrarian* l = lib();
    const int32_t status =
        l ? l->savePreset(presetLocator(modelId_, int32_t(arg["setlist"].toUInt32()), int32_t(arg["index"].toUInt32())))
          : -8207;
    return finish(result, status);
}

int32_t KaLibrarianWorker::doLoadPreset(const JxVariant& arg, JxVariant& result) {
    beginJob();
    result = arg;
    IJxEditorLibrarian* l = lib();
    const int32_t status =
        l ? l->loadPreset(presetLocator(modelId_, int32_t(arg["setlist"].toUInt32()), int32_t(arg["index"].toUInt32())),
                          0x80000000u)
          : -8207;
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
