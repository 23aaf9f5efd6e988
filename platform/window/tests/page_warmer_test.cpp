/*
 * Checks that PageWarmer brings registered memory into residence page by page, within a budget per
 * step and without changing its bytes. A test maps fresh pages, registers them with set() under an
 * owner's address, calls step(), and asks the kernel through Mapping::resident() which pages were
 * reached. Memory that must no longer be touched is made inaccessible, so a stray access ends the
 * test process.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "../src/PageWarmer.h"

using platform::window::PageWarmer;

namespace {

const size_t kPage = static_cast<size_t>(sysconf(_SC_PAGESIZE));

// Fresh anonymous pages: none is resident until something touches it.
struct Mapping {
    explicit Mapping(size_t pages) : bytes(pages * kPage) {
        void* m = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        // mmap reports failure as MAP_FAILED, which is not null; storing null instead lets the
        // tests and the destructor use a simple null check.
        base = m == MAP_FAILED ? nullptr : static_cast<char*>(m);
    }
    ~Mapping() {
        if (base != nullptr) munmap(base, bytes);
    }
    // mincore fills one byte per page, of which only the lowest bit means resident. On failure the
    // result is empty, which matches no expected list, so the comparison fails instead of passing
    // by accident.
    std::vector<bool> resident() const {
        std::vector<unsigned char> v(bytes / kPage);
        if (mincore(base, bytes, v.data()) != 0) return {};
        std::vector<bool> out;
        for (unsigned char c : v) out.push_back((c & 1) != 0);
        return out;
    }
    char* base = nullptr;
    size_t bytes;
};

}  // namespace

TEST(PageWarmer, TouchesEachPageOfARegionOnceInStepsAndKeepsItsBytes) {
    // Regions that start and end inside pages touch every page they reach,
    // and no page either side.
    struct Case {
        // pages counts the pages the byte range reaches, not its size: kPage - 1 with 2 bytes puts
        // one byte in each of pages 0 and 1, and kPage + 10 with 2 * kPage - 20 bytes ends 10
        // bytes short of page 3, so it reaches pages 1 and 2.
        size_t startOffset, bytes, pages;
    } cases[] = {
        {0, 4 * kPage, 4},
        {kPage / 2, kPage, 2},
        {kPage + 10, 2 * kPage - 20, 2},
        {kPage - 1, 2, 2},
        {kPage, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.startOffset);
        Mapping m(6);
        ASSERT_NE(m.base, nullptr);
        ASSERT_EQ(m.resident(), std::vector<bool>(6, false));
        PageWarmer warmer;
        warmer.set(&c, m.base + c.startOffset, c.bytes);
        EXPECT_TRUE(warmer.pending());
        size_t steps = 0;
        while (warmer.pending()) {
            // With a budget of 1, the number of steps equals the number of pages. The assertion
            // also ends the loop if a step does nothing while work is still pending.
            ASSERT_EQ(warmer.step(1), 1u);
            ++steps;
        }
        EXPECT_EQ(steps, c.pages);
        EXPECT_EQ(warmer.step(8), 0u);
        const size_t first = c.startOffset / kPage;
        std::vector<bool> expected(6, false);
        for (size_t i = first; i < first + c.pages; ++i) expected[i] = true;
        // Residency must be compared before the loop below, which reads the whole mapping and so
        // makes every page resident itself.
        EXPECT_EQ(m.resident(), expected);
        for (size_t i = 0; i < m.bytes; ++i) ASSERT_EQ(m.base[i], 0) << i;
    }
    // Bytes written before the touch stay as they were.
    Mapping m(3);
    ASSERT_NE(m.base, nullptr);
    // The values run from 1 to 251, never 0, so a touch that wrote a zero over one of them would
    // show in the comparison.
    for (size_t i = 0; i < m.bytes; i += 997) m.base[i] = static_cast<char>(i % 251 + 1);
    std::vector<char> before(m.base, m.base + m.bytes);
    PageWarmer warmer;
    warmer.set(&m, m.base, m.bytes);
    EXPECT_EQ(warmer.step(100), 3u);
    EXPECT_EQ(std::memcmp(before.data(), m.base, m.bytes), 0);
}

TEST(PageWarmer, AStepTouchesAtMostItsBudgetOldestRegionFirst) {
    Mapping a(3), b(2);
    ASSERT_NE(a.base, nullptr);
    ASSERT_NE(b.base, nullptr);
    PageWarmer warmer;
    // Only the addresses of these two matter: they are the owner keys that keep the regions apart.
    int ownerA = 0, ownerB = 0;
    warmer.set(&ownerA, a.base, a.bytes);
    warmer.set(&ownerB, b.base, b.bytes);
    EXPECT_EQ(warmer.step(2), 2u);
    EXPECT_EQ(a.resident(), (std::vector<bool>{true, true, false}));
    EXPECT_EQ(b.resident(), (std::vector<bool>{false, false}));
    // This step spans both regions: one page finishes a, and the remaining budget goes to the
    // first page of b.
    EXPECT_EQ(warmer.step(2), 2u);
    EXPECT_EQ(a.resident(), (std::vector<bool>{true, true, true}));
    EXPECT_EQ(b.resident(), (std::vector<bool>{true, false}));
    EXPECT_TRUE(warmer.pending());
    EXPECT_EQ(warmer.step(2), 1u);
    EXPECT_FALSE(warmer.pending());
}

TEST(PageWarmer, ARegionReplacedOrClearedIsNeverTouchedAgain) {
    // Memory its owner gave back may be unmapped: made inaccessible here, a
    // touch of it would end the test with a fault.
    Mapping gone(4), kept(2), next(2);
    ASSERT_NE(gone.base, nullptr);
    PageWarmer warmer;
    int owner = 0, other = 0;
    warmer.set(&owner, gone.base, gone.bytes);
    warmer.set(&other, kept.base, kept.bytes);
    // Leaves the first region partly done, so the replacement has to drop its three remaining
    // pages.
    EXPECT_EQ(warmer.step(1), 1u);
    warmer.set(&owner, next.base, next.bytes);   // in place of the first
    ASSERT_EQ(mprotect(gone.base, gone.bytes, PROT_NONE), 0);
    // Two pages of kept and two of next make 4; any further touch would hit the inaccessible
    // mapping.
    EXPECT_EQ(warmer.step(100), 4u);
    EXPECT_EQ(kept.resident(), (std::vector<bool>{true, true}));
    EXPECT_EQ(next.resident(), (std::vector<bool>{true, true}));

    // Cleared by a null region or an empty one: nothing is left to touch.
    Mapping cleared(2);
    // Each owner registers the region and then clears it, one with a null base and a nonzero size,
    // the other with a valid base and size 0.
    warmer.set(&owner, cleared.base, cleared.bytes);
    warmer.set(&owner, nullptr, cleared.bytes);
    warmer.set(&other, cleared.base, cleared.bytes);
    warmer.set(&other, cleared.base, 0);
    EXPECT_FALSE(warmer.pending());
    ASSERT_EQ(mprotect(cleared.base, cleared.bytes, PROT_NONE), 0);
    EXPECT_EQ(warmer.step(100), 0u);
}
