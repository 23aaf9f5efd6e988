// The message router's cost per packet (no thread switch: the routing core
// drained on one thread), one connection's stream throughput against the
// 4 KB credit window over the test link, and the router's idle wake-ups.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "BspRawPeer.h"
#include "BspTestLink.h"
#include "devicelib/bsp/BspRouter.h"
#include "platform/clock/Clock.h"

using namespace devicelib::bsp;
using namespace devicelib::bsp::testing;

namespace {
// Shared by the replaced operator new and the two packet benchmarks, which read it before and
// after the work they measure and add up the difference. It counts for the whole process,
// whichever thread allocates.
std::atomic<uint64_t> g_allocations{0};
}

// Counts every allocation, to show that packets need none.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(size_t n) {
    // Relaxed order is enough, because the counter publishes no other data.
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which operator new must not do, so a request for 0 bytes asks for
    // 1.
    if (void* p = std::malloc(n ? n : 1)) {
        return p;
    }
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, size_t) noexcept {
    std::free(p);
}

namespace {

// The peers answer with the low ten bits, 0x0BED & 0x3FF = 0x3ED. The rest, 0x0BED >> 10 = 2, is
// the number the test links are created with.
constexpr uint16_t kUnit = 0x0BED;
// The low byte, 0x80, is the port that the benchmarks bind.
constexpr uint16_t kHost = 0x1080;

std::vector<uint8_t> packet(uint8_t flags, uint32_t credit, size_t payload, uint8_t seq, bool open = false) {
    return BspRawPeer::build(flags, credit, std::vector<uint8_t>(payload, 0x5A), open ? 512 : 0, kUnit, kHost, seq);
}

// A link that drops what it is given, completing it at once.
struct SinkLink {
    BspLink link;
    SinkLink() {
        link.context = this;
        link.largestPacket = 512;
        link.deliver = [](BspLink*, BspPacketDescriptor* d) {
            d->complete(0);
            return 0;
        };
        // Nothing to give back: Core::submit keeps the descriptor on its stack and the bytes stay
        // with its caller.
        link.release = [](BspLink*, BspReceivedBuffer*, int32_t) {};
    }
};

// The routing core with one open connection, run on the calling thread.
struct Core {
    BspRuntime rt;
    SinkLink unit;
    BspConnection* c = nullptr;
    uint8_t seq = 1;
    // The route must exist before the connect, whose packet goes out through it. SinkLink answers
    // nothing, so the peer's open packet is made here and submitted by hand. Its credit of
    // 0x7FFFFFFF covers about 67 million 32-byte payloads, since no later grant will come.
    Core() {
        BspRuntime::init(&rt, kBspHostAddress);
        BspRouteTable::addRoute(&rt.table, 0x0B00, &unit.link);
        c = BspConnection::create(&rt);
        BspLocalNode::bindPort(c, kHost & 0xFF);
        BspConnection::startConnect(c, kUnit);
        drain();
        std::vector<uint8_t> open = packet(kBspOpen, 0x7FFFFFFF, 0, seq, true);
        submit(open);
    }
    // The last drain runs what abort and destroy have queued while the runtime still exists.
    ~Core() {
        BspConnection::abort(c);
        BspConnection::destroy(c);
        drain();
        BspRuntime::destroy(&rt);
    }
    void drain() { BspScheduler::drain(&rt.scheduler); }
    // The bytes are lent, not copied here, and b lives on this stack, so the drain has to come
    // before the return.
    void submit(std::vector<uint8_t>& bytes) {
        BspReceivedBuffer b;
        b.data = bytes.data();
        b.length = uint32_t(bytes.size());
        BspRouteTable::submitReceived(&unit.link, &b);
        drain();
    }
};

void BM_PacketsToHost(benchmark::State& state) {
    Core core;
    constexpr int kPackets = 64;
    constexpr size_t kPayload = 32;
    std::vector<uint8_t> batch;
    std::vector<size_t> seqAt;
    for (int i = 0; i < kPackets; ++i) {
        std::vector<uint8_t> p = packet(kBspData, 0x7FFFFFFF, kPayload, 0);
        // Remembers where each packet's sequence byte lies, 9 bytes into the packet, so the batch
        // is built once and only these bytes change per iteration.
        seqAt.push_back(batch.size() + 9);
        batch.insert(batch.end(), p.begin(), p.end());
    }
    // Room for a whole batch, 64 * 32 = 2048 bytes, so one read can take all that an iteration
    // delivers.
    uint8_t sink[kPackets * kPayload];
    uint64_t allocations = 0;
    for (auto _ : state) {
        for (size_t at : seqAt) {
            // Numbers go on from the open packet's 1, so the first data packet gets 2; after 255
            // the byte wraps to 0.
            batch[at] = ++core.seq;
        }
        const uint64_t before = g_allocations.load();
        core.submit(batch);
        benchmark::DoNotOptimize(BspConnection::read(core.c, sink, sizeof sink));
        allocations += g_allocations.load() - before;
    }
    if (core.c->currentState() != kBspOpened) {
        state.SkipWithError("connection failed");
    }
    state.SetItemsProcessed(state.iterations() * kPackets);
    state.counters["allocs_per_packet"] = double(allocations) / double(state.iterations() * kPackets);
}
BENCHMARK(BM_PacketsToHost);

void BM_PacketsToUnit(benchmark::State& state) {
    Core core;
    constexpr int kPackets = 64;
    uint8_t data[32] = {};
    uint64_t allocations = 0;
    for (auto _ : state) {
        const uint64_t before = g_allocations.load();
        for (int i = 0; i < kPackets; ++i) {
            BspConnection::write(core.c, data, sizeof data);
            // Flushing and draining after each 32-byte write keeps it from being gathered with the
            // next one, so an item is one write carried all the way to SinkLink.
            BspConnection::flush(core.c, false);
            core.drain();
        }
        allocations += g_allocations.load() - before;
    }
    if (core.c->currentState() != kBspOpened) {
        state.SkipWithError("connection failed");
    }
    state.SetItemsProcessed(state.iterations() * kPackets);
    state.counters["allocs_per_packet"] = double(allocations) / double(state.iterations() * kPackets);
}
BENCHMARK(BM_PacketsToUnit);

// A unit port that takes in whatever comes and grants credit for it either
// at once or at its next 10 ms tick.
class SinkPeer {
public:
    SinkPeer(BspRuntime* rt, BspTestLink& link, bool atOnce) : link_(link), atOnce_(atOnce) {
        link_.setPeer([this](const std::vector<uint8_t>& r) { onRecord(r); });
        if (!atOnce_) {
            BspTimer::init(&tick_, &rt->timers, onTick, this);
            BspTimer::start(&tick_, kBspHousekeepingMs);
        }
    }
    // The tick holds a pointer to this object and sends through link_, so it is stopped before the
    // peer is detached.
    ~SinkPeer() {
        if (!atOnce_) {
            BspTimer::stop(&tick_);
        }
        link_.setPeer(nullptr);
    }

private:
    void onRecord(const std::vector<uint8_t>& r) {
        const uint32_t w0 = bspLoad32(&r[0]);
        // Records of type 2 have 20 header bytes, others 16. The flags lie 5 bytes before the end
        // of the header, at index 15 or 11.
        const size_t headers = (w0 >> 28) == 2 ? 20 : 16;
        const uint8_t flags = r[headers - 5];
        std::vector<uint8_t> out;
        {
            std::lock_guard<std::mutex> hold(mutex_);
            // The length field leaves out the first 8 bytes. A field of 40 with a 16-byte header
            // gives 40 + 8 - 16 = 32 payload bytes.
            consumed_ += uint32_t((w0 & 0xFFFF) + 8 - headers);
            if (flags & kBspOpen) {
                // Credit is a running total, not an increment: after 10000 bytes taken in, the
                // host may send up to byte 14096.
                out = BspRawPeer::build(kBspOpen, consumed_ + 4096, {}, 512, kUnit & 0x3FF, kHost, ++seq_);
            } else if (atOnce_ && (flags & kBspData)) {
                out = BspRawPeer::build(kBspCredit, consumed_ + 4096, {}, 0, kUnit & 0x3FF, kHost, ++seq_);
            }
        }
        // Sent after the lock is released, so the mutex is not held while the link runs.
        if (!out.empty()) {
            link_.sendToHost(std::move(out));
        }
    }
    static void onTick(BspTimer* t) {
        auto* self = static_cast<SinkPeer*>(t->context);
        std::vector<uint8_t> out;
        {
            std::lock_guard<std::mutex> hold(self->mutex_);
            // seq_ stays 0 until the open has been answered, so no credit goes out before that.
            // Later, a tick with nothing new consumed sends nothing.
            if (self->seq_ == 0 || self->consumed_ == self->granted_) {
                return;
            }
            self->granted_ = self->consumed_;
            out = BspRawPeer::build(kBspCredit, self->consumed_ + 4096, {}, 0, kUnit & 0x3FF, kHost, ++self->seq_);
        }
        self->link_.sendToHost(std::move(out));
    }

