// The small-block pool driven directly (the public calls bypass it under the
// sanitizers, the pool itself does not): blocks freed on other threads, and
// threads that end handing their blocks to the depot for the next ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "../src/containers/JxSmallPool.h"
#include "corelib/containers/JxSmallBlock.h"
#include "corelib/containers/JxVariant.h"
#include "corelib/text/JxString.h"

namespace {

struct Block {
    uint64_t* p;
    uint32_t size;   // bytes, 1 .. kJxPooledBlockMax
    uint64_t tag;
};

// Mostly small blocks, some of every larger class up to the largest pooled size.
uint32_t blockSize(std::mt19937& rng) {
    if (rng() % 8 != 0) return 1 + rng() % kJxSmallBlockMax;
    return kJxSmallBlockMax + 1 + rng() % (kJxPooledBlockMax - kJxSmallBlockMax);
}

void fill(const Block& b) {
    for (uint32_t i = 0; i < b.size / 8; ++i) b.p[i] = b.tag + i;
    if (b.size < 8) std::memset(b.p, static_cast<int>(b.tag & 0xFF), b.size);
}

bool intact(const Block& b) {
    for (uint32_t i = 0; i < b.size / 8; ++i) {
        if (b.p[i] != b.tag + i) return false;
    }
    if (b.size < 8) {
        const auto* c = reinterpret_cast<const unsigned char*>(b.p);
        for (uint32_t i = 0; i < b.size; ++i) {
            if (c[i] != (b.tag & 0xFF)) return false;
        }
    }
    return true;
}

// Threads allocate blocks of every class, keep some, and pass the rest
// through a shared queue to be checked and freed by whichever thread takes
// them. Every block must still hold what its allocating thread wrote.
void runWave(uint32_t threads, uint32_t rounds, uint32_t seed, std::atomic<uint32_t>& damaged) {
    std::mutex lock;
    std::deque<Block> passed;
    std::vector<std::thread> pool;
    for (uint32_t t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            std::mt19937 rng(seed + t);
            std::vector<Block> kept;
            for (uint32_t r = 0; r < rounds; ++r) {
                Block b;
                b.size = blockSize(rng);
                b.p = static_cast<uint64_t*>(jxsmallpool::allocate(b.size));
                b.tag = (uint64_t(seed + t) << 40) | (uint64_t(r) << 8);
                ASSERT_NE(b.p, nullptr);
                ASSERT_EQ(reinterpret_cast<uintptr_t>(b.p) % 16, 0u);
                fill(b);
                if (rng() % 2) {
                    std::lock_guard<std::mutex> g(lock);
                    passed.push_back(b);
                } else {
                    kept.push_back(b);
                }
                if (rng() % 3 == 0) {
                    Block other{};
                    {
                        std::lock_guard<std::mutex> g(lock);
                        if (!passed.empty()) {
                            other = passed.front();
                            passed.pop_front();
                        }
                    }
                    if (other.p) {
                        if (!intact(other)) ++damaged;
                        jxsmallpool::release(other.p, other.size);
                    }
                }
                if (kept.size() > 64) {
                    const size_t i = rng() % kept.size();
                    if (!intact(kept[i])) ++damaged;
                    jxsmallpool::release(kept[i].p, kept[i].size);
                    kept[i] = kept.back();
                    kept.pop_back();
                }
            }
            for (const Block& b : kept) {
                if (!intact(b)) ++damaged;
                jxsmallpool::release(b.p, b.size);
            }
        });
    }
    for (auto& th : pool) th.join();
    // The rest is freed on a thread that then ends too, so that every block
    // of the wave is in the depot afterwards.
    std::thread drain([&] {
        for (const Block& b : passed) {
            if (!intact(b)) ++damaged;
            jxsmallpool::release(b.p, b.size);
        }
    });
    drain.join();
}

TEST(SmallBlockPool, CrossThreadFreesAndEndedThreadsKeepEveryBlockIntact) {
    std::atomic<uint32_t> damaged{0};
    runWave(6, 20000, 1, damaged);
    const uint64_t slabsAfterFirst = jxsmallpool::slabCount();
    // Later waves start on fresh threads: they draw on the depot that the
    // ended threads filled, so the slabs taken from malloc barely grow.
    for (uint32_t wave = 2; wave <= 4; ++wave) runWave(6, 20000, wave * 100, damaged);
    EXPECT_EQ(damaged.load(), 0u);
    EXPECT_LE(jxsmallpool::slabCount(), slabsAfterFirst + slabsAfterFirst / 2 + 6);
}

TEST(SmallBlockPool, LiveBlocksNeverOverlap) {
    std::vector<std::pair<uintptr_t, uint32_t>> live;
    std::mt19937 rng(5);
    for (int i = 0; i < 4000; ++i) {
        const uint32_t size = blockSize(rng);
        auto* p = static_cast<char*>(jxsmallpool::allocate(size));
        ASSERT_NE(p, nullptr);
        live.emplace_back(reinterpret_cast<uintptr_t>(p), size);
        if (rng() % 4 == 0) {
            const size_t k = rng() % live.size();
            jxsmallpool::release(reinterpret_cast<void*>(live[k].first), live[k].second);
            live[k] = live.back();
            live.pop_back();
        }
    }
    std::sort(live.begin(), live.end());
    for (size_t i = 1; i < live.size(); ++i) {
        ASSERT_GE(live[i].first, live[i - 1].first + live[i - 1].second);
    }
    for (const auto& [p, size] : live) jxsmallpool::release(reinterpret_cast<void*>(p), size);
}

TEST(SmallBlockPool, StringBodiesSharedAcrossThreadsAreFreedByTheLastHolder) {
    // Trees built on one thread, copied (bodies shared) and destroyed on others.
    std::vector<JxVariant> trees(8);
    for (uint32_t i = 0; i < trees.size(); ++i) {
        trees[i].makeDictionary();
        for (uint32_t k = 0; k < 200; ++k) {
            trees[i][JxVariant(k)] = JxVariant(JxString::formatted("value %u of %u", k, i));
        }
    }
    std::vector<std::thread> threads;
    std::atomic<uint32_t> wrong{0};
    for (uint32_t t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) {
                JxVariant copy(trees[(t + round) % trees.size()]);
                const JxString expected =
                    JxString::formatted("value %u of %u", 7u, uint32_t((t + round) % trees.size()));
                if (copy[JxVariant(7u)].toString() != expected) ++wrong;
            }
        });
    }
    for (auto& th : threads) th.join();
    trees.clear();
    EXPECT_EQ(wrong.load(), 0u);
}

}  // namespace
