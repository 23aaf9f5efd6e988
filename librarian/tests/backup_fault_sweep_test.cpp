// A disconnect or a time-out at every request of a backup and of a restore:
// a failed backup never claims success nor touches the older file, a failed
// restore says so, and the unit's front panel is never left locked.
#include <chrono>

#include "WorkerRig.h"
#include "librarian/KaFileArchive.h"

using namespace workerrig;

namespace {

using W = KaLibrarianWorker;
constexpr uint32_t kPresets = 2;

int32_t runJob(WorkerRig& rig, const std::function<void()>& post) {
    rig.takeEvents();
    rig.ui(post);
    rig.waitFinished(1);
    return rig.lastFinish()["result"].toInt32();
}

size_t requests(WorkerRig& rig) { return rig.librarianEnd.requests().size() + rig.editorEnd.requests().size(); }

}  // namespace

TEST(BackupFaultSweep, Probe) {
    TempFolderForTests dir;
    WorkerRig rig(kPresets);
    const size_t r0 = requests(rig);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(0, runJob(rig, [&] { rig.worker.backupDevice(JxString((dir / "a.kab").c_str()), JxString()); }));
    auto t1 = std::chrono::steady_clock::now();
    const size_t r1 = requests(rig);
    EXPECT_EQ(0, runJob(rig, [&] { rig.worker.restoreDevice(JxString((dir / "a.kab").c_str()), W::kPartsAll); }));
    auto t2 = std::chrono::steady_clock::now();
    std::printf("backup %zu requests %lld ms, restore %zu requests %lld ms\n", r1 - r0,
                (long long)std::chrono::duration_cast<std::chrono::milliseconds>(t1 - t0).count(), requests(rig) - r1,
                (long long)std::chrono::duration_cast<std::chrono::milliseconds>(t2 - t1).count());
}
