#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "TestDriverCodes.h"
#include "platform/kernel/KernelSim.h"
#include "platform/wdf/DriverIoHarness.h"

namespace {

platform::wdf::HarnessOptions testDriverOptions() {
    platform::wdf::HarnessOptions options;
    options.library = KASMO_TEST_DRIVER;
    options.device.node.instanceId = "USB\\VID_0E41&PID_4247\\FUZZ";
    options.fileNames = {"", "\\Callback"};
    options.skipCodes = {testdriver::kCompleteTwice, testdriver::kLeak, testdriver::kWaitAtDispatch};
    return options;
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
