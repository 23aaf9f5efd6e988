#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>
#include <condition_variable>

#include "TestDriverCodes.h"
#include "platform/clock/Clock.h"
#include "platform/kernel/KernelSim.h"
#include "platform/wdf/DriverIoHarness.h"

namespace {

platform::wdf::HarnessOptions testDriverOptions() {
    platform::wdf::HarnessOptions options;
    options.library = KASMO_TEST_DRIVER;
    options.device.node.instanceId = "USB\\VID_0E41&PID_4247\\FUZZ";
    options.fileNames = {"", "\\Callback"};
    options.skipCodes = {testdriver::kCompleteTwice, testdriver::kLeak, testdriver::kWaitAtDispatch,
                         testdriver::kHold, testdriver::kStaleHandles};
    return options;
}

// One record whose in bytes are zero.
void addRecord(std::vector<uint8_t>& input, uint8_t op, uint8_t handle, uint32_t code, uint16_t inLength = 0,
               uint16_t outLength = 0) {
    platform::wdf::appendRecord(input, op, handle, code, std::vector<uint8_t>(inLength), outLength);
}

}  // namespace

TEST(DriverIoHarness, ReplaysTheSeedCorpusWithoutViolations) {
    const std::filesystem::path corpus = std::filesystem::path(KASMO_SOURCE_DIR) / "fuzz/corpus/driverio_fuzz";
    size_t seeds = 0;
    {
        platform::wdf::DriverIoHarness harness(testDriverOptions());
        ASSERT_TRUE(harness.ready());
        for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
            std::ifstream in(entry.path(), std::ios::binary);
            const std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            const auto problems = harness.run(data.data(), data.size());
            EXPECT_TRUE(problems.empty()) << entry.path() << ": " << (problems.empty() ? "" : problems[0]);
            ++seeds;
        }
    }
    EXPECT_GE(seeds, 5u);
    EXPECT_TRUE(platform::kernel::outstandingPool().empty());
}

TEST(DriverIoHarness, ReportsWhatTheDriverDoesWrong) {
    auto options = testDriverOptions();
    options.skipCodes.clear();
    platform::wdf::DriverIoHarness harness(options);
    ASSERT_TRUE(harness.ready());
    // One record: function 0x804 (complete twice), no buffers.
    const uint8_t input[10] = {0, 0, 4, 0, 0, 0, 0, 0, 0, 0};
    const auto problems = harness.run(input, sizeof input);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find("twice"), std::string::npos);
}

