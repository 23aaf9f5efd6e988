#include "platform/wdf/DriverIoHarness.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/clock/Clock.h"
#include "platform/clock/ParkWatch.h"
#include "platform/kernel/KernelSim.h"

namespace clk = platform::clock;
namespace dio = platform::deviceio;

namespace platform::wdf {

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

// One answer per request sent, written by its sender into its own slot,
// whatever order they complete in.
struct Answer {
    uint32_t status = 0;
    uint32_t returned = 0;
    std::vector<uint8_t> bytes;
};

// FNV-1a, continued from h.
uint64_t fold(uint64_t h, const void* bytes, size_t n) {
    const auto* b = static_cast<const uint8_t*>(bytes);
    for (size_t i = 0; i < n; ++i) {
        h = (h ^ b[i]) * 0x100000001B3ull;
    }
    return h;
}

}  // namespace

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

    // One input under way. Whichever thread drives it owns all but done.
    struct Input {
        const uint8_t* data = nullptr;
        size_t size = 0;
        size_t pos = 0;
        size_t records = 0;
        size_t sent = 0;     // requests, each with its answer
        size_t started = 0;  // requests and closes
        Waits done;
        bool finished = false;  // under done's lock
        std::vector<Answer> answers;
        std::vector<std::string> problems;
    };

    // A thread that takes an input over when the thread sending one of its
    // requests itself parks in the driver, so the records after it go on
    // meanwhile, as if each request had a thread of its own; a request the
    // driver answers at once costs no thread switch. Idle, it is no
    // simulation thread.
    struct Relay {
        State* harness;
        std::mutex mutex;
        std::condition_variable cv;
        Input* input = nullptr;
        bool stop = false;
        std::thread thread;

        void give(Input* in, bool stopping) {
            {
                std::lock_guard<std::mutex> hold(mutex);
                input = in;
                stop = stopping;
            }
            cv.notify_one();
        }
        void main() {
            for (;;) {
                Input* in;
                {
                    std::unique_lock<std::mutex> lock(mutex);
                    cv.wait(lock, [this] { return input || stop; });
                    if (stop) {
                        return;
                    }
                    in = std::exchange(input, nullptr);
                }
                {
                    clk::SimulationThread sim(true);  // counted by the sender that parked
                    harness->drive(*in);
                }
                harness->giveBack(this);
            }
        }
    };
    std::mutex relayMutex;
    std::vector<Relay*> idleRelays;
    std::vector<std::unique_ptr<Relay>> relays;

    Relay* takeRelay() {
        std::lock_guard<std::mutex> hold(relayMutex);
        if (!idleRelays.empty()) {
            Relay* r = idleRelays.back();
            idleRelays.pop_back();
            return r;
        }
        relays.push_back(std::make_unique<Relay>());
        Relay* r = relays.back().get();
        r->harness = this;
        r->thread = std::thread([r] { r->main(); });
        return r;
    }
    void giveBack(Relay* r) {
        std::lock_guard<std::mutex> hold(relayMutex);
        idleRelays.push_back(r);
    }
    void stopRelays() {
        for (auto& r : relays) {
            r->give(nullptr, true);
            r->thread.join();
        }
        relays.clear();
        idleRelays.clear();
    }

    // Runs the input from its next record to its end; false when the
    // calling thread parked in a request and a relay went on with it.
    bool drive(Input& in);
    // Sends one request on the calling thread; false as drive().
    bool sendInline(Input& in, const std::function<void()>& work);
    // What a request sent inline knows of its sender's park.
    struct InlineSend {
        Relay* relay;
        Input* input;
        bool handedOn = false;
    };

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
    s.stopRelays();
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

