// A Vuvizuvivi that answers every message of the ASIO driver with replies
// of any size, id and words, and records of any length on its callback:
// the driver's queries, buffer creation and timer tick run over them. Every
// host buffer it hands out lies inside the region.

#include <cstdlib>
#include <cstring>

#include "FakeVuvizuvivi.h"
#include "platform/registry/Registry.h"

namespace {

using namespace asio_test;
namespace pa = platform::asio;
using vuvizuvivi::readU32;
using vuvizuvivi::writeU32;

struct Cursor {
    const uint8_t* p;
    size_t n;
    uint8_t byte() { return n ? (--n, *p++) : 0; }
    uint32_t word() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= uint32_t{byte()} << (8 * i);
        return v;
    }
};

void noSwitch(pa::AsioLong, pa::AsioBool) {}
pa::AsioLong anyMessage(pa::AsioLong, pa::AsioLong, void*, double*) { return 1; }
pa::AsioCallbacks host{&noSwitch, nullptr, &anyMessage, nullptr};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FakeVuvizuvivi* fake = [] {
        platform::registry::useInMemory();
        return new FakeVuvizuvivi;
    }();
    Cursor in{data, size};
    // Every message: fail, or a reply of a chosen length, id and words. The
    // region's address is the kernel's to give and is not invented here.
    for (uint32_t id = 576; id <= 598; ++id) {
        fake->handlers[id] = [&in](const uint8_t* request) {
            const uint8_t how = in.byte();
            if (how == 0) return std::vector<uint8_t>{};
            std::vector<uint8_t> r(in.byte() % 48);
            const uint32_t reqId = readU32(request + 4);
            for (size_t i = 0; i + 4 <= r.size(); i += 4) writeU32(r.data() + i, in.word());
            if (r.size() >= 8 && (how & 1)) writeU32(r.data() + 4, reqId);
            if (r.size() >= 4 && (how & 2)) writeU32(r.data(), static_cast<uint32_t>(r.size()));
            if (reqId == vuvizuvivi::IM_ASIO_GET_SHARED_BUFFER && r.size() >= 24) {
                const uint64_t at = (how & 4) ? 0 : reinterpret_cast<uintptr_t>(FakeVuvizuvivi::current->region.data());
                std::memcpy(r.data() + 16, &at, 8);
            }
            return r;
        };
    }
    DriverRef d;
    if (d->init(nullptr) != 1) return 0;
    pa::AsioSampleRate rate;
    d->getSampleRate(&rate);
    pa::AsioLong a, b, c, g;
    d->getBufferSize(&a, &b, &c, &g);
    d->getLatencies(&a, &b);
    pa::AsioChannelInfo info{static_cast<pa::AsioLong>(in.word()), in.byte() & 1, 0, 0, 0, {}};
    d->getChannelInfo(&info);
    d->setSampleRate(in.byte() & 1 ? 44100 : 48000);

    pa::AsioBufferInfo infos[12];
    const int count = in.byte() % 13;
    for (int i = 0; i < count; ++i) infos[i] = {in.byte() & 1, static_cast<pa::AsioLong>(in.byte() % 24 - 2), {}};
    const pa::AsioLong frames = static_cast<pa::AsioLong>(in.word() % 70000);
    if (d->createBuffers(infos, count, frames, &host) == pa::ASE_OK) {
        const uint8_t* lo = fake->region.data();
        const uint8_t* hi = lo + fake->region.size();
        const uint32_t half = readU32(lo + 28);
        for (int i = 0; i < count; ++i) {
            for (void* p : infos[i].buffers) {
                const auto* q = static_cast<const uint8_t*>(p);
                if (q < lo || q + half > hi) std::abort();
            }
        }
        // The unit's side of the region, as the bytes say, then ticks.
        for (int t = 0; t < 4; ++t) {
            writeU32(fake->region.data() + 88, in.word());
            writeU32(fake->region.data() + 108, in.word());
            asio::AsioZuRovuzuziviDrv::onTimerTick(0, d.d);
        }
        d->disposeBuffers();
    }
    // Callback records of any length, in a buffer of at least a header's size
    // as the back-end's receive buffer is.
    if (fake->callback) {
        std::vector<uint8_t> record(std::max<size_t>(in.n, 16));
        std::memcpy(record.data(), in.p, in.n);
        fake->callback(fake->callbackContext, record.data());
    }
    return 0;
}
