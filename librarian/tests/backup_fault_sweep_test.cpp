// A disconnect or a time-out at every request of a backup and of a restore:
// a failed backup never claims success nor touches the older file, a failed
// restore says so, and the unit's front panel is never left locked.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "WorkerRig.h"
#include "librarian/KaFileArchive.h"

namespace backup_fault_sweep_test {
using namespace workerrig;

namespace {

using W = KaLibrarianWorker;

int32_t runBackupJob(WorkerRig& rig, const std::function<void()>& post) {
    rig.takeEvents();
    rig.ui(post);
    rig.waitFinished(1);
    return rig.lastFinish()["result"].toInt32();
}

// Request indices to strike: a spread over the whole job, its first and last
// requests included (a fresh unit for each costs about half a CPU second).
// KASMO_SWEEP_STRIDE=1 strikes every request.
std::vector<size_t> indices(size_t total) {
    size_t stride = 3;
    if (const char* s = std::getenv("KASMO_SWEEP_STRIDE")) stride = std::max<size_t>(1, std::strtoul(s, nullptr, 10));
    std::vector<size_t> out;
    for (size_t n = 0; n < total; n += stride) out.push_back(n);
    for (size_t n = total > 3 ? total - 3 : 0; n < total; ++n)
        if (out.empty() || out.back() < n) out.push_back(n);
    return out;
}

// Strikes the n-th request of the job counted over both services.
void strike(WorkerRig& rig, size_t n, const std::vector<std::pair<bool, size_t>>& order, simunit::RequestFault f) {
    const auto [editor, index] = order[n];
    (editor ? rig.editorEnd : rig.librarianEnd).faultAtRequest(uint32_t(index), f);
}

// Which service each request of a clean run went to, in order (by sequence
// of arrival per service; the two interleave only through the globals stage).
std::vector<std::pair<bool, size_t>> requestOrder(size_t librarian, size_t editor) {
    std::vector<std::pair<bool, size_t>> out;
    for (size_t i = 0; i < editor; ++i) out.push_back({true, i});
    for (size_t i = 0; i < librarian; ++i) out.push_back({false, i});
    return out;
}

bool unlockedOrTried(WorkerRig& rig) {
    if (!rig.library.locked()) return true;
    const auto r = rig.librarianEnd.requests();
    return !r.empty() && r.back().op == 254;
}

const char* name(simunit::RequestFault f) { return f == simunit::RequestFault::Disconnect ? "disconnect" : "time-out"; }

}  // namespace

TEST(BackupFaultSweep, ABackupFaultedAtAnyRequestFailsWithoutTouchingTheOldFile) {
    TempFolderForTests dir;
    const std::string file = dir / "unit.kab";
    const std::vector<uint8_t> older = {'o', 'l', 'd'};
    size_t lib = 0, ed = 0;
    {
        SmallUnit clean;
        const size_t l0 = clean.librarianEnd.requests().size(), e0 = clean.editorEnd.requests().size();
        ASSERT_EQ(0, runBackupJob(clean, [&] { clean.worker.backupDevice(JxString(file.c_str()), JxString()); }));
        lib = clean.librarianEnd.requests().size() - l0;
        ed = clean.editorEnd.requests().size() - e0;
    }
    const auto order = requestOrder(lib, ed);
    for (simunit::RequestFault f : {simunit::RequestFault::Disconnect, simunit::RequestFault::TimeOut}) {
        for (size_t n : indices(order.size())) {
            SCOPED_TRACE(std::string(name(f)) + " at " + std::to_string(n));
            items::writeBytes(file, older);
            SmallUnit rig;
            strike(rig, n, order, f);
            const int32_t result = runBackupJob(rig, [&] { rig.worker.backupDevice(JxString(file.c_str()), JxString()); });
            const std::vector<std::string> onlyTheFile = {"unit.kab"};
            EXPECT_EQ(onlyTheFile, dir.names()) << name(f) << " at " << n;
            if (result < 0) {
                EXPECT_EQ(older, items::readBytes(file)) << name(f) << " at " << n;
            } else {
                // Only a request that was tried again may fail without failing the backup.
                KaFileArchive archive(file.c_str());
                ASSERT_EQ(0, archive.open(JxFileArchive::kModeRead)) << name(f) << " at " << n;
                EXPECT_EQ(0, checkBackupNodes(archive, W::kPartsAll));
                for (uint32_t i = 0; i < W::kSlots; ++i)
                    EXPECT_EQ(filledSlot(i), archive.hasNode(KaFileArchive::impulseCode(i))) << i;
                EXPECT_TRUE(archive.hasNode(KaFileArchive::setlistCode(1)));
            }
            if (f == simunit::RequestFault::TimeOut) { EXPECT_TRUE(unlockedOrTried(rig)) << n; }
        }
    }
}

TEST(BackupFaultSweep, ARestoreFaultedAtAnyRequestSaysSoAndReportsItsStages) {
    TempFolderForTests dir;
    const std::string file = dir / "unit.kab";
    size_t lib = 0, ed = 0;
    {
        SmallUnit source;
        ASSERT_EQ(0, runBackupJob(source, [&] { source.worker.backupDevice(JxString(file.c_str()), JxString()); }));
        SmallUnit clean;
        const size_t l0 = clean.librarianEnd.requests().size(), e0 = clean.editorEnd.requests().size();
        ASSERT_EQ(0, runBackupJob(clean, [&] { clean.worker.restoreDevice(JxString(file.c_str()), W::kPartsAll); }));
        lib = clean.librarianEnd.requests().size() - l0;
        ed = clean.editorEnd.requests().size() - e0;
    }
    const auto order = requestOrder(lib, ed);
    for (simunit::RequestFault f : {simunit::RequestFault::Disconnect, simunit::RequestFault::TimeOut}) {
        for (size_t n : indices(order.size())) {
            SCOPED_TRACE(std::string(name(f)) + " at " + std::to_string(n));
            SmallUnit rig;
            strike(rig, n, order, f);
            const int32_t result = runBackupJob(rig, [&] { rig.worker.restoreDevice(JxString(file.c_str()), W::kPartsAll); });
            if (!(order[n].first ? rig.editorEnd : rig.librarianEnd).faultStruck()) continue;
            // Every stage begun is ended in the progress reports, the failing one negative.
            int begun = 0, ended = 0;
            bool failedStage = false;
            for (auto& e : rig.eventsOf(KaUIEvent::LibrarianNotification)) {
                begun += e.value["status"].toInt32() == 0;
                ended += e.value["status"].toInt32() == 2;
                failedStage |= e.value["status"].toInt32() == 2 && e.value["result"].toInt32() < 0;
            }
            if (result < 0) {
                EXPECT_TRUE(failedStage) << name(f) << " at " << n;
            }
            EXPECT_LE(begun, ended) << name(f) << " at " << n;
            if (f == simunit::RequestFault::TimeOut) { EXPECT_TRUE(unlockedOrTried(rig)) << n; }
        }
    }
}

}  // namespace backup_fault_sweep_test