bool DriverIoHarness::State::sendInline(Input& in, const std::function<void()>& work) {
    // The relay counts as a running simulation thread from here on, so time
    // stands still while this thread waits in the driver, as it did while the
    // request's own thread went there.
    Relay* relay = takeRelay();
    clk::expectSimulationThread();
    ++in.started;
    InlineSend send{relay, &in};
    clk::onNextPark(
        [](void* arg) {
            auto& send = *static_cast<InlineSend*>(arg);
            send.handedOn = true;
            send.relay->give(send.input, false);
        },
        &send);
    work();
    clk::onNextPark(nullptr, nullptr);
    if (send.handedOn) {
        std::lock_guard<std::mutex> hold(in.done.mutex);
        ++in.done.count;
        clk::notifyAll(in.done.cv);
        return false;
    }
    clk::cancelExpectedSimulationThread();
    giveBack(relay);
    {
        std::lock_guard<std::mutex> hold(in.done.mutex);
        ++in.done.count;
    }
    clk::settle();  // what the request woke has run before the next one
    return true;
}

bool DriverIoHarness::State::drive(Input& in) {
    State& s = *this;
    const uint64_t step = options.stepMs * 1000000u;
    Waits& done = in.done;
    auto allDone = [&] { return done.count == in.started; };  // under done's lock
    auto onThread = [&](std::function<void()> work) {
        clk::expectSimulationThread();
        ++in.started;
        kernel::runOnReusedThread([work = std::move(work), &done] {
            clk::SimulationThread sim(true);
            work();
            std::lock_guard<std::mutex> hold(done.mutex);
            ++done.count;
            clk::notifyAll(done.cv);
        });
    };
    // A close waits until the handle's requests have ended, which may take
    // seconds of virtual time: it runs on a simulation thread, so that time
    // passes in the harness's steps rather than one deadline at a time.
    auto closeHandle = [&](size_t which) {
        const HANDLE h = handles[which];
        handles[which] = dio::INVALID_HANDLE_VALUE;
        if (h == dio::INVALID_HANDLE_VALUE) {
            return;
        }
        std::atomic<bool> closed{false};
        onThread([h, &closed] {
            dio::CloseHandle(h);
            closed = true;
        });
        if (!runUntil(done, clk::deadlineAfterMs(kGiveUpMs), step, [&] { return closed.load(); })) {
            in.problems.push_back("a handle's close never ended");
        }
    };
    // A relay that took over finds the system as the parked sender left it.
    clk::settle();
    const uint8_t* data = in.data;
    const size_t size = in.size;
    auto u16 = [&](size_t at) { return static_cast<uint32_t>(data[at] | data[at + 1] << 8); };
    while (size - in.pos >= 10 && in.records++ < options.maxRecords) {
        size_t pos = in.pos;
        const uint8_t op = data[pos] & 3;
        const size_t which = data[pos + 1] % handles.size();
        uint32_t code;
        memcpy(&code, data + pos + 2, 4);
        const uint32_t inLen = std::min(u16(pos + 6), options.maxLength);
        const uint32_t outLen = std::min(u16(pos + 8), options.maxLength);
        pos += 10;
        const size_t take = std::min<size_t>(inLen, size - pos);
        std::vector<uint8_t> bytesIn(data + pos, data + pos + take);
        bytesIn.resize(inLen, 0);
        in.pos = pos + take;
        if (op == 2) {
            closeHandle(which);
            handles[which] = open(which);
            continue;
        }
        if (op == 3) {
            runUntil(done, clk::deadlineAfterMs(code % 6000), step, [] { return false; }, true);
            continue;
        }
        const bool internal = op == 1 && !options.internalCodes.empty();
        if (internal && !(code & 0x80000000u)) {
            code = options.internalCodes[code % options.internalCodes.size()];
        } else if (!(code & 0x80000000u)) {
            code = CTL_CODE(0x8000, 0x800 + code % 64, METHOD_BUFFERED, FILE_ANY_ACCESS);
        }
        if (std::find(options.skipCodes.begin(), options.skipCodes.end(), code) != options.skipCodes.end()) {
            continue;
        }
        HANDLE h = handles[which];
        Answer& answer = in.answers[in.sent++];
        const bool kept = sendInline(in, [h, code, outLen, internal, &s, &answer, &bytesIn] {
            std::vector<uint8_t> out(outLen, 0xA5);
            if (internal) {
                uint32_t returned = 0;
                answer.status = static_cast<uint32_t>(s.host->sendInternal(
                    s.device, code, bytesIn.empty() ? nullptr : bytesIn.data(), static_cast<uint32_t>(bytesIn.size()),
                    out.empty() ? nullptr : out.data(), outLen, &returned));
                answer.returned = returned;
            } else {
                dio::DWORD returned = 0;
                const bool ok = dio::DeviceIoControl(h, code, bytesIn.empty() ? nullptr : bytesIn.data(),
                                                     static_cast<dio::DWORD>(bytesIn.size()),
                                                     out.empty() ? nullptr : out.data(), outLen, &returned, nullptr);
                answer.status = ok ? 0 : dio::GetLastError();
                answer.returned = returned;
            }
            out.resize(std::min<size_t>(answer.returned, out.size()));
            answer.bytes = std::move(out);
        });
        if (!kept) {
            return false;
        }
    }
    // What the driver keeps pending without a handle is ended by the final
    // requests; an input that left nothing pending needs none. They go in
    // their order, each once the one before has ended or parked: a later one
    // may count on what an earlier one did (a port activated before its
    // deactivation ends what waits on it).
    bool pending;
    {
        std::lock_guard<std::mutex> hold(done.mutex);
        pending = !allDone();
    }
    if (pending) {
        for (auto& [code, bytes] : options.finalInternal) {
            Answer& answer = in.answers[in.sent++];
            onThread([code = code, buffer = bytes, &s, &answer]() mutable {
                uint32_t returned = 0;
                answer.status = static_cast<uint32_t>(s.host->sendInternal(s.device, code, buffer.data(),
                                                                           static_cast<uint32_t>(buffer.size()),
                                                                           buffer.data(),
                                                                           static_cast<uint32_t>(buffer.size()), &returned));
                answer.returned = returned;
            });
            clk::settle();
        }
    }
    // An input that did nothing leaves the handles as they were.
    const bool acted = in.records > 0;
    for (size_t i = 0; acted && i < handles.size(); ++i) {
        closeHandle(i);
    }
    if (!runUntil(done, clk::deadlineAfterMs(kGiveUpMs), step, allDone)) {
        in.problems.push_back("a request was never completed, its handle closed");
    }
    if (acted && options.restartDevice) {
        host->removeDevice(device);
        device = nullptr;
        host->resetParameters(options.parameters);
        ready = startDevice();
        if (!ready) {
            in.problems.push_back("the device did not start again");
        }
    } else {
        for (size_t i = 0; acted && i < handles.size(); ++i) {
            handles[i] = open(i);
        }
    }
    std::lock_guard<std::mutex> hold(done.mutex);
    in.finished = true;
    clk::notifyAll(done.cv);
    return true;
}

std::vector<std::string> DriverIoHarness::run(const uint8_t* data, size_t size) {
    State& s = *state_;
    if (!s.ready) {
        return {"driver not started"};
    }
    kernel::takeViolations();
    State::Input in;
    in.data = data;
    in.size = size;
    in.answers.resize(s.options.maxRecords + s.options.finalInternal.size());
    if (!s.drive(in)) {
        // A relay goes on with the input; this thread's request has ended.
        std::unique_lock<std::mutex> lock(in.done.mutex);
        clk::waitUntil(in.done.cv, lock, clk::kNever, [&] { return in.finished; });
    }
    clk::settle();  // the last relay has let the input go
    std::vector<std::string> problems = std::move(in.problems);
    for (auto& p : kernel::takeViolations()) {
        problems.push_back(std::move(p));
    }
    s.answers = 0xCBF29CE484222325ull;
    for (size_t i = 0; i < in.sent; ++i) {
        const Answer& a = in.answers[i];
        s.answers = fold(s.answers, &a.status, sizeof a.status);
        s.answers = fold(s.answers, &a.returned, sizeof a.returned);
        s.answers = fold(s.answers, a.bytes.data(), a.bytes.size());
    }
    return problems;
}

}  // namespace platform::wdf
