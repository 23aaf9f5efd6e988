/*
 * Shows a file chooser on the UI thread and hands the answer to a delegate on a worker thread.
 * showFileDialog registers a job and starts the worker, which posts present to the UI thread and
 * then sleeps until answered is set. closeFileDialog wakes the worker the same way by cancelling
 * the chooser, but marks the job so that the delegate is not called. The registry, the worker and
 * the chooser's callback share ownership of the job, so it outlives whichever ends first. One lock
 * guards the list of jobs, and each job has its own for its state.
 */
#include "app/dialogs/McFileDialog.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "app/dialogs/McMessageBox.h"
#include "corelib/files/JxFileSystem.h"
#include "corelib/text/JxString.h"
#include "corelib/threads/JxPendingWork.h"
#include "platform/dialogs/FileChooser.h"
#include "platform/window/Window.h"

namespace McDialog {

namespace {

namespace pd = platform::dialogs;

struct Job {
    FileDialogRequest request;
    int32_t dialogId = 0;
    IFileDlgCompletionDelegate* delegate = nullptr;
    std::mutex lock;
    std::condition_variable changed;
    // The condition the worker waits for. It is also set when no chooser was ever shown.
    bool answered = false;
    bool closedByProgram = false;
    // Comes later than answered: the delegate has returned and the entry is out of the registry.
    bool finished = false;
    bool ok = false;
    std::vector<std::string> files;
    std::string dir;
    pd::ChooserHandle chooser = nullptr;   // UI thread only
    std::thread worker;
    // Pending work until the chooser shows, and again from the answer until
    // the delegate has it; not while the chooser waits for the person. Under lock.
    jxpendingwork::Flag busy;
};

// Never destroyed: a detached worker may still remove its entry while the
// process exits.
struct Registry {
    std::mutex lock;
    std::vector<std::shared_ptr<Job>> entries;
};
Registry& fileDialogRegistry() {
    static Registry* r = new Registry;
    return *r;
}

// Returns a shared pointer so that the job survives if its worker removes the entry meanwhile.
// With several jobs for one owner, the oldest is found.
std::shared_ptr<Job> entryOf(void* owner) {
    std::lock_guard<std::mutex> lock(fileDialogRegistry().lock);
    for (auto& j : fileDialogRegistry().entries)
        if (j->request.owner == owner) return j;
    return nullptr;
}

void removeEntry(const std::shared_ptr<Job>& job) {
    std::lock_guard<std::mutex> lock(fileDialogRegistry().lock);
    for (auto it = fileDialogRegistry().entries.begin(); it != fileDialogRegistry().entries.end(); ++it) {
        // Compares the job and not the owner, so another job of the same owner keeps its entry.
        if (*it == job) {
            fileDialogRegistry().entries.erase(it);
            return;
        }
    }
}

void answer(const std::shared_ptr<Job>& job, bool ok, const std::vector<std::string>& files, const std::string& dir) {
    std::lock_guard<std::mutex> lock(job->lock);
    // Cleared so that a later closeFileDialog does not cancel a chooser that has already answered.
    job->chooser = nullptr;
    job->ok = ok;
    job->files = files;
    job->dir = dir;
    job->answered = true;
    job->busy.set(true);
    job->changed.notify_all();
}

// On the UI thread: show the chooser for the job.
void present(const std::shared_ptr<Job>& job) {
    {
        std::lock_guard<std::mutex> lock(job->lock);
        // The close request came before the chooser was shown. Nothing is opened, but the worker
        // still has to be woken or it would wait forever.
        if (job->closedByProgram) {
            job->answered = true;
            job->changed.notify_all();
            return;
        }
    }
    pd::ChooserSpec spec;
    spec.owner = static_cast<platform::window::WindowHandle>(job->request.owner);
    // Mode 1 saves, mode 2 picks a folder, and any other value opens files.
    spec.mode = job->request.mode == 1 ? pd::ChooserMode::Save
                : job->request.mode == 2 ? pd::ChooserMode::Folder : pd::ChooserMode::Open;
    spec.title = job->request.title;
    spec.initialFolder = job->request.initialFolder;
    if (spec.initialFolder.empty()) {
        JxString documents;
        if (getSpecialFolderPath(2, 0, documents) == 0) spec.initialFolder = documents.cString();
    }
    spec.filters = parseFileFilter(job->request.filter.c_str());
    spec.fileName = job->request.fileName;
    spec.defaultExtension = job->request.defaultExtension;
    spec.allowMultiple = job->request.allowMultiple;
    pd::ChooserHandle chooser = pd::openChooser(spec, [job](bool ok, const std::vector<std::string>& files,
                                                            const std::string& dir) { answer(job, ok, files, dir); });
    if (!chooser) {
        // A chooser that could not be opened counts as a negative answer, which releases the
        // worker and still reaches the delegate.
        answer(job, false, {}, {});
        return;
    }
    std::lock_guard<std::mutex> lock(job->lock);
    job->chooser = chooser;
    // The answer may already have arrived; busy must then stay set until the worker has delivered
    // it.
    if (!job->answered) job->busy.set(false);
}

void run(const std::shared_ptr<Job>& job) {
    pd::postToUiThread([job] { present(job); });
    std::unique_lock<std::mutex> lock(job->lock);
    job->changed.wait(lock, [&] { return job->answered; });
    // The job's state is copied under the lock and the delegate is called without it, so the
    // delegate may ask isFileDialogOpen without a deadlock.
    const bool report = !job->closedByProgram;
    const bool ok = job->ok;
    const std::vector<std::string> files = job->files;
    const std::string dir = job->dir;
    lock.unlock();
    if (report && job->delegate) {
        // The result holds plain pointers into these local copies. They end with this block, so
        // the delegate must copy whatever it wants to keep.
        std::vector<std::string> copies = files;
        std::vector<char*> pointers;
        for (std::string& f : copies) pointers.push_back(f.data());
        std::string folder = dir;
        FileDialogResult result;
        result.files = pointers.data();
        // A negative answer reports no files, even if the list is not empty.
        result.count = ok ? static_cast<uint32_t>(pointers.size()) : 0;
        result.dir = folder.data();
        job->delegate->fileDialogCompleted(job->dialogId, ok, &result);
    }
    // Done before finished is set, so a closeFileDialog that sees finished knows that this job is
    // no longer registered.
    removeEntry(job);
    lock.lock();
    job->finished = true;
    job->busy.set(false);
    job->changed.notify_all();
}

}  // namespace

// Returns at once. The value is the job's address, or 0 if the thread could not start; it holds no
// reference, so it serves as an identifier and not as a pointer to use.
uintptr_t showFileDialog(const FileDialogRequest& request, int32_t dialogId, IFileDlgCompletionDelegate* delegate) {
    auto job = std::make_shared<Job>();
    job->request = request;
    job->dialogId = dialogId;
    job->delegate = delegate;
    {
        std::lock_guard<std::mutex> lock(fileDialogRegistry().lock);
        // Added before the thread starts, so that even a very quick worker finds its entry to
        // remove.
        fileDialogRegistry().entries.push_back(job);
    }
    {
        std::lock_guard<std::mutex> lock(job->lock);
        job->busy.set(true);
    }
    try {
        job->worker = std::thread([job] { run(job); });
    } catch (...) {
        removeEntry(job);
        {
            std::lock_guard<std::mutex> lock(job->lock);
            job->busy.set(false);
        }
        std::fputs("Error creating file dialog thread.\n", stderr);
        return 0;
    }
    // A std::thread that is still joinable when destroyed terminates the process. The worker keeps
    // the job alive through its own shared pointer.
    job->worker.detach();
    return reinterpret_cast<uintptr_t>(job.get());
}

// The callback runs in every case: after the close, after the time limit, or at once when the
// owner has no dialog.
void closeFileDialog(void* owner, const std::function<void()>& callback) {
    if (std::shared_ptr<Job> job = entryOf(owner)) {
        pd::ChooserHandle chooser = nullptr;
        {
            std::lock_guard<std::mutex> lock(job->lock);
            // Set before the cancel, so the worker sees it when the answer wakes it and skips the
            // delegate.
            job->closedByProgram = true;
            chooser = job->chooser;
            job->chooser = nullptr;
        }
        // Called without the job's lock, because answer takes that lock itself.
        if (chooser) pd::cancelChooser(chooser);   // answers the worker
        // Keep the loop running while the worker ends (at most 2000 ms).
        platform::window::runUntil(
            [&] {
                std::lock_guard<std::mutex> lock(job->lock);
                return job->finished;
            },
            2000);
    }
    if (callback) callback();
}

bool isFileDialogOpen(void* owner) {
    std::shared_ptr<Job> job = entryOf(owner);
    if (!job) return false;
    std::lock_guard<std::mutex> lock(job->lock);
    // False as well while the job waits for its chooser to appear and once the answer is in,
    // although the job is still registered.
    return job->chooser != nullptr;
}

void* fileDialogWindow(void* owner) {
    std::shared_ptr<Job> job = entryOf(owner);
    if (!job) return nullptr;
    std::lock_guard<std::mutex> lock(job->lock);
    return pd::chooserWindow(job->chooser);
}

}  // namespace McDialog
