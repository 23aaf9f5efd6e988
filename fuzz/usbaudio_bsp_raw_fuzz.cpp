// IM_JX_BSP_RAW requests of any buffer size and any claimed header size, in
// bursts from two openers at once and from the callback handle, through the
// device I/O layer to the shipped driver's stereo message-device family on
// its simulated unit, while its control thread returns the buffers. A
// request that does not hold the payload its header claims, or claims none
// or more than the limit, must be refused; a sound one may only find the
// queue full, and never once the control thread had a moment to drain it.
// Any kernel violation is a crash.
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "DriverFuzz.h"
#include "KernelFuzz.h"
#include "driverprotocol/Protocol.h"
#include "platform/clock/Clock.h"
#include "platform/deviceio/DeviceIo.h"
#include "platform/kernel/KernelSim.h"
#include "platform/usbtarget/UsbTargetTesting.h"
#include "platform/wdf/WdfHost.h"
#include "simunit/FamilyUnit.h"

namespace {

namespace clk = platform::clock;
namespace dio = platform::deviceio;

constexpr uint32_t kHeader = 12;
constexpr uint32_t kLimit = 512;
// What one input may do: requests enough to fill the queue from both
// openers, and a few reopens.
constexpr uint32_t kMaxRequests = 48;
constexpr uint32_t kMaxReopens = 4;

[[noreturn]] void fail(const char* what, uint32_t length, uint32_t claimed, dio::DWORD error) {
    fprintf(stderr, "%s: request %u bytes, header size %u, error %u\n", what, length, claimed, error);
    abort();
}

struct Rig {
    clk::ScopedDiscrete discrete;
    clk::SimulationThread self;
    platform::usbsim::Bus bus;
    simunit::FamilyUnit unit{simunit::FamilyLayout::StereoMessage, platform::usbsim::Speed::High, 0x5063, 0.0, 0};
    std::unique_ptr<platform::usbtarget::DeviceIoSource> source;
    std::unique_ptr<platform::wdf::DriverHost> host;
    WDFDEVICE device = nullptr;
    std::string path;
    HANDLE openers[2] = {dio::INVALID_HANDLE_VALUE, dio::INVALID_HANDLE_VALUE};
    HANDLE callback = dio::INVALID_HANDLE_VALUE;

