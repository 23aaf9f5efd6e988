// A firmware update of a 1 MB archive over one BSP connection to the
// simulated unit's update service (port mode 1, zero-latency link, the real
// router thread and clock), beside a plain 1 MB stream through the same
// connection and credit window, and the bound that window sets: 4 KB per
// round trip.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

#include "BspTestLink.h"
#include "devicelib/bsp/BspRouter.h"
#include "devicelib/ports/JxMsgPort.h"
#include "devicelib/updater/ImageArchive.h"
#include "devicelib/updater/UpdateEngines.h"
#include "devicelib/updater/UpdateHandshake.h"
#include "simunit/PortModeService.h"
#include "simunit/SimUnit.h"
#include "simunit/UpdateService.h"

using namespace devicelib::bsp;
using devicelib::bsp::testing::BspTestLink;
using devicelib::ports::JxCorvaneMsgPort;

namespace {

constexpr uint32_t kDeviceId = 0x210007;
constexpr uint32_t kArchiveBytes = 1u << 20;
constexpr int kRow = 2;

void be32(std::vector<uint8_t>& b, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
}
void chunk(std::vector<uint8_t>& out, const char* id, const std::vector<uint8_t>& data) {
    out.insert(out.end(), id, id + 4);
    be32(out, uint32_t(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    if (data.size() & 1) out.push_back(0);
}

// An image file whose first payload range is an archive of one 1 MB image.
std::vector<uint8_t> imageFile() {
    JxUUE::ImageArchive archive;
    archive.nodes.push_back(std::make_unique<JxUUE::ImageArchive::Node>());
    auto image = std::make_unique<JxUUE::ImageArchive::Image>();
    image->version = 2;
    image->type = JxUUE::kImageType_MainCode;
    image->wordSize = 4;
    image->wordCount = kArchiveBytes / 4;
    image->words.resize(kArchiveBytes);
    for (size_t i = 0; i < image->words.size(); ++i) image->words[i] = uint8_t(i * 31 + (i >> 12));
    archive.nodes[0]->images.push_back(std::move(image));
    OutStreamGlue out;
    archive.write(out);
    std::vector<uint8_t> payload = out.bytes();
    const uint32_t archiveSize = uint32_t(payload.size());
    payload.resize(payload.size() + 4, 0);

    std::vector<uint8_t> head;
    be32(head, 0);
    be32(head, 0);
    be32(head, kDeviceId);
    be32(head, 0);                       // stored, not compressed
    be32(head, uint32_t(payload.size()));
    head.resize(52, 0);
    std::vector<uint8_t> body{'J', 'x', 'F', 'F'};
    chunk(body, "HEAD", head);
    for (auto [offset, length] : {std::pair<uint32_t, uint32_t>{0, archiveSize}, {archiveSize, 4}}) {
        std::vector<uint8_t> d;
        for (uint32_t v : {0u, 0u, offset, length}) be32(d, v);
        chunk(body, "dinf", d);
    }
    chunk(body, "data", payload);
    std::vector<uint8_t> file;
    chunk(file, "FORM", body);
    return file;
}

// Takes whatever arrives, so its reads grant credit at once.
class Drain : public simunit::BspPortHandler {
public:
    void received(simunit::BspPeer& peer) override { peer.read(peer.available()); }
};

// The router, a zero-latency link and the simulated unit on its far end.
struct Bench {
    BspRouter* router = BspRouter::acquire();
    BspTestLink link{&router->runtime, kRow, 512};
    simunit::SimUnit unit;

    Bench() {
        link.setPeer([this](const std::vector<uint8_t>& record) { unit.receive(record); });
        unit.setSink([this](std::span<const uint8_t> packet) {
            std::vector<uint8_t> record(packet.begin(), packet.end());
            record.resize((record.size() + 3) & ~size_t(3), 0);
            link.sendToHost(std::move(record));
        });
        unit.startClockThread();
    }
    ~Bench() {
        unit.stopClockThread();
        unit.setSink(nullptr);
        link.setPeer(nullptr);
    }
    uint16_t remote(size_t index) { return link.hostAddressOf(unit.port(index).address() & 0xFF); }
};

void BM_BspUpdate1MB(benchmark::State& state) {
    const std::vector<uint8_t> file = imageFile();
    {
        Bench bench;
        simunit::PortModeService modes(bench.unit.port(1));
        for (auto _ : state) {
            simunit::UpdateService service;
            simunit::UnitImage image;
            image.wordSize = 4;
            service.addImage(image);
            service.setNegotiation(1, 8192);   // 32 KB chunks, as large as the host sends
            simunit::UpdatePort update(modes, service);
            JxCorvaneMsgPort port(1, 0, bench.remote(1), 4000, 1000);
            if (port.open() != 0 || JxUUE::updateHandshake(&port) != 0) {
                state.SkipWithError("port or handshake failed");
                break;
            }
            JxBspUpdateEngine engine(kDeviceId, ~0u);
            engine.setExpectedRecords(2);
            const auto t0 = std::chrono::steady_clock::now();
            engine.start(static_cast<BspConnection*>(port.getTransport()), nullptr, nullptr, file.data(),
                         uint32_t(file.size()));
            const int32_t rc = engine.joinThread();
            const auto t1 = std::chrono::steady_clock::now();
            state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
            if (rc != 0 || service.image(0).words.size() != kArchiveBytes || service.sumMismatches() != 0) {
                state.SkipWithError("update failed");
                break;
            }
        }
    }
    BspRouter::release();
    state.SetBytesProcessed(int64_t(state.iterations()) * kArchiveBytes);
}
BENCHMARK(BM_BspUpdate1MB)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The same megabyte as one plain stream into a unit port that reads at once:
// only the 4 KB credit window and the packet size set its pace.
void BM_CreditWindowStream1MB(benchmark::State& state) {
    const std::vector<uint8_t> data(kArchiveBytes, 0x5A);
    {
        Bench bench;
        Drain drain;
        bench.unit.port(1).setHandler(&drain);
        for (auto _ : state) {
            state.PauseTiming();
            BspConnection* c = BspConnection::create(&bench.router->runtime);
            BspLocalNode::bindPort(c, 0);
            if (BspConnection::connect(c, bench.remote(1)) != 0) {
                state.SkipWithError("connect failed");
                break;
            }
            state.ResumeTiming();
            if (BspConnection::write(c, data.data(), int32_t(data.size())) != int32_t(data.size()) ||
                BspConnection::flush(c, true) != 0) {
                state.SkipWithError("write failed");
                break;
            }
            state.PauseTiming();
            BspConnection::close(c);
            BspConnection::destroy(c);
            state.ResumeTiming();
        }
        bench.unit.port(1).setHandler(nullptr);
    }
    BspRouter::release();
    state.SetBytesProcessed(int64_t(state.iterations()) * kArchiveBytes);
}
BENCHMARK(BM_CreditWindowStream1MB)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// Sends back what arrives.
class Echo : public simunit::BspPortHandler {
public:
    void received(simunit::BspPeer& peer) override { peer.write(peer.read(peer.available())); }
};

// One byte there and back: the round trip that paces a credit window, so
// 4096 bytes per round trip is the window's bound on any stream.
void BM_RoundTrip(benchmark::State& state) {
    {
        Bench bench;
        Echo echo;
        bench.unit.port(1).setHandler(&echo);
        BspConnection* c = BspConnection::create(&bench.router->runtime);
        BspLocalNode::bindPort(c, 0);
        if (BspConnection::connect(c, bench.remote(1)) != 0) {
            state.SkipWithError("connect failed");
        }
        uint8_t byte = 0x42;
        for (auto _ : state) {
            if (BspConnection::write(c, &byte, 1) != 1 || BspConnection::flush(c, false) != 0 ||
                BspConnection::read(c, &byte, 1) != 1) {
                state.SkipWithError("round trip failed");
                break;
            }
        }
        BspConnection::close(c);
        BspConnection::destroy(c);
        bench.unit.port(1).setHandler(nullptr);
    }
    BspRouter::release();
    state.counters["window_bound_bytes_per_second"] =
        benchmark::Counter(4096.0 * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RoundTrip)->UseRealTime()->MinTime(2.0);

}  // namespace
