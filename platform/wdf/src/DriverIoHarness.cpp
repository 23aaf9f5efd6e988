#include "platform/wdf/DriverIoHarness.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "platform/clock/Clock.h"
#include "platform/kernel/KernelSim.h"

namespace clk = platform::clock;
namespace dio = platform::deviceio;

namespace platform::wdf {

struct DriverIoHarness::State {
    HarnessOptions options;
    std::unique_ptr<clk::ScopedDiscrete> discrete;
    std::unique_ptr<clk::SimulationThread> self;
    std::unique_ptr<DriverHost> host;  // made once the clock is discrete: its workers wait on it
    WDFDEVICE device = nullptr;
    std::string path;
    std::vector<HANDLE> handles;
    bool ready = false;

    HANDLE open(size_t i) {
        const std::string name = path + options.fileNames[i];
        return dio::CreateFileA(name.c_str(), dio::GENERIC_READ | dio::GENERIC_WRITE,
                                dio::FILE_SHARE_READ | dio::FILE_SHARE_WRITE, nullptr, dio::OPEN_EXISTING, 0, nullptr);
    }
};

DriverIoHarness::DriverIoHarness(HarnessOptions options) : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.options = std::move(options);
    if (s.options.fileNames.empty()) {
        s.options.fileNames.push_back("");
    }
    s.discrete = std::make_unique<clk::ScopedDiscrete>();
    s.self = std::make_unique<clk::SimulationThread>();
    s.host = std::make_unique<DriverHost>();
    for (const auto& [name, value] : s.options.parameters) {
        s.host->setParameter(name, value);
    }
    if (!NT_SUCCESS(s.host->load(s.options.library)) ||
        !NT_SUCCESS(s.host->addDevice(s.options.device, &s.device)) || !NT_SUCCESS(s.host->start(s.device))) {
        return;
    }
    const auto paths = s.host->interfacePaths(s.device);
    if (paths.empty()) {
        return;
    }
    s.path = paths[0];
    for (size_t i = 0; i < s.options.fileNames.size(); ++i) {
        s.handles.push_back(s.open(i));
    }
    s.ready = true;
}

DriverIoHarness::~DriverIoHarness() {
    State& s = *state_;
    for (HANDLE h : s.handles) {
        if (h != dio::INVALID_HANDLE_VALUE) {
            dio::CloseHandle(h);
        }
    }
    s.host.reset();
    s.self.reset();
    s.discrete.reset();
}

bool DriverIoHarness::ready() const {
    return state_->ready;
}

std::vector<std::string> DriverIoHarness::run(const uint8_t* data, size_t size) {
    State& s = *state_;
    if (!s.ready) {
        return {"driver not started"};
    }
    kernel::takeViolations();
    size_t sent = 0;
    // Senders report their end through the clock, so waiting for them lets
    // virtual time run.
    struct Done {
        std::mutex mutex;
        std::condition_variable cv;
        size_t count = 0;
    } done;
    size_t pos = 0;
    auto u16 = [&](size_t at) { return static_cast<uint32_t>(data[at] | data[at + 1] << 8); };
    while (size - pos >= 10) {
        const uint8_t op = data[pos] & 3;
        const size_t which = data[pos + 1] % s.handles.size();
        uint32_t code;
        memcpy(&code, data + pos + 2, 4);
        const uint32_t inLen = std::min(u16(pos + 6), s.options.maxLength);
        const uint32_t outLen = std::min(u16(pos + 8), s.options.maxLength);
        pos += 10;
        const size_t take = std::min<size_t>(inLen, size - pos);
        std::vector<uint8_t> in(data + pos, data + pos + take);
        in.resize(inLen, 0);
        pos += take;
        if (op == 2) {
            if (s.handles[which] != dio::INVALID_HANDLE_VALUE) {
                dio::CloseHandle(s.handles[which]);
            }
            s.handles[which] = s.open(which);
            continue;
        }
        if (op == 3) {
            clk::sleepMs(code % 6000);
            continue;
        }
        const bool internal = op == 1 && !s.options.internalCodes.empty();
        if (internal && !(code & 0x80000000u)) {
            code = s.options.internalCodes[code % s.options.internalCodes.size()];
        } else if (!(code & 0x80000000u)) {
            code = CTL_CODE(0x8000, 0x800 + code % 64, METHOD_BUFFERED, FILE_ANY_ACCESS);
        }
        if (std::find(s.options.skipCodes.begin(), s.options.skipCodes.end(), code) != s.options.skipCodes.end()) {
            continue;
        }
        HANDLE h = s.handles[which];
        clk::expectSimulationThread();
        ++sent;
        kernel::runOnReusedThread([h, code, outLen, internal, &s, in = std::move(in), &done]() mutable {
            clk::SimulationThread sim(true);
            std::vector<uint8_t> out(outLen, 0xA5);
            if (internal) {
                uint32_t returned = 0;
                s.host->sendInternal(s.device, code, in.empty() ? nullptr : in.data(), static_cast<uint32_t>(in.size()),
                                     out.empty() ? nullptr : out.data(), outLen, &returned);
            } else {
                dio::DWORD returned = 0;
                dio::DeviceIoControl(h, code, in.empty() ? nullptr : in.data(), static_cast<dio::DWORD>(in.size()),
                                     out.empty() ? nullptr : out.data(), outLen, &returned, nullptr);
            }
            std::lock_guard<std::mutex> hold(done.mutex);
            ++done.count;
            clk::notifyAll(done.cv);
        });
        clk::sleepMs(1);  // the request is answered or parked before the next one
    }
    for (auto& [code, bytes] : s.options.finalInternal) {
        std::vector<uint8_t> buffer = bytes;
        uint32_t returned = 0;
        s.host->sendInternal(s.device, code, buffer.data(), static_cast<uint32_t>(buffer.size()), buffer.data(),
                             static_cast<uint32_t>(buffer.size()), &returned);
    }
    for (size_t i = 0; i < s.handles.size(); ++i) {
        if (s.handles[i] != dio::INVALID_HANDLE_VALUE) {
            dio::CloseHandle(s.handles[i]);
        }
    }
    {
        std::unique_lock<std::mutex> lock(done.mutex);
        clk::waitUntil(done.cv, lock, clk::kNever, [&] { return done.count == sent; });
    }
    for (size_t i = 0; i < s.handles.size(); ++i) {
        s.handles[i] = s.open(i);
    }
    return kernel::takeViolations();
}

}  // namespace platform::wdf
