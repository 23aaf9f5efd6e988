#include "platform/wdf/DriverIoHarness.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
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
    uint64_t answers = 0;

    // Adds and starts the device, then opens every handle.
    bool startDevice() {
        if (!NT_SUCCESS(host->addDevice(options.device, &device)) || !NT_SUCCESS(host->start(device))) {
            return false;
        }
        const auto paths = host->interfacePaths(device);
        if (paths.empty()) {
            return false;
        }
        path = paths[0];
        handles.clear();
        for (size_t i = 0; i < options.fileNames.size(); ++i) {
            handles.push_back(open(i));
        }
        return true;
    }

    HANDLE open(size_t i) {
        const std::string name = path + options.fileNames[i];
        return dio::CreateFileA(name.c_str(), dio::GENERIC_READ | dio::GENERIC_WRITE,
                                dio::FILE_SHARE_READ | dio::FILE_SHARE_WRITE, nullptr, dio::OPEN_EXISTING, 0, nullptr);
    }
};

void appendRecord(std::vector<uint8_t>& input, uint8_t op, uint8_t handle, uint32_t code,
                  const std::vector<uint8_t>& in, uint16_t outLength) {
    const auto inLength = static_cast<uint16_t>(in.size());
    const uint8_t head[10] = {op,
                              handle,
                              static_cast<uint8_t>(code),
                              static_cast<uint8_t>(code >> 8),
                              static_cast<uint8_t>(code >> 16),
                              static_cast<uint8_t>(code >> 24),
                              static_cast<uint8_t>(inLength),
                              static_cast<uint8_t>(inLength >> 8),
                              static_cast<uint8_t>(outLength),
                              static_cast<uint8_t>(outLength >> 8)};
    input.insert(input.end(), head, head + sizeof head);
    input.insert(input.end(), in.begin(), in.end());
}

DriverIoHarness::DriverIoHarness(HarnessOptions options) : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.options = std::move(options);
    if (s.options.fileNames.empty()) {
        s.options.fileNames.push_back("");
    }
    s.discrete = std::make_unique<clk::ScopedDiscrete>();
    clk::setBackgroundStride(s.options.stepMs * 1000000u);
    s.self = std::make_unique<clk::SimulationThread>();
    s.host = std::make_unique<DriverHost>();
    for (const auto& [name, value] : s.options.parameters) {
        s.host->setParameter(name, value);
    }
    s.ready = NT_SUCCESS(s.host->load(s.options.library)) && s.startDevice();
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
    clk::setBackgroundStride(0);
    s.discrete.reset();
}

bool DriverIoHarness::ready() const {
    return state_->ready;
}

uint64_t DriverIoHarness::lastAnswers() const {
    return state_->answers;
}

namespace {

// What the harness waits on: senders and closes report their end here.
struct Waits {
    std::mutex mutex;
    std::condition_variable cv;
    size_t count = 0;  // requests and closes ended
};

// A wait that never ends by itself still ends this far on, with a report.
constexpr uint64_t kGiveUpMs = 3600 * 1000;

// Lets virtual time run until done() holds (under the lock of waits) or the
// clock reaches deadline. The harness parks meanwhile, and time moves as soon
// as every simulation thread parked too: a driver thread that polls moves it
// itself, no thread hand-off a poll. A running stream's frames, due every
// millisecond, are background deadlines: in a pause (overFrames) they end no
// jump, and time goes from one deadline of the program to the next; a close
// or the wait for the last answers passes them at least step at a time, so
// the stream goes on serving what only it can end, a batch a step. A
// deadline of the program always ends a jump: a driver polling every
// millisecond would otherwise wait a step for each poll. False when done()
// never came.
template <class Done>
bool runUntil(Waits& waits, uint64_t deadline, uint64_t step, Done done, bool overFrames = false) {
    if (overFrames) {
        clk::setBackgroundStride(clk::kNever);
    }
    std::unique_lock<std::mutex> lock(waits.mutex);
    const bool ended = clk::waitUntil(waits.cv, lock, deadline, done);
    lock.unlock();
    clk::setBackgroundStride(step);
    // What the end woke finishes first: the harness goes on from a still
    // system, as after every request.
    clk::settle();
    return ended;
}

// FNV-1a, continued from h.
uint64_t fold(uint64_t h, const void* bytes, size_t n) {
    const auto* b = static_cast<const uint8_t*>(bytes);
    for (size_t i = 0; i < n; ++i) {
        h = (h ^ b[i]) * 0x100000001B3ull;
    }
    return h;
}

}  // namespace