// A pause lets its whole time pass, in which a waiting request's time-out
// falls, and nothing is left behind.
TEST(DriverIoHarness, LetsThePausesTimePass) {
    platform::wdf::DriverIoHarness harness(testDriverOptions());
    ASSERT_TRUE(harness.ready());
    std::vector<uint8_t> input;
    addRecord(input, 0, 0, testdriver::kIdleTimeout, 0, 4);
    addRecord(input, 3, 0, 5999);
    const uint64_t start = platform::clock::nowNs();
    EXPECT_TRUE(harness.run(input.data(), input.size()).empty());
    EXPECT_GE(platform::clock::nowNs() - start, 5'999'000'000u);
    EXPECT_LT(platform::clock::nowNs() - start, 6'100'000'000u);
}

namespace {

// A simulation thread that wakes every millisecond of virtual time, as a
// bus's frames (background) or a driver's poll do, counting its wakes.
class Ticker {
public:
    explicit Ticker(bool background) {
        namespace clk = platform::clock;
        clk::expectSimulationThread();
        thread_ = std::thread([this, background] {
            clk::SimulationThread sim(true);
            if (background) {
                clk::markBackgroundThread();
            }
            std::unique_lock<std::mutex> hold(m_);
            while (!clk::waitUntil(cv_, hold, clk::deadlineAfterMs(1), [&] { return stop_; })) {
                ++ticks_;
            }
        });
        clk::settle();
    }
    ~Ticker() {
        {
            std::lock_guard<std::mutex> hold(m_);
            stop_ = true;
            platform::clock::notifyAll(cv_);
        }
        thread_.join();
    }
    int ticks() {
        std::lock_guard<std::mutex> hold(m_);
        return ticks_;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool stop_ = false;
    int ticks_ = 0;
    std::thread thread_;
};

// One input that pauses for ms beside a ticker: the virtual time it took and
// the ticker's wakes.
struct PauseSeen {
    uint64_t elapsedNs = 0;
    int ticks = 0;
};

PauseSeen pauseBesideTicker(bool background, uint16_t ms) {
    auto options = testDriverOptions();
    options.stepMs = 250;
    platform::wdf::DriverIoHarness harness(options);
    EXPECT_TRUE(harness.ready());
    Ticker ticker(background);
    std::vector<uint8_t> input;
    addRecord(input, 3, 0, ms);
    const uint64_t start = platform::clock::nowNs();
    EXPECT_TRUE(harness.run(input.data(), input.size()).empty());
    return {platform::clock::nowNs() - start, ticker.ticks()};
}

}  // namespace

// A stream's frames fall due every millisecond; a pause still passes in one
// jump, not a step at a time.
TEST(DriverIoHarness, AStreamsFramesDoNotEndAJump) {
    const PauseSeen seen = pauseBesideTicker(true, 3000);
    EXPECT_EQ(seen.elapsedNs, 3'000'000'000u);
    EXPECT_LE(seen.ticks, 2) << "the pause stopped at the frames' deadlines";
}

// A thread of the program that polls every millisecond sees every
// millisecond of a pause: the least step of the harness is for the frames
// alone, and would make each poll wait a quarter second.
TEST(DriverIoHarness, AProgramThreadPollingEveryMillisecondIsNotStretched) {
    const PauseSeen seen = pauseBesideTicker(false, 200);
    EXPECT_GE(seen.elapsedNs, 200'000'000u);
    EXPECT_GE(seen.ticks, 199) << "the pause jumped over the poller's deadlines";
}

// Records beyond the limit are not sent: the faulty request past it causes
// nothing, the same request within it is reported.
TEST(DriverIoHarness, SendsNoMoreRecordsThanItsLimit) {
    auto options = testDriverOptions();
    options.skipCodes.clear();
    options.maxRecords = 2;
    platform::wdf::DriverIoHarness harness(options);
    ASSERT_TRUE(harness.ready());
    for (const bool withinLimit : {false, true}) {
        std::vector<uint8_t> input;
        addRecord(input, 0, 0, testdriver::kEcho, 4, 4);
        if (!withinLimit) {
            addRecord(input, 0, 1, testdriver::kEcho, 4, 4);
        }
        addRecord(input, 0, 0, testdriver::kCompleteTwice);
        EXPECT_EQ(harness.run(input.data(), input.size()).size(), withinLimit ? 1u : 0u) << withinLimit;
    }
}

// Each input starts from the state a fresh harness has: an input answers the
// same alone and after inputs that left requests parked, reopened handles
// and let time pass, while a change of one answer shows.
TEST(DriverIoHarness, AnswersAnInputAloneAsAfterOthers) {
    auto withWord = [](std::vector<uint8_t> input, uint32_t word) {
        for (int i = 0; i < 4; ++i) {
            input[input.size() - 4 + i] = static_cast<uint8_t>(word >> (8 * i));
        }
        return input;
    };
    auto probe = [&](uint32_t answer) {
        std::vector<uint8_t> input;
        addRecord(input, 0, 0, testdriver::kEcho, 4, 4);
        input = withWord(input, 0x61626364);
        addRecord(input, 0, 0, testdriver::kPend, 0, 4);
        addRecord(input, 0, 1, testdriver::kCompletePending, 4, 0);
        input = withWord(input, answer);
        addRecord(input, 0, 1, testdriver::kPend, 0, 4);  // cancelled at the end
        addRecord(input, 0, 0, testdriver::kEcho, 4, 2);  // too short an output
        return input;
    };
    std::vector<uint8_t> others;
    addRecord(others, 0, 0, testdriver::kPend, 0, 4);
    addRecord(others, 0, 1, testdriver::kPend, 0, 4);
    addRecord(others, 2, 1, 0);
    addRecord(others, 3, 0, 700);
    addRecord(others, 0, 0, testdriver::kEcho, 4, 4);

    uint64_t alone = 0;
    {
        platform::wdf::DriverIoHarness harness(testDriverOptions());
        ASSERT_TRUE(harness.ready());
        const auto input = probe(7);
        ASSERT_TRUE(harness.run(input.data(), input.size()).empty());
        alone = harness.lastAnswers();
    }
    platform::wdf::DriverIoHarness harness(testDriverOptions());
    ASSERT_TRUE(harness.ready());
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(harness.run(others.data(), others.size()).empty());
        const auto input = probe(7);
        ASSERT_TRUE(harness.run(input.data(), input.size()).empty());
        EXPECT_EQ(harness.lastAnswers(), alone) << round;
    }
    const auto changed = probe(8);
    ASSERT_TRUE(harness.run(changed.data(), changed.size()).empty());
    EXPECT_NE(harness.lastAnswers(), alone);
}

// The final internal requests go in their order, each once the one before
// has ended or parked: every release finds the hold sent before it.
TEST(DriverIoHarness, SendsTheFinalRequestsInTheirOrder) {
    auto options = testDriverOptions();
    for (int i = 0; i < 4; ++i) {
        options.finalInternal.emplace_back(testdriver::kHold, std::vector<uint8_t>{});
        options.finalInternal.emplace_back(testdriver::kReleaseHeld, std::vector<uint8_t>{});
    }
    platform::wdf::DriverIoHarness harness(options);
    ASSERT_TRUE(harness.ready());
    std::vector<uint8_t> input;
    addRecord(input, 0, 0, testdriver::kPend, 0, 4);  // left pending: the final requests go
    for (int round = 0; round < 5; ++round) {
        const auto problems = harness.run(input.data(), input.size());
        ASSERT_TRUE(problems.empty()) << round << ": " << problems[0];
    }
}

// With the device restarted after every input, what an input changed on the
// device and in its Parameters key is gone before the next one: the mode is
// answered as the options seed it. Without the restart it is not.
TEST(DriverIoHarness, RestartsTheDeviceForEveryInputWhenAsked) {
    std::vector<uint8_t> probe;
    addRecord(probe, 0, 0, testdriver::kMode, 0, 4);
    std::vector<uint8_t> others;
    addRecord(others, 0, 1, testdriver::kSetMode, 4, 0);
    others[others.size() - 4] = 9;
    for (const bool restart : {true, false}) {
        SCOPED_TRACE(restart);
        auto options = testDriverOptions();
        options.parameters["Mode"] = 3;
        options.restartDevice = restart;
        uint64_t alone = 0;
        {
            platform::wdf::DriverIoHarness harness(options);
            ASSERT_TRUE(harness.ready());
            ASSERT_TRUE(harness.run(probe.data(), probe.size()).empty());
            alone = harness.lastAnswers();
        }
        platform::wdf::DriverIoHarness harness(options);
        ASSERT_TRUE(harness.ready());
        for (int round = 0; round < 2; ++round) {
            ASSERT_TRUE(harness.run(others.data(), others.size()).empty());
            ASSERT_TRUE(harness.ready());
            ASSERT_TRUE(harness.run(probe.data(), probe.size()).empty());
            EXPECT_EQ(harness.lastAnswers() == alone, restart) << round;
        }
    }
    EXPECT_TRUE(platform::kernel::outstandingPool().empty());
}
