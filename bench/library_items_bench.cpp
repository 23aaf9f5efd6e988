// A whole setlist of 128 presets downloaded from the zero-latency simulated
// unit into a setlist file, and that file uploaded into the other setlist,
// with the transfer's fixed waits (UI-lock pulses) taken out: they run on
// the manual clock. Reports wall time per transfer and host CPU per preset.
#include <benchmark/benchmark.h>

#include <ctime>
#include <map>
#include <vector>

#include "FormLibrarian.h"
#include "devicepreset/IKasmoEditBufferContext.h"
#include "devicepreset/IKasmoSetlistLibrarian.h"
#include "devicepreset/JxKasmoPreset.h"
#include "edlib/notifications/JxEdLibNotificationCenter.h"
#include "edlib/presets/CorvaneSymbolTable.h"
#include "edlib/presets/JxEdLibModelDefs.h"
#include "librarian/KasmoLibraryItems.h"
#include "platform/clock/Clock.h"
#include "services/KasmoEditorService.h"
#include "services/KasmoLibrarianService.h"
#include "services/KasmoNotifyService.h"
#include "services/testing/FakeDevicePort.h"
#include "services/testing/SimulatedRun.h"
#include "simunit/EditorUnit.h"
#include "simunit/LibrarianUnit.h"
#include "simunit/ServiceUnit.h"

namespace {

// Times whole-setlist transfers in both directions and derives the processor time spent per
// preset. Rig fills a simulated unit with generated presets and opens the service on it under a
// manual clock. The download benchmark reads setlist 0 into a buffer; the upload benchmark obtains
// the same buffer once, untimed, and then writes it to setlist 1 on each pass. Both run their
// transfer inside runSimulated, add up process CPU time around it and hand the sum to report. The
// preset count here sizes the library and is also the divisor in report, so the two stay in step.
constexpr uint32_t kPresets = 128;

// Builds a small preset with an amp and a delay, then converts it to the bytes the unit stores.
// Only Gain depends on variant: 0 gives 0.0 and 7 gives 0.875.
std::vector<uint8_t> form(FormLibrarian& lib, uint32_t variant) {
    JxKasmoPreset p(0x210007, 0x301, &lib.defs);
    p.setGroupModel(0, "input", "K52_AppDSPFlowInput");
    p.setGroupModel(0, "output", "K52_AppDSPFlowOutput");
    p.setGroupModel(0, "block0", "Amp");
    p.setParamValue(0, "block0", "@type", JxVariant(uint32_t(1)), true);
    p.setParamValue(0, "block0", "@position", JxVariant(uint32_t(0)), true);
    p.setParamValue(0, "block0", "Gain", JxVariant(float(variant) / 8.0f), true);
    p.setGroupModel(0, "block1", "Delay");
    p.setParamValue(0, "block1", "@type", JxVariant(uint32_t(5)), true);
    p.setParamValue(0, "block1", "@position", JxVariant(uint32_t(1)), true);
    JxBuffer out;
    JxVariant meta;
    p.toDeviceForm(&lib.info, out, meta);
    return std::vector<uint8_t>(out.data(), out.data() + out.length());
}

struct Rig {
    // Declared first, so the manual clock exists before the other members are built and outlives
    // them all.
    platform::clock::ScopedManual clock{1000000000ull};
    FormLibrarian lib{"bench"};
    FakeDevicePort port;
    simunit::ServiceEndpoint end{2};
    simunit::NotifySource source;
    simunit::LibrarianUnit unit{end, &source};
    KasmoLibrarianService service{&lib.centre, &port, 0x210007, 0x301, 0};
    bool ok = false;
    Rig() {
        port.setUnit([this](std::span<const uint8_t> b) { end.feed(b); });
        end.setSender([this](std::vector<uint8_t> b) { port.push(b); });
        std::map<uint32_t, std::vector<uint8_t>> forms;
        for (uint32_t v = 0; v < 8; ++v) forms[v] = form(lib, v);
        // Spreads eight prebuilt forms over the library, so only eight conversions are needed.
        // Preset 9 of setlist 0 gets form 1 and preset 9 of setlist 1 gets form 2, so the same
        // position differs between the two setlists.
        unit.fillLibrary([&](uint32_t s, uint32_t i) { return forms[(s + i) % 8]; }, kPresets);
        service.setReaderIsSimulationThread(true);
        ok = service.open() == 0;
    }
    // The destructor body runs before any member is destroyed, so the service closes while port,
    // endpoint and unit still exist.
    ~Rig() { service.close(); }
};

double cpuSeconds() {
    timespec t;
    // Process-wide CPU time covers every thread, including any that work for the transfer, and
    // does not grow while they are all blocked.
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

void report(benchmark::State& state, double cpu) {
    // kAvgIterations divides the value by the iteration count: 0.64 s in total over 5 passes is 5
    // ms per preset for all passes together, reported as 1 ms.
    state.counters["cpu_ms_per_preset"] =
        benchmark::Counter(cpu * 1000.0 / double(kPresets), benchmark::Counter::kAvgIterations);
}

void BM_SetlistDownload(benchmark::State& state) {
    Rig rig;
    double cpu = 0;
    for (auto _ : state) {
        JxBuffer data;
        JxVariant meta;
        int32_t kind = -1;
        JxString name;
        const double c0 = cpuSeconds();
        const int32_t status = runSimulated([&] {
            // Index -1 selects the whole of setlist 0 rather than one preset.
            return readDeviceItem(rig.lib, &rig.service, nullptr, JxString("preset"), 0, -1, 0, data, meta, kind,
                                  name);
        });
        cpu += cpuSeconds() - c0;
        if (!rig.ok || status != 0) {
            state.SkipWithError("download failed");
            break;
        }
    }
    report(state, cpu);
}
BENCHMARK(BM_SetlistDownload)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_SetlistUpload(benchmark::State& state) {
    Rig rig;
    JxBuffer file;
    {
        JxVariant meta;
        int32_t kind = -1;
        JxString name;
        // Runs ahead of the loop, so neither the wall time nor the cpu sum includes this download.
        runSimulated([&] {
            return readDeviceItem(rig.lib, &rig.service, nullptr, JxString("preset"), 0, -1, 0, file, meta, kind, name);
        });
    }
    double cpu = 0;
    for (auto _ : state) {
        JxVariant meta;
        const double c0 = cpuSeconds();
        const int32_t status = runSimulated([&] {
            return writeDeviceItem(rig.lib, &rig.service, nullptr, JxString("preset"), 1, -1, file, meta, 1,
                                   JxString());
        });
        cpu += cpuSeconds() - c0;
        if (!rig.ok || status != 0) {
            state.SkipWithError("upload failed");
            break;
        }
    }
    report(state, cpu);
}
BENCHMARK(BM_SetlistUpload)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