    Rig() {
        unit.plug(bus);
        source = std::make_unique<platform::usbtarget::DeviceIoSource>(bus);
        host = std::make_unique<platform::wdf::DriverHost>(2);
        const dio::DeviceNode node = driver_fuzz::nodeOf("USB\\VID_0E41&PID_5063");
        if (!NT_SUCCESS(host->load(KASMO_USBAUDIO_DRIVER)) || !NT_SUCCESS(host->addDevice({node}, &device)) ||
            !NT_SUCCESS(host->start(device))) {
            fprintf(stderr, "the driver did not start\n");
            abort();
        }
        path = host->interfacePaths(device).at(0);
        for (HANDLE& h : openers) {
            h = open("");
        }
        callback = open("\\VuvizuviviCallbackDevice");
    }
    HANDLE open(const std::string& suffix) const {
        HANDLE h = dio::CreateFileA((path + suffix).c_str(), dio::GENERIC_READ | dio::GENERIC_WRITE,
                                    dio::FILE_SHARE_READ | dio::FILE_SHARE_WRITE, nullptr, dio::OPEN_EXISTING, 0,
                                    nullptr);
        if (h == dio::INVALID_HANDLE_VALUE) {
            fprintf(stderr, "cannot open %s%s\n", path.c_str(), suffix.c_str());
            abort();
        }
        return h;
    }
};

Rig& rig() {
    static auto* r = new Rig;
    return *r;
}

// A request of `length` bytes whose header claims `claimed`, its payload
// taken from the input where it lasts.
std::vector<uint8_t> request(uint32_t length, uint32_t claimed, const uint8_t* payload, size_t available) {
    std::vector<uint8_t> m(length, 0);
    const uint32_t words[3] = {claimed, vuvizuvivi::IM_JX_BSP_RAW, 0};
    if (length > 0) {
        std::memcpy(m.data(), words, std::min<size_t>(length, sizeof words));
    }
    if (length > kHeader && available > 0) {
        std::memcpy(m.data() + kHeader, payload, std::min<size_t>(length - kHeader, available));
    }
    return m;
}

bool sound(uint32_t length, uint32_t claimed) {
    return length >= kHeader && claimed > kHeader && claimed - kHeader <= kLimit && length >= claimed;
}

// Sends one request and checks its answer against what its sizes allow.
void sendOne(HANDLE h, std::vector<uint8_t> m, uint32_t claimed, bool mayBeFull, bool fromOpener) {
    std::vector<uint8_t> out(16);
    dio::DWORD returned = 0;
    dio::SetLastError(0);
    const bool ok = dio::DeviceIoControl(h, vuvizuvivi::JX_IOCTL_MESSAGE, m.empty() ? nullptr : m.data(),
                                         static_cast<dio::DWORD>(m.size()), out.data(),
                                         static_cast<dio::DWORD>(out.size()), &returned, nullptr);
    const dio::DWORD error = ok ? 0 : dio::GetLastError();
    const auto length = static_cast<uint32_t>(m.size());
    if (!fromOpener || !sound(length, claimed)) {
        if (ok) {
            fail("refusable request taken", length, claimed, error);
        }
        return;
    }
    if (ok ? returned != 0 : !(mayBeFull && error == dio::ERROR_NOT_ENOUGH_MEMORY)) {
        fail("sound request refused", length, claimed, error);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    driver_fuzz::defaultFlags(argc, argv, 256);
    return 0;
}

// Records: {u8 op, ...}. op % 4: 0 one request {u8 flags, u16 length,
// u32 claimed, payload}; 1 a burst from both openers at once {u8 count,
// u16 payload}; 2 a pause of a few virtual milliseconds, then a sound
// request that must be taken; 3 the first opener closed and opened again.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Rig& r = rig();
    platform::kernel::takeViolations();
    size_t pos = 0;
    uint32_t requests = 0;
    uint32_t reopens = 0;
    while (pos < size && requests < kMaxRequests) {
        const uint8_t op = data[pos++];
        switch (op % 4) {
        case 0: {
            if (size - pos < 7) {
                pos = size;
                break;
            }
            const uint8_t flags = data[pos];
            uint16_t length;
            uint32_t claimed;
            std::memcpy(&length, data + pos + 1, 2);
            std::memcpy(&claimed, data + pos + 3, 4);
            pos += 7;
            length %= kHeader + kLimit + 64;
            if (flags & 4) {
                claimed = length + static_cast<int8_t>(flags & 0xF8) / 8;  // near the buffer's size
            }
            const size_t available = size - pos;
            const std::vector<uint8_t> m = request(length, claimed, data + pos, available);
            pos += std::min<size_t>(length > kHeader ? length - kHeader : 0, available);
            const bool viaCallback = (flags & 3) == 3;
            ++requests;
            sendOne(viaCallback ? r.callback : r.openers[flags & 1], m, claimed, true, !viaCallback);
            break;
        }
        case 1: {
            if (size - pos < 3) {
                pos = size;
                break;
            }
            const uint32_t count = std::min<uint32_t>(data[pos] % 48, (kMaxRequests - requests) / 2);
            requests += 2 * count + 1;
            uint16_t payload;
            std::memcpy(&payload, data + pos + 1, 2);
            pos += 3;
            payload = static_cast<uint16_t>(1 + payload % kLimit);
            const std::vector<uint8_t> m = request(kHeader + payload, kHeader + payload, data + pos, size - pos);
            std::mutex mutex;
            std::condition_variable cv;
            int running = 2;
            for (HANDLE h : r.openers) {
                clk::expectSimulationThread();
                platform::kernel::runOnReusedThread([&, h] {
                    clk::SimulationThread sim(true);
                    for (uint32_t i = 0; i < count; ++i) {
                        sendOne(h, m, kHeader + payload, true, true);
                    }
                    std::lock_guard<std::mutex> hold(mutex);
                    --running;
                    clk::notifyAll(cv);
                });
            }
            {
                std::unique_lock<std::mutex> lock(mutex);
                clk::waitUntil(cv, lock, clk::kNever, [&] { return running == 0; });
            }
            break;
        }
        case 2: {
            ++requests;
            clk::sleepMs(1 + op / 4 % 8);
            sendOne(r.openers[0], request(kHeader + 4, kHeader + 4, nullptr, 0), kHeader + 4, false, true);
            break;
        }
        case 3:
            if (++reopens > kMaxReopens) {
                break;
            }
            dio::CloseHandle(r.openers[0]);
            r.openers[0] = r.open("");
            break;
        }
    }
    // Whatever was queued is handed back before the next input.
    clk::sleepMs(1);
    kernel_fuzz::abortOnKernelViolations();
    return 0;
}