    BspTestLink& link_;
    bool atOnce_;
    BspTimer tick_;
    std::mutex mutex_;
    uint32_t consumed_ = 0;
    // The value of consumed_ at the last tick's grant, without the 4096 added; used only when
    // granting by tick.
    uint32_t granted_ = 0;
    uint8_t seq_ = 0;
};

// The real router thread and 1 ms timer on the real clock.
void BM_StreamThroughput(benchmark::State& state) {
    const bool atOnce = state.range(0) != 0;
    BspRouter* router = BspRouter::acquire();
    {
        // The inner block ends the link and the peer before the router is released. The peer is
        // declared second, so it goes first and can still detach itself from the link.
        BspTestLink link(&router->runtime, 2, 512);
        SinkPeer peer(&router->runtime, link, atOnce);
        BspConnection* c = BspConnection::create(&router->runtime);
        BspLocalNode::bindPort(c, kHost & 0xFF);
        // After SkipWithError the loop below runs no iteration, and control still reaches the
        // abort, destroy and release.
        if (BspConnection::connect(c, kUnit) != 0) {
            state.SkipWithError("connect failed");
        }
        // At one 4 KB window per 10 ms tick, 32 KB takes 8 windows, about 80 ms; the larger chunk
        // would take 64.
        const size_t chunk = atOnce ? 256 * 1024 : 32 * 1024;
        std::vector<uint8_t> data(chunk, 0x33);
        for (auto _ : state) {
            if (BspConnection::write(c, data.data(), int32_t(chunk)) != int32_t(chunk) ||
                BspConnection::flush(c, true) != 0) {
                state.SkipWithError("write failed");
                break;
            }
        }
        state.SetBytesProcessed(int64_t(state.iterations() * chunk));
        // One credit window per round trip; a round trip is at least one
        // 10 ms tick when the peer grants at its tick.
        state.counters["bound_bytes_per_second"] = atOnce ? 0.0 : 4096.0 / 0.010;
        BspConnection::abort(c);
        BspConnection::destroy(c);
    }
    BspRouter::release();
}
BENCHMARK(BM_StreamThroughput)->Arg(1)->Arg(0)->ArgName("credit_at_once")->Unit(benchmark::kMillisecond)->UseRealTime();

// Host to unit through the router thread and the test link (which copies
// each packet for its peer); per packet that reached the peer.
void BM_RouterThreadToTestLink(benchmark::State& state) {
    BspRouter* router = BspRouter::acquire();
    {
        BspTestLink link(&router->runtime, 2, 512);
        std::atomic<uint64_t> packets{0}, bytes{0};
        link.setPeer([&](const std::vector<uint8_t>& r) {
            const uint32_t w0 = bspLoad32(&r[0]);
            // A type 2 record is taken as the connect request: it is answered with an open and a
            // huge credit, and not counted.
            if ((w0 >> 28) == 2) {
                link.sendToHost(BspRawPeer::build(kBspOpen, 0x7FFFFFFF, {}, 512, kUnit & 0x3FF, kHost, 1));
                return;
            }
            // The length field already leaves out 8 of the 16 header bytes, so 40 - 8 = 32 payload
            // bytes.
            bytes += (w0 & 0xFFFF) - 8;
            ++packets;
        });
        BspConnection* c = BspConnection::create(&router->runtime);
        BspLocalNode::bindPort(c, kHost & 0xFF);
        if (BspConnection::connect(c, kUnit) != 0) {
            state.SkipWithError("connect failed");
        }
        uint8_t data[32] = {};
        uint64_t written = 0;
        for (auto _ : state) {
            for (int i = 0; i < 64; ++i) {
                BspConnection::write(c, data, sizeof data);
                BspConnection::flush(c, false);
            }
            written += 64 * sizeof data;
        }
        // Waits outside the timed loop until the peer has everything, so packets is final when
        // read. Counting bytes holds even if several writes share a packet.
        while (bytes.load() < written) {
            platform::clock::sleepMs(1);
        }
        state.SetItemsProcessed(int64_t(packets.load()));
        BspConnection::abort(c);
        BspConnection::destroy(c);
        // The callback refers to packets and bytes, which are destroyed before link, so it is
        // removed first.
        link.setPeer(nullptr);
    }
    BspRouter::release();
}
BENCHMARK(BM_RouterThreadToTestLink)->UseRealTime();

// Sums the kernel's voluntary switch counts over the threads the process has now; the caller
// compares two such sums.
uint64_t voluntarySwitches() {
    uint64_t total = 0;
    DIR* dir = opendir("/proc/self/task");
    if (!dir) {
        return 0;
    }
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') {
            continue;
        }
        std::ifstream status(std::string("/proc/self/task/") + e->d_name + "/status");
        std::string line;
        while (std::getline(status, line)) {
            // Matching only at column 0 keeps out the nonvoluntary_ctxt_switches line. The prefix
            // is 24 characters long, and strtoull skips the blank after it.
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
                total += std::strtoull(line.c_str() + 24, nullptr, 10);
            }
        }
    }
    closedir(dir);
    return total;
}

// Wake-ups of the router's threads while no connection exists.
void BM_IdleWakeups(benchmark::State& state) {
    BspRouter* router = BspRouter::acquire();
    // Lets the start of the router's threads settle, so that it is not counted as idle wake-ups.
    platform::clock::sleepMs(50);
    uint64_t wakeups = 0;
    for (auto _ : state) {
        const uint64_t before = voluntarySwitches();
        platform::clock::sleepMs(1000);
        wakeups += voluntarySwitches() - before - 1;  // the sleep's own
    }
    // Each iteration sleeps 1000 ms, so the mean per iteration is also the rate per second.
    state.counters["wakeups_per_second"] = double(wakeups) / double(state.iterations());
    (void)router;
    BspRouter::release();
}
BENCHMARK(BM_IdleWakeups)->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace
