// Framed messages between an opener and the unit through the USB audio
// driver's message-port device: IM_JX_LSI out over the bulk OUT pipe, the
// unit's answer back over the bulk IN pipe as an IM_CALLBACK_JXLSI record.
// Reported as round trips per second.

#include <benchmark/benchmark.h>

#include <memory>
#include <utility>
#include <vector>

#include "UnitDriver.h"
#include "driverprotocol/Protocol.h"
#include "platform/deviceio/DeviceIo.h"
#include "platform/kernel/KernelSim.h"
#include "platform/usbtarget/UsbTargetTesting.h"
#include "platform/wdf/WdfHost.h"
#include "simunit/UnitUsbFace.h"

namespace dio = platform::deviceio;

// One iteration sends one message and waits for its answer before the next is sent, so the figure
// follows the latency of the whole path and not how much it could carry with several messages in
// flight.
static void BM_OpenerToUnitRoundTrip(benchmark::State& state) {
    platform::usbsim::Bus bus;
    simunit::UnitUsbFace unit(platform::usbsim::Speed::High);
    // The unit answers every message to its sender.
    unit.device()->setOutListener([&unit](uint8_t endpoint) {
        if (endpoint != simunit::UnitUsbFace::kBulkOut) {
            return;
        }
        // Takes transfers until none is left, so one call of the listener also answers messages
        // that have queued up.
        while (auto t = unit.device()->takeOut(simunit::UnitUsbFace::kBulkOut)) {
            std::vector<uint8_t> reply = *t;
            // Bytes 4-5 and 6-7 hold the sender's and the receiver's address. Swapping the pairs
            // sends the answer back to where it came from; a transfer too short to hold both gets
            // no answer.
            if (reply.size() >= 8) {
                std::swap(reply[4], reply[6]);
                std::swap(reply[5], reply[7]);
                // Rounds the length up to a multiple of four: 30 bytes become 32, and the 32 sent
                // here stay 32.
                reply.resize((reply.size() + 3) & ~size_t(3));
                unit.device()->feedIn(simunit::UnitUsbFace::kBulkIn, reply);
            }
        }
    });
    unit.plug(bus);
    auto source = std::make_unique<platform::usbtarget::DeviceIoSource>(bus);
    {
        platform::wdf::DriverHost host;
        WDFDEVICE device = nullptr;
        if (!startDriverOnUnit(state, host, KASMO_USBAUDIO_BSP_DRIVER, &device)) return;
        const std::string path = host.interfacePaths(device).at(0);
        HANDLE h = dio::CreateFileA(path.c_str(), 0, 0, nullptr, dio::OPEN_EXISTING, 0, nullptr);
        uint8_t id[4]{};
        dio::DWORD returned = 0;
        dio::DeviceIoControl(h, vuvizuvivi::JX_IOCTL_GET_APP_CONTEXT, nullptr, 0, id, 4, &returned, nullptr);
        const uint32_t app = vuvizuvivi::readU32(id);
        uint8_t callback[12 + 64];
        dio::DeviceIoControl(h, vuvizuvivi::JX_IOCTL_CALLBACK, id, 4, callback, sizeof callback, &returned,
                             nullptr);  // the first arms
        // IM_JX_LSI with one message of 24 bytes from the opener to the unit.
        uint8_t message[12 + 32]{};
        vuvizuvivi::writeU32(message, sizeof message);
        vuvizuvivi::writeU32(message + 4, 1154);
        // The length counts the bytes after the eight-byte frame header, so 8 + 24 fills the 32
        // bytes that follow the 12-byte message head.
        message[12] = 24;
        message[15] = 0x10;
        message[16] = 0x01;
        message[17] = static_cast<uint8_t>(app);
        message[19] = 0x0A;
        uint8_t reply[12];
        bool ok = true;
        for (auto _ : state) {
            ok &= dio::DeviceIoControl(h, vuvizuvivi::JX_IOCTL_MESSAGE, message, sizeof message, reply, sizeof reply,
                                       &returned, nullptr);
            // The && reads the record only after a successful call. It must be 44 bytes long, and
            // a failure stays in ok until the loop has ended.
            ok &= dio::DeviceIoControl(h, vuvizuvivi::JX_IOCTL_CALLBACK, id, 4, callback, sizeof callback,
                                       &returned, nullptr) &&
                  returned == 12 + 32 && vuvizuvivi::readU32(callback + 4) == 5;
        }
        if (!ok) {
            state.SkipWithError("a round trip failed");
        }
        state.counters["round_trips_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
        dio::CloseHandle(h);
        host.unload();
    }
    // The driver host is gone by now, as its scope has closed; only then do the source and the bus
    // under it stop.
    source.reset();
    bus.stopScheduler();
    platform::kernel::stopDispatchWorkers();
    platform::usbtarget::releaseAll();
}
BENCHMARK(BM_OpenerToUnitRoundTrip)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
