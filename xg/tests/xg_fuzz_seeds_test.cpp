// The bundle fuzzer's seed corpus, replayed under the test build's sanitizers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "../../fuzz/xgim_fuzz.cpp"

TEST(XGFuzzSeeds, BundleSeedsRunClean) {
    const std::filesystem::path seeds = std::filesystem::path(KASMO_SOURCE_DIR) / "fuzz/corpus/xgim_fuzz";
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(seeds)) {
        SCOPED_TRACE(entry.path().filename().string());
        // Binary mode and the iterator pair keep the seed's bytes exactly as stored, zeros and
        // line ends included.
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string bytes(std::istreambuf_iterator<char>(in), {});
        EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0);
        ++count;
    }
    // An empty corpus directory would otherwise pass without running a single seed, so at least
    // one is required.
    EXPECT_GT(count, 0);
}