std::vector<std::string> DriverIoHarness::run(const uint8_t* data, size_t size) {
    State& s = *state_;
    if (!s.ready) {
        return {"driver not started"};
    }
    kernel::takeViolations();
    const uint64_t step = s.options.stepMs * 1000000u;
    size_t sent = 0;     // requests, each with its answer
    size_t started = 0;  // requests and closes
    // Senders report their end through the clock.
    Waits done;
    auto allDone = [&] { return done.count == started; };  // under done's lock
    auto onThread = [&](std::function<void()> work) {
        clk::expectSimulationThread();
        ++started;
        kernel::runOnReusedThread([work = std::move(work), &done] {
            clk::SimulationThread sim(true);
            work();
            std::lock_guard<std::mutex> hold(done.mutex);
            ++done.count;
            clk::notifyAll(done.cv);
        });
    };
    // One answer per request sent, each written by its sender into its own
    // slot, whatever order they complete in.
    struct Answer {
        uint32_t status = 0;
        uint32_t returned = 0;
        std::vector<uint8_t> bytes;
    };
    std::vector<Answer> answers(s.options.maxRecords + s.options.finalInternal.size());
    std::vector<std::string> problems;
    // A close waits until the handle's requests have ended, which may take
    // seconds of virtual time: it runs on a simulation thread, so that time
    // passes in the harness's steps rather than one deadline at a time.
    auto closeHandle = [&](size_t which) {
        const HANDLE h = s.handles[which];
        s.handles[which] = dio::INVALID_HANDLE_VALUE;
        if (h == dio::INVALID_HANDLE_VALUE) {
            return;
        }
        std::atomic<bool> closed{false};
        onThread([h, &closed] {
            dio::CloseHandle(h);
            closed = true;
        });
        if (!runUntil(done, clk::deadlineAfterMs(kGiveUpMs), step, [&] { return closed.load(); })) {
            problems.push_back("a handle's close never ended");
        }
    };
    size_t pos = 0;
    size_t records = 0;
    auto u16 = [&](size_t at) { return static_cast<uint32_t>(data[at] | data[at + 1] << 8); };
    while (size - pos >= 10 && records++ < s.options.maxRecords) {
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
            closeHandle(which);
            s.handles[which] = s.open(which);
            continue;
        }
        if (op == 3) {
            runUntil(done, clk::deadlineAfterMs(code % 6000), step, [] { return false; }, true);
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
        Answer& answer = answers[sent++];
        onThread([h, code, outLen, internal, &s, &answer, in = std::move(in)]() mutable {
            std::vector<uint8_t> out(outLen, 0xA5);
            if (internal) {
                uint32_t returned = 0;
                answer.status = static_cast<uint32_t>(s.host->sendInternal(
                    s.device, code, in.empty() ? nullptr : in.data(), static_cast<uint32_t>(in.size()),
                    out.empty() ? nullptr : out.data(), outLen, &returned));
                answer.returned = returned;
            } else {
                dio::DWORD returned = 0;
                const bool ok =
                    dio::DeviceIoControl(h, code, in.empty() ? nullptr : in.data(), static_cast<dio::DWORD>(in.size()),
                                         out.empty() ? nullptr : out.data(), outLen, &returned, nullptr);
                answer.status = ok ? 0 : dio::GetLastError();
                answer.returned = returned;
            }
            out.resize(std::min<size_t>(answer.returned, out.size()));
            answer.bytes = std::move(out);
        });
        clk::settle();  // the request is answered or parked before the next one
    }
    // What the driver keeps pending without a handle is ended by the final
    // requests; an input that left nothing pending needs none.
    bool pending;
    {
        std::lock_guard<std::mutex> hold(done.mutex);
        pending = !allDone();
    }
    if (pending) {
        for (auto& [code, bytes] : s.options.finalInternal) {
            Answer& answer = answers[sent++];
            onThread([code = code, buffer = bytes, &s, &answer]() mutable {
                uint32_t returned = 0;
                answer.status = static_cast<uint32_t>(s.host->sendInternal(s.device, code, buffer.data(),
                                                                           static_cast<uint32_t>(buffer.size()),
                                                                           buffer.data(),
                                                                           static_cast<uint32_t>(buffer.size()), &returned));
                answer.returned = returned;
            });
        }
    }
    // An input that did nothing leaves the handles as they were.
    const bool acted = records > 0;
    for (size_t i = 0; acted && i < s.handles.size(); ++i) {
        closeHandle(i);
    }
    if (!runUntil(done, clk::deadlineAfterMs(kGiveUpMs), step, allDone)) {
        problems.push_back("a request was never completed, its handle closed");
    }
    if (acted && s.options.restartDevice) {
        s.host->removeDevice(s.device);
        s.device = nullptr;
        s.host->resetParameters(s.options.parameters);
        s.ready = s.startDevice();
        if (!s.ready) {
            problems.push_back("the device did not start again");
        }
    } else {
        for (size_t i = 0; acted && i < s.handles.size(); ++i) {
            s.handles[i] = s.open(i);
        }
    }
    for (auto& p : kernel::takeViolations()) {
        problems.push_back(std::move(p));
    }
    s.answers = 0xCBF29CE484222325ull;
    for (size_t i = 0; i < sent; ++i) {
        const Answer& a = answers[i];
        s.answers = fold(s.answers, &a.status, sizeof a.status);
        s.answers = fold(s.answers, &a.returned, sizeof a.returned);
        s.answers = fold(s.answers, a.bytes.data(), a.bytes.size());
    }
    return problems;
}

}  // namespace platform::wdf
