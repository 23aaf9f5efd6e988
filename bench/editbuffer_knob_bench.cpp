// Knobs turned on the unit, end to end on the real clock: the simulated unit
// sends 1000 parameter changes a second for 5 s (code 30) through the Notify
// service to an attached edit-buffer context, whose worker folds them and
// applies them at most every 200 ms. Reported per case:
//   posts/s/param  "EditBuffer_ParamChanged" per second for each parameter
//   lastKept       parameters whose final value is the last one sent (of those checked)
//   drops          parameters whose last value never arrived
//   hostCpu%       host CPU over the run as a share of one core, the unit's
//                  sending thread excluded
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FormCatalogueOwner.h"
#include "UnitServices.h"
#include "editbuffer/KasmoEditBufferContext.h"
#include "services/testing/StandInLibrarian.h"
#include "simunit/AssignmentActs.h"

namespace {

using Clock = std::chrono::steady_clock;

double cpuSeconds(int who) {
    rusage u{};
    getrusage(who, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

class Owner : public FormCatalogueOwner {
public:
    using FormCatalogueOwner::FormCatalogueOwner;
    void handleNotification(const JxString&, const JxVariant& payload, void*) override {
        const JxString g = payload["groupID"].toString(), p = payload["paramID"].toString();
        std::lock_guard<std::mutex> hold(mutex);
        ++posts[std::string(g.cString()) + "." + p.cString()];
    }
    std::mutex mutex;
    std::map<std::string, int> posts;
};

class Delegate : public StandInLibrarian {
public:
    KasmoEditBufferContext* context = nullptr;
    void onFlowChanged(uint32_t code, const JxVariant& d) override {
        if (context) context->handleFlowChanged(int32_t(code), d);
    }
};

struct Rig {
    Rig() : owner(delegate.center()), services(delegate, 0x301), context(&owner, "SN-1", 0x210007, "/nonexistent") {
        services.model.setEditBuffer(owner.tenModel41Form());
        services.open();
        context.attachServices(&owner.symbols, &services.editor, &services.librarian);
        delegate.context = &context;
    }
    ~Rig() {
        delegate.context = nullptr;
        context.detachServices();
        services.close();
    }

    Delegate delegate;
    Owner owner;
    UnitServices services;
    simunit::AssignmentActs acts{services.model, services.source};
    KasmoEditBufferContext context;
};

// knobs distinct parameters, turned in turn: 1000 changes a second for 5 s
// (0: nothing sent, the host's idle cost over the same time).
void KnobBurst(benchmark::State& state) {
    const int knobs = int(state.range(0));
    for (auto _ : state) {
        Rig rig;
        std::vector<float> last(size_t(std::max(knobs, 1)), 0.0f);
        double unitCpu = 0;
        const double cpuBefore = cpuSeconds(RUSAGE_SELF);
        const auto start = Clock::now();
        std::thread unit([&] {
            timespec a{}, b{};
            for (int i = 0; i < 5000; ++i) {
                std::this_thread::sleep_until(start + std::chrono::microseconds(1000 * i));
                if (knobs == 0) continue;   // the idle baseline
                clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
                const int k = i % knobs;
                // Slots 1..10 hold Model41 blocks of twelve parameters; past
                // 120 the parameters have no name and take a node all the same.
                const uint32_t slot = uint32_t(1 + (k / 12) % 10);
                const uint32_t param = uint32_t(k % 12 + 12 * (k / 120));
                const float v = float(i) / 8.0f;
                last[size_t(k)] = v;
                rig.acts.knob(slot, param, true, simunit::EditorUnit::Value::real(v));
                clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
                unitCpu += double(b.tv_sec - a.tv_sec) + double(b.tv_nsec - a.tv_nsec) / 1e9;
            }
        });
        unit.join();
        // The last flush comes at most one period later.
        std::this_thread::sleep_for(std::chrono::milliseconds(450));
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        const double hostCpu = cpuSeconds(RUSAGE_SELF) - cpuBefore - unitCpu;
        int checked = 0, kept = 0, maxPosts = 0, total = 0;
        {
            std::lock_guard<std::mutex> hold(rig.owner.mutex);
            for (const auto& [key, n] : rig.owner.posts) {
                maxPosts = std::max(maxPosts, n);
                total += n;
            }
        }
        for (int k = 0; k < knobs && k < 120; ++k) {
            const JxString block = JxString::formatted("block%d", (k / 12) % 10);
            const JxString param = JxString::formatted("P%d", k % 12);
            rig.context.lockModel();
            JxVariant v;
            rig.context.preset().getParamValue(0, block, param, v);
            rig.context.unlockModel();
            ++checked;
            kept += variantToFloat(v, -1) == last[size_t(k)] ? 1 : 0;
        }
        state.counters["posts/s/param(max)"] = double(maxPosts) / seconds;
        state.counters["posts/s"] = double(total) / seconds;
        state.counters["lastKept"] = kept;
        state.counters["drops"] = checked - kept;
        state.counters["hostCpu%"] = 100.0 * hostCpu / seconds;
        state.counters["unitCpu%"] = 100.0 * unitCpu / seconds;
    }
}
BENCHMARK(KnobBurst)->Arg(0)->Arg(1)->Arg(10)->Arg(256)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
