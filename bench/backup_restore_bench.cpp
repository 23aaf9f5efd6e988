// Full backup and full restore of the filled simulated unit (two setlists of
// 128 presets, 128 stereo impulse responses of 2048 frames) through the
// librarian worker, in-memory ports (a zero-latency link). The worker's fixed
// pauses run on the manual clock, so the wall time counts none of them.
//   wall_s         one whole job (goal under 2 s each)
//   peak_rss_MB    growth of the process's peak resident set over the job
//                  (goal under 64 MB: the nodes go one at a time)
//   zlib_share     share of the job's wall time spent compressing or
//                  inflating the same node bytes, measured apart
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>

#include "../librarian/tests/WorkerRig.h"
#include "corelib/files/JxFileArchive.h"
#include "librarian/KaFileArchive.h"

namespace {

using Clock = std::chrono::steady_clock;
using W = KaLibrarianWorker;

double peakRssMB() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_maxrss) / 1024.0;
}

// Seconds zlib takes over every node of the file: compressing (as a backup
// does once) and inflating (as a restore does twice: check, then write).
void zlibSeconds(const std::string& file, double& compressS, double& inflateS) {
    compressS = inflateS = 0;
    KaFileArchive archive(file.c_str());
    if (archive.open(JxFileArchive::kModeRead) != 0) return;
    std::vector<int32_t> ids = {KaFileArchive::kGlobalsCode, KaFileArchive::setlistCode(0),
                                KaFileArchive::setlistCode(1)};
    for (uint32_t i = 0; i < W::kSlots; ++i) ids.push_back(KaFileArchive::impulseCode(i));
    for (int32_t id : ids) {
        JxBuffer raw, packed, back;
        if (archive.readNode(id, raw) != 0) continue;
        const auto t0 = Clock::now();
        compressBuffer(raw, packed);
        const auto t1 = Clock::now();
        uncompressBuffer(raw.length(), packed, back);
        compressS += std::chrono::duration<double>(t1 - t0).count();
        inflateS += 2 * std::chrono::duration<double>(Clock::now() - t1).count();
    }
}

void FullBackupAndRestore(benchmark::State& state) {
    const std::string file = (std::filesystem::temp_directory_path() / "kasmo_backup_bench.kab").string();
    double backupS = 0, restoreS = 0, backupMB = 0, restoreMB = 0, compressS = 0, inflateS = 0;
    for (auto _ : state) {
        workerrig::WorkerRig rig(128);
        double rss0 = peakRssMB();
        auto t0 = Clock::now();
        rig.ui([&] { rig.worker.backupDevice(JxString(file.c_str()), JxString("bench")); });
        rig.waitFinished(1);
        backupS = std::chrono::duration<double>(Clock::now() - t0).count();
        backupMB = peakRssMB() - rss0;
        if (rig.lastFinish()["result"].toInt32() != 0) state.SkipWithError("backup failed");
        rig.takeEvents();
        rss0 = peakRssMB();
        t0 = Clock::now();
        rig.ui([&] { rig.worker.restoreDevice(JxString(file.c_str()), W::kPartsAll); });
        rig.waitFinished(1);
        restoreS = std::chrono::duration<double>(Clock::now() - t0).count();
        restoreMB = peakRssMB() - rss0;
        if (rig.lastFinish()["result"].toInt32() != 0) state.SkipWithError("restore failed");
        zlibSeconds(file, compressS, inflateS);
    }
    state.counters["backup_wall_s"] = backupS;
    state.counters["restore_wall_s"] = restoreS;
    state.counters["backup_peak_rss_MB"] = backupMB;
    state.counters["restore_peak_rss_MB"] = restoreMB;
    state.counters["backup_zlib_share"] = backupS > 0 ? compressS / backupS : 0;
    state.counters["restore_zlib_share"] = restoreS > 0 ? inflateS / restoreS : 0;
    std::filesystem::remove(file);
}
BENCHMARK(FullBackupAndRestore)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
