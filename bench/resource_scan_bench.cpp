// The start-up scan of the assembled resources folder (bundles added, PNGs
// registered by name, the Roboto faces added as private fonts), warm: the
// files are in the page cache and each iteration starts from an empty image
// database. The folder's size is reported as counters.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "resources/testing/KaResourceScan.h"
#include "xg/graphics/XGDrawContext.h"
#include "xg/graphics/XGImageDB.h"

namespace {

const bool kStarted = [] {
    ::setenv("FONTCONFIG_FILE", KASMO_SOURCE_DIR "/xg/tests/fonts.conf", 1);
    return XGStartGdiplus();
}();

void folderSize(benchmark::State& state) {
    namespace fs = std::filesystem;
    double bytes = 0, files = 0;
    for (const auto& e : fs::recursive_directory_iterator(KASMO_RES_DIR))
        if (e.is_regular_file()) {
            bytes += static_cast<double>(e.file_size());
            ++files;
        }
    state.counters["folder_bytes"] = bytes;
    state.counters["folder_files"] = files;
}

void BM_ResourceScanWarm(benchmark::State& state) {
    const JxString folder(KASMO_RES_DIR);
    kasmotesting::KaResourceScanCounts warm;
    kasmotesting::kaScanResources(folder, warm);  // page cache and fontconfig warmed
    for (auto _ : state) {
        state.PauseTiming();
        XGImageDB::shutdown();
        state.ResumeTiming();
        kasmotesting::KaResourceScanCounts counts;
        benchmark::DoNotOptimize(kasmotesting::kaScanResources(folder, counts));
        if (counts.bundles != 1 || counts.fonts != 3) state.SkipWithError("the scan missed files");
    }
    folderSize(state);
}
// Each scan adds the fonts again, as a second window's would: few rounds.
BENCHMARK(BM_ResourceScanWarm)->Unit(benchmark::kMillisecond)->Iterations(30);

// The scan without the fonts: bundles and PNGs only.
bool noFonts(const JxString& folder, const JxString& name, bool isDirectory, void* context) {
    const char* n = name.cString();
    const size_t len = std::strlen(n);
    if (!isDirectory && len > 4 && std::strcmp(n + len - 4, ".ttf") == 0) return true;
    return kasmotesting::kaLoadResourceFile(folder, name, isDirectory, context);
}

void BM_ResourceScanImagesOnly(benchmark::State& state) {
    const JxString folder(KASMO_RES_DIR);
    for (auto _ : state) {
        state.PauseTiming();
        XGImageDB::shutdown();
        state.ResumeTiming();
        kasmotesting::KaResourceScanCounts counts;
        benchmark::DoNotOptimize(enumerateDirectory(folder, true, &noFonts, &counts));
    }
}
BENCHMARK(BM_ResourceScanImagesOnly)->Unit(benchmark::kMillisecond);

}  // namespace
