// The backup and restore dialogs' own costs.
//   RestoreFolderScan/200   one scan of a folder of 200 backups (goal under 100 ms)
//   BackupDialogShare       a full backup of the filled simulated unit through
//                           the worker (zero-latency link); every report handed
//                           to the dialog with the redraws it makes, on an
//                           off-screen port, and the spinner's 50 ms redraws
//                           over the job's whole (simulated) duration:
//                           dialog_share = that time / the job's host time
//                           (goal under 5 %)
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>

#include "../editor/dialogs/tests/DialogRig.h"
#include "editor/dialogs/KaBackupDialogController.h"
#include "editor/dialogs/KaRestoreDialogController.h"
#include "editor/dialogs/KaSpinnerTimer.h"
#include "librarian/KaFileArchive.h"
#include "platform/clock/Clock.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

void writeKab(const std::string& path, int64_t time) {
    KaFileArchive a(path.c_str());
    if (a.open(JxFileArchive::kModeCreate) != 0) return;
    KaFileArchive::DeviceInfo info;
    info.modelId = 0x210007;
    info.firmwareVersion = workerrig::kFirmware;
    info.backupTime = time;
    a.writeDeviceInfo(info);
    a.writeSetlistNames({JxString("SETLIST 1"), JxString("SETLIST 2")});
    const JxBuffer bytes(std::string(4096, 'x').data(), 4096);
    a.writeNode(KaFileArchive::setlistCode(0), bytes, 1);
    a.writeNode(KaFileArchive::setlistCode(1), bytes, 1);
    a.writeNode(KaFileArchive::kGlobalsCode, bytes, 1);
    a.close();
}

void RestoreFolderScan(benchmark::State& state) {
    dlgrig::Bench bench(0, false);
    const std::string dir = bench.home.path() + "/many";
    fs::create_directories(dir);
    for (int64_t i = 0; i < state.range(0); ++i)
        writeKab(dir + "/backup " + std::to_string(i) + ".kab", 1600000000 + (i * 7919) % 100000);
    bench.app.preferences()->set("BackupDir", JxVariant(dir.c_str()));
    dlgrig::Recording<KaRestoreDialogController> dialog(&bench.app, &bench.unit.worker);
    std::unique_ptr<XGWidget> tree(bench.load("dlg_restore.xml"));
    bench.app.rootWidget()->addChild(tree.get(), false);
    if (!dialog.widgetsLoaded(tree.get())) state.SkipWithError("no dialog");
    for (auto _ : state) dialog.scanBackupFolder();
    state.counters["listed"] = double(dialog.fileNames().size());
    dialog.widgetsUnloaded();
    bench.app.rootWidget()->removeChild(tree.get(), false);
}
BENCHMARK(RestoreFolderScan)->Arg(200)->Unit(benchmark::kMillisecond);

void BackupDialogShare(benchmark::State& state) {
    double share = 0, jobS = 0, dialogS = 0, reports = 0;
    for (auto _ : state) {
        dlgrig::Bench bench(128);
        const std::string dir = bench.home.path() + "/out";
        fs::create_directories(dir);
        bench.app.preferences()->set("BackupDir", JxVariant(dir.c_str()));
        dlgrig::Recording<KaBackupDialogController> dialog(&bench.app, &bench.unit.worker);
        std::unique_ptr<XGWidget> tree(bench.load("dlg_backup.xml"));
        bench.app.rootWidget()->addChild(tree.get(), false);
        dialog.widgetsLoaded(tree.get());
        // The dialog's work happens on the UI thread while the job runs; here
        // it is timed apart over the same reports, in the order they came.
        const auto t0 = Clock::now();
        const uint64_t sim0 = platform::clock::nowMs();
        bench.unit.ui([&] { dialog.startBackup(); });
        bench.unit.waitFinished(1);
        jobS = std::chrono::duration<double>(Clock::now() - t0).count();
        const double ticks = double(platform::clock::nowMs() - sim0) / 50.0;
        size_t n = 0;
        double tickS = 0;
        const auto t1 = Clock::now();
        bench.pump(dialog, [&](const workerrig::UiEvent& e) {
            n += e.code == KaUIEvent::LibrarianNotification;
            // Mid-job, one spinner redraw timed apart.
            if (e.code == KaUIEvent::LibrarianNotification && n == 100) {
                const auto a = Clock::now();
                for (int i = 0; i < 20; ++i)
                    dialog.widgetEvent(KaSpinnerTimer::kNotifyTick, dialog.timer(), nullptr, nullptr);
                tickS = std::chrono::duration<double>(Clock::now() - a).count() / 20.0;
                return false;
            }
            return false;
        });
        dialogS = std::chrono::duration<double>(Clock::now() - t1).count() - 20 * tickS + ticks * tickS;
        reports = double(n);
        share = dialogS / jobS;
        state.counters["spinner_redraws"] = ticks;
        state.counters["redraw_us"] = tickS * 1e6;
        dialog.widgetsUnloaded();
        bench.app.rootWidget()->removeChild(tree.get(), false);
    }
    state.counters["job_s"] = jobS;
    state.counters["dialog_s"] = dialogS;
    state.counters["reports"] = reports;
    state.counters["dialog_share"] = share;
}
BENCHMARK(BackupDialogShare)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
