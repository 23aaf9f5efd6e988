// The update manager's release lists and a sync against the loopback service.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "DeviceTestSupport.h"
#include "WebServiceFixture.h"
#include "app/update/KaReleaseVersion.h"
#include "app/update/ZoDidClient.h"
#include "testsupport/ScopedEnv.h"

namespace {

using namespace updatetest;

// Measures the two halves of an update check: turning a long release list into a sorted one, and a
// full sync with its network traffic. The first feeds a generated reply to ZoDidClient through a
// transport that returns it from memory, so no connection is involved. The second runs a fresh
// KaUpdateManager against a local service in each iteration and takes its time from the completion
// notes the delegate records.
std::string releaseListReply(int n) {
    std::string body = R"({"result": {"status": "OK", "data": {"releases": [)";
    for (int i = 0; i < n; ++i) {
        if (i) body += ",";
        // Entry 27 becomes version 7.7.0b with 13813 added to the base date. The versions don't
        // repeat within the first 8190 entries, and the dates are out of order, which leaves the
        // sort real work.
        body += R"({"version": ")" + std::to_string(1 + i % 7) + "." + std::to_string(i % 10) + "." +
                std::to_string(i % 9) + std::string(1, char('a' + i % 26)) +
                R"(", "release_date_unix": )" + std::to_string(1500000000 + (i * 7919) % 100000) +
                R"(, "id": )" + std::to_string(i) + R"(, "notes": "Release notes of this build."})";
    }
    return body + "]}}}";
}

struct Reply {
    std::string body;
    // Ignores the request and appends the stored body; user has to point to a Reply that is still
    // alive when the query runs.
    static bool transport(const JxString&, JxBuffer& out, JxString&, void* user) {
        const auto* r = static_cast<Reply*>(user);
        out.append(r->body.data(), uint32_t(r->body.size()));
        return true;
    }
};

// Parsed from the reply bytes, packed and sorted: a 1,000-entry list.
void BM_ReleaseList1000(benchmark::State& state) {
    Reply reply{releaseListReply(1000)};
    openHttpSession("Kasmo Edit", "1.11", "0123456789abcdef0123456789abcdef", "bench.invalid", 0);
    ZoDidClient* client = ZoDidClient::instance();
    client->setTransport(&Reply::transport, &reply);
    for (auto _ : state) {
        // A new list for each iteration, since the sort works in place and would otherwise meet
        // sorted entries.
        JxVariant releases;
        if (!client->queryReleases(5, 0x210007, "", "eng", releases)) state.SkipWithError("query failed");
        packAndSortReleases(releases);
        benchmark::DoNotOptimize(releases.count());
    }
    closeHttpSession();
}
BENCHMARK(BM_ReleaseList1000)->Unit(benchmark::kMillisecond);

bool acceptAll(const JxVariant&) { return true; }

// Registration of the program and one unit, and the syncs that follow, over
// HTTPS to the loopback service: from the requests to the last sync's end.
void BM_SyncAppAndUnitOnLoopback(benchmark::State& state) {
    // The folder is declared before the variable that points to it, so it is removed only after
    // dataHome has been destroyed.
    testsupport::TempFolder home{"kasmo-bench-um"};
    testsupport::ScopedEnv dataHome{"XDG_DATA_HOME", home.path().c_str()};
    // The keys match what is registered below: 55 is the program's number in registerApp, and
    // 2162695 is 0x210007, the same pair with 5 that the list benchmark queries.
    TestWebService service(R"({"lists": {
        "55:": {"releases": [{"version": "1.12", "id": 7, "release_date_unix": 20}]},
        "5:2162695": {"releases": [{"version": "2.3.1b", "id": 101, "release_date_unix": 5}]}}})");
    if (!service.running()) {
        state.SkipWithError("no loopback service");
        return;
    }
    devtest::TestCentre centre;
    centre.found = {devtest::unit(11)};
    centre.initialize(nullptr, &acceptAll, true);
    JxArray<uint32_t> handles;
    centre.getDeviceHandles(handles);
    for (auto _ : state) {
        KaUpdateManager manager;
        manager.setWebServiceConfig(configFor(service.host(), service.caFile()));
        RecordingUpdateDelegate delegate(&centre);
        manager.start();
        manager.addDelegate(&delegate, nullptr);
        ZoDidClient::instance()->setMessageLevel(0);
        // Starting the manager and adding the delegate are left out of the time, as is the
        // shutdown after the last note.
        const auto begin = std::chrono::steady_clock::now();
        manager.registerApp("Kasmo Edit", "com.jexar.kasmoedit", 0x01110000, 0xA6A60000, 55, 0);
        manager.registerDevice("Kasmo", handles.at(0));
        // Each registration runs a sync; between them they fetch both lists.
        const Note first = delegate.waitFor("UM_ComponentSync_Completed", 0);
        const Note second = delegate.waitFor("UM_ComponentSync_Completed", 1);
        const auto end = std::chrono::steady_clock::now();
        // The sums allow either split of the work: both lists in one sync or one in each. A list
        // fetched twice or not at all fails the check.
        if (first.args["appInfoArray"].count() + second.args["appInfoArray"].count() != 1 ||
            first.args["deviceInfoArray"].count() + second.args["deviceInfoArray"].count() != 1)
            state.SkipWithError("sync incomplete");
        state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
        // Shut down while the delegate still exists, because the delegate, declared later, is
        // destroyed before the manager.
        manager.shutdown();
    }
    centre.shutdown();
}
BENCHMARK(BM_SyncAppAndUnitOnLoopback)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
