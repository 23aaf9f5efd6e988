#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cfenv>
#include <chrono>
#include <cstring>
#include <functional>
#include <ostream>
#include <thread>
#include <vector>

#include "platform/clock/Clock.h"
#include "platform/kernel/Kernel.h"
#include "platform/kernel/KernelSim.h"

#if __has_include(<sanitizer/asan_interface.h>)
#include <sanitizer/asan_interface.h>
#endif

namespace clk = platform::clock;
namespace kern = platform::kernel;

namespace {

constexpr ULONG tag(const char (&name)[5]) {
    return static_cast<ULONG>(static_cast<uint8_t>(name[0])) | static_cast<ULONG>(static_cast<uint8_t>(name[1])) << 8 |
           static_cast<ULONG>(static_cast<uint8_t>(name[2])) << 16 |
           static_cast<ULONG>(static_cast<uint8_t>(name[3])) << 24;
}

LARGE_INTEGER relativeMs(LONGLONG ms) {
    LARGE_INTEGER t;
    t.QuadPart = -ms * 10000;
    return t;
}

// Every test runs on the discrete clock with the test thread taking part, and
// ends with no violation it did not take itself.
class Kernel : public ::testing::Test {
protected:
    void SetUp() override { kern::takeViolations(); }
    void TearDown() override {
        // Workers wait on the clock: they end before its mode changes.
        kern::stopDispatchWorkers();
        EXPECT_TRUE(kern::takeViolations().empty());
        EXPECT_TRUE(kern::outstandingPool().empty());
        kern::releaseOutstandingPool();
    }
    clk::ScopedDiscrete discrete_;
    clk::SimulationThread self_;
};

}  // namespace

TEST_F(Kernel, IrqlRulesTable) {
    KEVENT signalled;
    KeInitializeEvent(&signalled, NotificationEvent, TRUE);
    struct Case {
        const char* name;
        KIRQL level;
        std::function<void()> action;
        bool violation;
    };
    const auto timedWait = [&] {
        LARGE_INTEGER t = relativeMs(1);
        KeWaitForSingleObject(&signalled, Executive, KernelMode, FALSE, &t);
    };
    const auto poll = [&] {
        LARGE_INTEGER t;
        t.QuadPart = 0;
        KeWaitForSingleObject(&signalled, Executive, KernelMode, FALSE, &t);
    };
    const auto delay = [] {
        LARGE_INTEGER t = relativeMs(1);
        KeDelayExecutionThread(KernelMode, FALSE, &t);
    };
    const auto pool = [](POOL_TYPE type) {
        return [type] { ExFreePool(ExAllocatePoolWithTag(type, 16, tag("Irql"))); };
    };
    const auto pool2 = [](POOL_FLAGS flags) {
        return [flags] { ExFreePool(ExAllocatePool2(flags, 16, tag("Irql"))); };
    };
    const auto thread = [] {
        HANDLE h;
        ASSERT_EQ(PsCreateSystemThread(&h, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, [](PVOID) {}, nullptr),
                  STATUS_SUCCESS);
        ZwClose(h);
    };
    const auto spinLock = [] {
        KSPIN_LOCK lock;
        KeInitializeSpinLock(&lock);
        KIRQL old;
        KeAcquireSpinLock(&lock, &old);
        KeReleaseSpinLock(&lock, old);
    };
    const auto fpu = [] {
        KFLOATING_SAVE save;
        ASSERT_EQ(KeSaveFloatingPointState(&save), STATUS_SUCCESS);
        KeRestoreFloatingPointState(&save);
    };
    const Case cases[] = {
        {"timed wait at passive", PASSIVE_LEVEL, timedWait, false},
        {"timed wait at dispatch", DISPATCH_LEVEL, timedWait, true},
        {"zero time-out poll at dispatch", DISPATCH_LEVEL, poll, false},
        {"delay at APC", APC_LEVEL, delay, false},
        {"delay at dispatch", DISPATCH_LEVEL, delay, true},
        {"paged pool at APC", APC_LEVEL, pool(PagedPool), false},
        {"paged pool at dispatch", DISPATCH_LEVEL, pool(PagedPool), true},
        {"non-paged pool at dispatch", DISPATCH_LEVEL, pool(NonPagedPool), false},
        {"paged pool by flag at dispatch", DISPATCH_LEVEL, pool2(POOL_FLAG_PAGED), true},
        {"non-paged pool by flag at dispatch", DISPATCH_LEVEL, pool2(POOL_FLAG_NON_PAGED | POOL_FLAG_UNINITIALIZED),
         false},
        {"thread creation at passive", PASSIVE_LEVEL, thread, false},
        {"thread creation at APC", APC_LEVEL, thread, true},
        {"spin lock at dispatch", DISPATCH_LEVEL, spinLock, false},
        {"spin lock above dispatch", HIGH_LEVEL, spinLock, true},
        {"set event at dispatch", DISPATCH_LEVEL, [&] { KeSetEvent(&signalled, 0, FALSE); }, false},
        {"floating-point save at dispatch", DISPATCH_LEVEL, fpu, false},
        {"stall at dispatch", DISPATCH_LEVEL, [] { KeStallExecutionProcessor(5); }, false},
    };
    for (const Case& c : cases) {
        kern::setCurrentIrql(c.level);
        c.action();
        kern::setCurrentIrql(PASSIVE_LEVEL);
        EXPECT_EQ(!kern::takeViolations().empty(), c.violation) << c.name;
    }
    EXPECT_TRUE(kern::waitForSystemThreads(clk::kNever));
}

TEST_F(Kernel, SpinLockRaisesToDispatchAndRestores) {
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    KIRQL old;
    KeAcquireSpinLock(&lock, &old);
    EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
    EXPECT_EQ(old, PASSIVE_LEVEL);
    KeAcquireSpinLockAtDpcLevel(&lock);  // a second acquire by the same thread
    EXPECT_EQ(kern::takeViolations().size(), 1u);
    KeReleaseSpinLock(&lock, old);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    KeReleaseSpinLockFromDpcLevel(&lock);  // not held
    EXPECT_EQ(kern::takeViolations().size(), 1u);

    // Two threads count under the lock.
    long counter = 0;
    auto work = [&] {
        for (int i = 0; i < 2000; ++i) {
            KIRQL o;
            KeAcquireSpinLock(&lock, &o);
            ++counter;
            KeReleaseSpinLock(&lock, o);
        }
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    EXPECT_EQ(counter, 4000);
}

TEST_F(Kernel, EventsMutexesAndSemaphores) {
    LARGE_INTEGER poll;
    poll.QuadPart = 0;

    KEVENT notification, synchronization;
    KeInitializeEvent(&notification, NotificationEvent, FALSE);
    KeInitializeEvent(&synchronization, SynchronizationEvent, FALSE);
    EXPECT_EQ(KeWaitForSingleObject(&notification, Executive, KernelMode, FALSE, &poll), STATUS_TIMEOUT);
    EXPECT_EQ(KeSetEvent(&notification, 0, FALSE), 0);
    EXPECT_EQ(KeWaitForSingleObject(&notification, Executive, KernelMode, FALSE, &poll), STATUS_WAIT_0);
    EXPECT_EQ(KeWaitForSingleObject(&notification, Executive, KernelMode, FALSE, &poll), STATUS_WAIT_0);
    KeSetEvent(&synchronization, 0, FALSE);
    EXPECT_EQ(KeWaitForSingleObject(&synchronization, Executive, KernelMode, FALSE, &poll), STATUS_WAIT_0);
    EXPECT_EQ(KeWaitForSingleObject(&synchronization, Executive, KernelMode, FALSE, &poll), STATUS_TIMEOUT);

    // Mutex: recursive for its owner, refused to another thread.
    KMUTEX mutex;
    KeInitializeMutex(&mutex, 0);
    EXPECT_EQ(KeWaitForSingleObject(&mutex, Executive, KernelMode, FALSE, nullptr), STATUS_WAIT_0);
    EXPECT_EQ(KeWaitForSingleObject(&mutex, Executive, KernelMode, FALSE, nullptr), STATUS_WAIT_0);
    NTSTATUS other = STATUS_SUCCESS;
    std::thread([&] { other = KeWaitForSingleObject(&mutex, Executive, KernelMode, FALSE, &poll); }).join();
    EXPECT_EQ(other, STATUS_TIMEOUT);
    KeReleaseMutex(&mutex, FALSE);
    KeReleaseMutex(&mutex, FALSE);
    std::thread([&] {
        other = KeWaitForSingleObject(&mutex, Executive, KernelMode, FALSE, &poll);
        KeReleaseMutex(&mutex, FALSE);
    }).join();
    EXPECT_EQ(other, STATUS_WAIT_0);
    KeReleaseMutex(&mutex, FALSE);  // not owned
    EXPECT_EQ(kern::takeViolations().size(), 1u);

    // Semaphore: counts down, and a release beyond the limit raises.
    KSEMAPHORE semaphore;
    KeInitializeSemaphore(&semaphore, 1, 2);
    EXPECT_EQ(KeWaitForSingleObject(&semaphore, Executive, KernelMode, FALSE, &poll), STATUS_WAIT_0);
    EXPECT_EQ(KeWaitForSingleObject(&semaphore, Executive, KernelMode, FALSE, &poll), STATUS_TIMEOUT);
    EXPECT_EQ(KeReleaseSemaphore(&semaphore, 0, 2, FALSE), 0);
    try {
        KeReleaseSemaphore(&semaphore, 0, 1, FALSE);
        ADD_FAILURE() << "no exception";
    } catch (const kern::KernelException& e) {
        EXPECT_EQ(e.status, STATUS_SEMAPHORE_LIMIT_EXCEEDED);
    }
    EXPECT_EQ(KeReadStateSemaphore(&semaphore), 2);

    // Multiple objects: any gives the index of the first signalled one; all
    // needs every one and consumes them together.
    KEVENT a, b;
    KeInitializeEvent(&a, SynchronizationEvent, FALSE);
    KeInitializeEvent(&b, SynchronizationEvent, TRUE);
    PVOID both[2] = {&a, &b};
    EXPECT_EQ(KeWaitForMultipleObjects(2, both, WaitAll, Executive, KernelMode, FALSE, &poll, nullptr), STATUS_TIMEOUT);
    EXPECT_EQ(KeReadStateEvent(&b), 1);  // an unfinished wait-all consumed nothing
    EXPECT_EQ(KeWaitForMultipleObjects(2, both, WaitAny, Executive, KernelMode, FALSE, &poll, nullptr), STATUS_WAIT_1);
    KeSetEvent(&a, 0, FALSE);
    KeSetEvent(&b, 0, FALSE);
    EXPECT_EQ(KeWaitForMultipleObjects(2, both, WaitAll, Executive, KernelMode, FALSE, &poll, nullptr), STATUS_WAIT_0);
    EXPECT_EQ(KeReadStateEvent(&a) + KeReadStateEvent(&b), 0);
}

TEST_F(Kernel, FiveSecondTimeOutTakesNoWallTime) {
    KEVENT never;
    KeInitializeEvent(&never, NotificationEvent, FALSE);
    const uint64_t start = clk::nowMs();
    LARGE_INTEGER timeout = relativeMs(5000);
    EXPECT_EQ(KeWaitForSingleObject(&never, Executive, KernelMode, FALSE, &timeout), STATUS_TIMEOUT);
    EXPECT_EQ(clk::nowMs() - start, 5000u);
    // Virtual time: the wait ended because the clock jumped, not because 5 s went by.
    EXPECT_NE(clk::mode(), clk::Mode::Real);

    // A timer is a waitable object due at its time.
    KTIMER timer;
    KeInitializeTimer(&timer);
    EXPECT_FALSE(KeSetTimer(&timer, relativeMs(250), nullptr));
    EXPECT_FALSE(KeReadStateTimer(&timer));
    EXPECT_EQ(KeWaitForSingleObject(&timer, Executive, KernelMode, FALSE, nullptr), STATUS_WAIT_0);
    EXPECT_EQ(clk::nowMs() - start, 5250u);
    EXPECT_TRUE(KeReadStateTimer(&timer));
    EXPECT_FALSE(KeCancelTimer(&timer));
}

TEST_F(Kernel, PeriodicTimerDpcRunsOncePerPeriodAtDispatchLevel) {
    struct Count {
        std::atomic<int> runs{0};
        std::atomic<int> wrongLevel{0};
        std::atomic<uint64_t> lastMs{0};
    } count;
    KDPC dpc;
    KeInitializeDpc(
        &dpc,
        [](PKDPC, PVOID context, PVOID, PVOID) {
            auto* c = static_cast<Count*>(context);
            if (KeGetCurrentIrql() != DISPATCH_LEVEL) {
                ++c->wrongLevel;
            }
            c->lastMs = clk::nowMs();
            ++c->runs;
        },
        &count);
    KTIMER timer;
    KeInitializeTimer(&timer);
    const uint64_t start = clk::nowMs();
    KeSetTimerEx(&timer, relativeMs(10), 10, &dpc);
    KEVENT never;
    KeInitializeEvent(&never, NotificationEvent, FALSE);
    LARGE_INTEGER timeout = relativeMs(1005);
    KeWaitForSingleObject(&never, Executive, KernelMode, FALSE, &timeout);
    EXPECT_TRUE(KeCancelTimer(&timer));
    EXPECT_EQ(count.runs.load(), 100);
    EXPECT_EQ(count.wrongLevel.load(), 0);
    EXPECT_EQ(count.lastMs.load() - start, 1000u);
}

TEST(KernelClock, ASimulatedMinuteIsSixtyThousandBusFrames) {
    clk::ScopedManual manual(123'456'789);
    LARGE_INTEGER frequency;
    const LARGE_INTEGER before = KeQueryPerformanceCounter(&frequency);
    const uint64_t frame = clk::busFrameNumber();
    clk::advanceMs(60000);
    EXPECT_EQ(clk::busFrameNumber() - frame, 60000u);
    EXPECT_EQ(KeQueryPerformanceCounter(nullptr).QuadPart - before.QuadPart, 60 * frequency.QuadPart);
}

TEST_F(Kernel, PoolIsZeroFilledTaggedAndReportsLeaksPerTag) {
    auto* a = static_cast<uint8_t*>(ExAllocatePoolWithTag(NonPagedPool, 100, tag("JxD2")));
    auto* b = static_cast<uint8_t*>(ExAllocatePoolWithTag(NonPagedPool, 300, tag("JxD2")));
    auto* c = static_cast<uint8_t*>(ExAllocatePoolWithTag(NonPagedPool, 200 * 1024, tag("JxD+")));
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(a[0] | a[99] | c[0] | c[200 * 1024 - 1], 0);
    auto leaks = kern::outstandingPool();
    ASSERT_EQ(leaks.size(), 2u);
    EXPECT_EQ(leaks["JxD2"].blocks, 2u);
    EXPECT_EQ(leaks["JxD2"].bytes, 400u);
    EXPECT_EQ(leaks["JxD+"].bytes, 200u * 1024);

    ExFreePoolWithTag(a, tag("Nope"));  // freed, but with the wrong tag
    EXPECT_EQ(kern::takeViolations().size(), 1u);
    ExFreePool(a);  // twice
    EXPECT_EQ(kern::takeViolations().size(), 1u);
    ExFreePoolWithTag(b, tag("JxD2"));
    ExFreePoolWithTag(c, tag("JxD+"));

    // Failures on demand: the second allocation with the tag fails, others pass.
    kern::failPoolAllocation(tag("JxD2"), 2);
    void* first = ExAllocatePoolWithTag(NonPagedPool, 8, tag("JxD2"));
    void* other = ExAllocatePoolWithTag(NonPagedPool, 8, tag("Othr"));
    void* second = ExAllocatePoolWithTag(NonPagedPool, 8, tag("JxD2"));
    void* third = ExAllocatePoolWithTag(NonPagedPool, 8, tag("JxD2"));
    EXPECT_NE(first, nullptr);
    EXPECT_NE(other, nullptr);
    EXPECT_EQ(second, nullptr);
    EXPECT_NE(third, nullptr);
    ExFreePool(first);
    ExFreePool(other);
    ExFreePool(third);
}

// A large block released is kept for the next of its length; it must come
// back as zero-filled as a fresh one, page tail included, which a user
// mapping shows.
TEST_F(Kernel, ReusedLargeBlockIsZeroFilledToItsPageEnd) {
    constexpr size_t kSize = 200 * 1024 + 10;
    const size_t tailEnd = (kSize + 4095) & ~size_t{4095};
    auto* first = static_cast<uint8_t*>(ExAllocatePoolWithTag(NonPagedPool, kSize, tag("JxD+")));
    ASSERT_NE(first, nullptr);
    memset(first, 0xA5, kSize);
    PMDL mdl = IoAllocateMdl(first + kSize - 1, 1, FALSE, FALSE, nullptr);
    ASSERT_NE(mdl, nullptr);
    MmBuildMdlForNonPagedPool(mdl);
    auto* user = static_cast<uint8_t*>(MmMapLockedPagesSpecifyCache(mdl, UserMode, MmCached, nullptr, FALSE, NormalPagePriority));
    ASSERT_NE(user, nullptr);
    memset(user + 1, 0x5A, tailEnd - kSize);
    MmUnmapLockedPages(user, mdl);
    IoFreeMdl(mdl);
    ExFreePoolWithTag(first, tag("JxD+"));

    auto* again = static_cast<uint8_t*>(ExAllocatePoolWithTag(NonPagedPool, kSize, tag("JxD+")));
    ASSERT_EQ(again, first);
    EXPECT_EQ(std::count(again, again + kSize, 0), static_cast<std::ptrdiff_t>(kSize));
    mdl = IoAllocateMdl(again + kSize - 1, 1, FALSE, FALSE, nullptr);
    ASSERT_NE(mdl, nullptr);
    MmBuildMdlForNonPagedPool(mdl);
    user = static_cast<uint8_t*>(MmMapLockedPagesSpecifyCache(mdl, UserMode, MmCached, nullptr, FALSE, NormalPagePriority));
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(std::count(user + 1, user + 1 + (tailEnd - kSize), 0), static_cast<std::ptrdiff_t>(tailEnd - kSize));
    MmUnmapLockedPages(user, mdl);
    IoFreeMdl(mdl);
    ExFreePoolWithTag(again, tag("JxD+"));
    EXPECT_TRUE(kern::takeViolations().empty());
}

// A reused block written only here and there comes back cleared wherever
// the last owner wrote, its first and last pages and runs of pages included.
TEST_F(Kernel, ReusedLargeBlockWrittenSparselyIsZeroFilled) {
    constexpr size_t kSize = 96 * 4096;
    const std::vector<std::vector<size_t>> patterns = {
        {0},
        {kSize - 1},
        {4096 * 40 + 17},
        {4096, 4096 * 2, 4096 * 3, 4096 * 50, kSize - 4096},
        {0, 4096 * 3, 4096 * 6, 4096 * 9, 4096 * 12, kSize - 2},
    };
    for (const auto& offsets : patterns) {
        auto* first = static_cast<uint8_t*>(ExAllocatePoolWithTag(NonPagedPool, kSize, tag("JxD3")));
        ASSERT_NE(first, nullptr);
        for (size_t at : offsets) {
            first[at] = 0xA5;
        }
        ExFreePoolWithTag(first, tag("JxD3"));
        auto* again = static_cast<uint8_t*>(ExAllocatePoolWithTag(NonPagedPool, kSize, tag("JxD3")));
        ASSERT_EQ(again, first);
        EXPECT_EQ(std::count(again, again + kSize, 0), static_cast<std::ptrdiff_t>(kSize)) << offsets.size();
        ExFreePoolWithTag(again, tag("JxD3"));
    }
    EXPECT_TRUE(kern::takeViolations().empty());
}

#if defined(__SANITIZE_ADDRESS__)
#define KERNEL_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KERNEL_TEST_ASAN 1
#endif
#endif
#ifdef KERNEL_TEST_ASAN
// While a large block is idle the pages its owner wrote are poisoned, so a
// driver that still uses them stops there; its next owner has all of it.
TEST_F(Kernel, AnIdleLargeBlockIsPoisonedWhereItsOwnerWrote) {
    constexpr size_t kSize = 64 * 4096;
    auto* first = static_cast<uint8_t*>(ExAllocatePoolWithTag(NonPagedPool, kSize, tag("JxD4")));
    ASSERT_NE(first, nullptr);
    first[4096 * 10 + 5] = 1;
    first[kSize - 1] = 1;
    ExFreePoolWithTag(first, tag("JxD4"));
    EXPECT_TRUE(__asan_address_is_poisoned(first + 4096 * 10));  // the whole page written
    EXPECT_TRUE(__asan_address_is_poisoned(first + 4096 * 11 - 1));
    EXPECT_TRUE(__asan_address_is_poisoned(first + kSize - 1));
    auto* again = static_cast<uint8_t*>(ExAllocatePoolWithTag(NonPagedPool, kSize, tag("JxD4")));
    ASSERT_EQ(again, first);
    EXPECT_EQ(__asan_region_is_poisoned(again, kSize), nullptr);
    EXPECT_EQ(std::count(again, again + kSize, 0), static_cast<std::ptrdiff_t>(kSize));
    ExFreePoolWithTag(again, tag("JxD4"));
    EXPECT_TRUE(kern::takeViolations().empty());
}
#endif

// Zero fill by flag: a block asked for uninitialized keeps what the last
// owner of its memory wrote, any other is cleared, a reused one too.
TEST_F(Kernel, Pool2ClearsBlocksUnlessAskedNotTo) {
    constexpr size_t kSize = 200 * 1024;
    auto* first = static_cast<uint8_t*>(ExAllocatePool2(POOL_FLAG_NON_PAGED, kSize, tag("JxD2")));
    ASSERT_NE(first, nullptr);
    memset(first, 0xA5, kSize);
    ExFreePoolWithTag(first, tag("JxD2"));
    auto* stale =
        static_cast<uint8_t*>(ExAllocatePool2(POOL_FLAG_NON_PAGED | POOL_FLAG_UNINITIALIZED, kSize, tag("JxD2")));
    ASSERT_EQ(stale, first);
    EXPECT_EQ(std::count(stale, stale + kSize, 0xA5), static_cast<std::ptrdiff_t>(kSize));
    ExFreePoolWithTag(stale, tag("JxD2"));
    for (size_t size : {size_t{100}, kSize}) {  // the large one is the stale block again
        auto* cleared = static_cast<uint8_t*>(ExAllocatePool2(POOL_FLAG_PAGED, size, tag("JxD2")));
        ASSERT_NE(cleared, nullptr);
        EXPECT_EQ(std::count(cleared, cleared + size, 0), static_cast<std::ptrdiff_t>(size)) << size;
        memset(cleared, 0xA5, size);
        ExFreePoolWithTag(cleared, tag("JxD2"));
    }
    EXPECT_TRUE(kern::takeViolations().empty());

    // The pool's kind is one of the two, never both or neither.
    for (POOL_FLAGS flags : {POOL_FLAGS{0}, POOL_FLAG_UNINITIALIZED, POOL_FLAG_PAGED | POOL_FLAG_NON_PAGED}) {
        EXPECT_EQ(ExAllocatePool2(flags, 16, tag("JxD2")), nullptr) << flags;
        EXPECT_EQ(kern::takeViolations().size(), 1u) << flags;
    }
}

TEST_F(Kernel, MdlMapsPoolIntoUserModeAtAnotherAddress) {
    constexpr size_t kSize = 96 * 1024 + 3;
    auto* pool = static_cast<uint8_t*>(ExAllocatePoolWithTag(NonPagedPool, kSize, tag("JxD2")));
    ASSERT_NE(pool, nullptr);
    // Offset into the block, not page aligned.
    PMDL mdl1 = IoAllocateMdl(pool + 5000, 60000, FALSE, FALSE, nullptr);
    PMDL mdl2 = IoAllocateMdl(pool + 5000, 60000, FALSE, FALSE, nullptr);
    ASSERT_TRUE(mdl1 && mdl2);
    MmBuildMdlForNonPagedPool(mdl1);
    MmBuildMdlForNonPagedPool(mdl2);
    auto* user1 =
        static_cast<uint8_t*>(MmMapLockedPagesSpecifyCache(mdl1, UserMode, MmCached, nullptr, FALSE, NormalPagePriority));
    auto* user2 =
        static_cast<uint8_t*>(MmMapLockedPagesSpecifyCache(mdl2, UserMode, MmCached, nullptr, FALSE, NormalPagePriority));
    ASSERT_TRUE(user1 && user2);
    EXPECT_NE(user1, pool + 5000);
    EXPECT_NE(user1, user2);
    EXPECT_EQ(MmGetMdlByteCount(mdl1), 60000u);
    memcpy(pool + 5000, "kernel", 6);
    EXPECT_EQ(memcmp(user1, "kernel", 6), 0);
    EXPECT_EQ(memcmp(user2, "kernel", 6), 0);
    memcpy(user2 + 59990, "user", 4);
    EXPECT_EQ(memcmp(pool + 5000 + 59990, "user", 4), 0);

    IoFreeMdl(mdl1);  // still mapped
    EXPECT_EQ(kern::takeViolations().size(), 1u);
    MmUnmapLockedPages(user2, mdl2);
    IoFreeMdl(mdl2);
    ExFreePool(pool);  // user1's mapping is still there
    EXPECT_EQ(kern::takeViolations().size(), 1u);
    kern::releaseOutstandingPool();

    // A small block cannot be mapped into user mode.
    void* small = ExAllocatePoolWithTag(NonPagedPool, 64, tag("JxD2"));
    PMDL mdl = IoAllocateMdl(small, 64, FALSE, FALSE, nullptr);
    EXPECT_EQ(MmMapLockedPagesSpecifyCache(mdl, UserMode, MmCached, nullptr, FALSE, NormalPagePriority), nullptr);
    IoFreeMdl(mdl);
    ExFreePool(small);
}

// What a user mapping wrote, on pages the block's own mapping never
// touched, is gone when the block is handed out again: after the mapping was
// taken down, and after the whole pool was let go with the mapping still up.
TEST_F(Kernel, PoolClearsWhatUserMappingsWroteBeforeReuse) {
    constexpr size_t kSize = 300 * 1024 + 17;  // a length no other test keeps idle
    constexpr size_t kMapped = kSize - 12000;
    for (bool unmappedFirst : {true, false}) {
        auto* block = static_cast<uint8_t*>(ExAllocatePool2(POOL_FLAG_NON_PAGED, kSize, tag("JxD3")));
        ASSERT_NE(block, nullptr);
        PMDL mdl = IoAllocateMdl(block + 12000, kMapped, FALSE, FALSE, nullptr);
        ASSERT_NE(mdl, nullptr);
        MmBuildMdlForNonPagedPool(mdl);
        auto* user = static_cast<uint8_t*>(
            MmMapLockedPagesSpecifyCache(mdl, UserMode, MmCached, nullptr, FALSE, NormalPagePriority));
        ASSERT_NE(user, nullptr);
        for (size_t at : {size_t{0}, size_t{4096 * 20 + 5}, kMapped - 1}) {
            user[at] = 0x5A;
        }
        if (unmappedFirst) {
            MmUnmapLockedPages(user, mdl);
            IoFreeMdl(mdl);
            ExFreePoolWithTag(block, tag("JxD3"));
        } else {
            kern::releaseOutstandingPool();
        }
        auto* again = static_cast<uint8_t*>(ExAllocatePool2(POOL_FLAG_NON_PAGED, kSize, tag("JxD3")));
        ASSERT_EQ(again, block) << unmappedFirst;
        EXPECT_EQ(std::count(again, again + kSize, 0), static_cast<std::ptrdiff_t>(kSize)) << unmappedFirst;
        ExFreePoolWithTag(again, tag("JxD3"));
    }
    EXPECT_TRUE(kern::takeViolations().empty());
}

TEST_F(Kernel, SystemThreadsEndAndCanBeWaitedFor) {
    struct Shared {
        KEVENT go;
        std::atomic<int> stage{0};
    } shared;
    KeInitializeEvent(&shared.go, NotificationEvent, FALSE);
    HANDLE handle;
    ASSERT_EQ(PsCreateSystemThread(
                  &handle, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr,
                  [](PVOID context) {
                      auto* s = static_cast<Shared*>(context);
                      s->stage = 1;
                      LARGE_INTEGER timeout = relativeMs(20000);
                      if (KeWaitForSingleObject(&s->go, Executive, KernelMode, FALSE, &timeout) == STATUS_WAIT_0) {
                          s->stage = 2;
                      }
                      PsTerminateSystemThread(STATUS_SUCCESS);
                      s->stage = 3;  // never reached
                  },
                  &shared),
              STATUS_SUCCESS);
    PVOID thread;
    ASSERT_EQ(ObReferenceObjectByHandle(handle, SYNCHRONIZE, nullptr, KernelMode, &thread, nullptr), STATUS_SUCCESS);
    ZwClose(handle);
    LARGE_INTEGER timeout = relativeMs(1000);
    EXPECT_EQ(KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, &timeout), STATUS_TIMEOUT);
    EXPECT_EQ(shared.stage.load(), 1);
    EXPECT_EQ(kern::liveSystemThreads(), 1);
    KeSetEvent(&shared.go, 0, FALSE);
    EXPECT_EQ(KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, nullptr), STATUS_WAIT_0);
    ObDereferenceObject(thread);
    EXPECT_EQ(shared.stage.load(), 2);
    EXPECT_TRUE(kern::waitForSystemThreads(clk::kNever));
    EXPECT_EQ(ZwClose(handle), STATUS_INVALID_HANDLE);  // closed already
    EXPECT_EQ(kern::takeViolations().size(), 1u);
}

// A change wakes only the threads waiting on what changed: a thread parked on
// one event sleeps on while another event is set, a semaphore is released
// and a timer without waiters is set, and wakes for its own event.
TEST_F(Kernel, AChangeWakesOnlyTheWaitersOfItsObject) {
    struct Shared {
        KEVENT mine;
        std::atomic<bool> woke{false};
    } shared;
    KeInitializeEvent(&shared.mine, NotificationEvent, FALSE);
    KEVENT other;
    KeInitializeEvent(&other, SynchronizationEvent, FALSE);
    KSEMAPHORE semaphore;
    KeInitializeSemaphore(&semaphore, 0, 4);
    KTIMER timer;
    KeInitializeTimer(&timer);
    HANDLE handle;
    ASSERT_EQ(PsCreateSystemThread(
                  &handle, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr,
                  [](PVOID context) {
                      auto* s = static_cast<Shared*>(context);
                      KeWaitForSingleObject(&s->mine, Executive, KernelMode, FALSE, nullptr);
                      s->woke = true;
                  },
                  &shared),
              STATUS_SUCCESS);
    ZwClose(handle);
    clk::settle();  // the thread is parked on its event
    const uint64_t wakes = clk::wakeCount();
    KeSetEvent(&other, 0, FALSE);
    KeReleaseSemaphore(&semaphore, 0, 1, FALSE);
    LARGE_INTEGER later = relativeMs(1000);
    KeSetTimer(&timer, later, nullptr);
    clk::settle();
    EXPECT_EQ(clk::wakeCount(), wakes) << "a thread woke for a change that was not its own";
    EXPECT_FALSE(shared.woke.load());
    KeCancelTimer(&timer);
    KeSetEvent(&shared.mine, 0, FALSE);
    EXPECT_TRUE(kern::waitForSystemThreads(clk::kNever));
    EXPECT_TRUE(shared.woke.load());
}

// New dispatch-level work wakes one idle worker, which runs all that was
// queued before it ran; the other idle worker sleeps on.
TEST_F(Kernel, NewWorkWakesOneIdleWorker) {
    kern::startDispatchWorkers(2);
    clk::settle();
    std::atomic<int> ran{0};
    // Settled between calls, so each finds both workers idle: two calls in a
    // row may or may not meet a woken worker that has yet to run, as the
    // scheduler has it.
    for (int call = 1; call <= 2; ++call) {
        const uint64_t wakes = clk::wakeCount();
        kern::runAtDispatch([&] { ++ran; });
        clk::settle();
        EXPECT_EQ(ran.load(), call);
        // One worker unparked and parked again.
        EXPECT_EQ(clk::wakeCount() - wakes, 2u) << "call " << call << ": more than one worker woke";
    }
}

TEST_F(Kernel, FloatingPointStateIsRestored) {
    KFLOATING_SAVE save;
    const int mode = fegetround();
    ASSERT_EQ(KeSaveFloatingPointState(&save), STATUS_SUCCESS);
    fesetround(mode == FE_UPWARD ? FE_DOWNWARD : FE_UPWARD);
    EXPECT_EQ(KeRestoreFloatingPointState(&save), STATUS_SUCCESS);
    EXPECT_EQ(fegetround(), mode);
}

TEST_F(Kernel, TracingIsOffUntilASinkIsSet) {
    std::vector<std::string> lines;
    DbgPrint("dropped %d", 1);
    kern::setTraceSink([&](const std::string& line) { lines.push_back(line); });
    DbgPrintEx(0, 0, "kept %d", 2);
    kern::setTraceSink(nullptr);
    DbgPrint("dropped %d", 3);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "kept 2");
}

namespace {

// Manual time: each step the test makes runs the timers it made due on the
// test's own thread.
class KernelSteps : public ::testing::Test {
protected:
    void SetUp() override { kern::takeViolations(); }
    void TearDown() override {
        kern::stopDispatchWorkers();
        EXPECT_TRUE(kern::takeViolations().empty());
    }
    clk::ScopedManual manual_;
};

// What a DPC saw when it ran.
struct DpcRun {
    int id;
    uint64_t ms;
    bool onStepper;
    KIRQL irql;
    bool operator==(const DpcRun&) const = default;
    friend std::ostream& operator<<(std::ostream& out, const DpcRun& r) {
        return out << "{dpc " << r.id << " at " << r.ms << " ms" << (r.onStepper ? " on the stepper" : " elsewhere")
                   << " at IRQL " << int(r.irql) << "}";
    }
};

struct Recorder {
    std::thread::id stepper = std::this_thread::get_id();
    std::vector<DpcRun> runs;
    KDPC dpcs[3];
    KTIMER timers[3];

    void record(int id) {
        runs.push_back({id, clk::nowMs(), std::this_thread::get_id() == stepper, KeGetCurrentIrql()});
    }
};

Recorder* gRecorder = nullptr;

void recordingDpc(PKDPC, PVOID context, PVOID, PVOID) {
    gRecorder->record(static_cast<int>(reinterpret_cast<intptr_t>(context)));
}

}  // namespace

// Timers made due by one step run in the order they fell due, within that
// step, at dispatch level, on the stepping thread: no worker is needed.
TEST_F(KernelSteps, DueTimerDpcsRunInTheStepInDueOrderOnTheSteppingThread) {
    struct Case {
        const char* how;
        std::function<void()> step;
        std::vector<uint64_t> atMs;
    };
    const Case cases[] = {
        {"advance", [] { clk::advanceMs(5); }, {1, 2, 3}},
        {"jumpTo", [] { clk::jumpTo(clk::nowNs() + 5'000'000); }, {5, 5, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        Recorder rec;
        gRecorder = &rec;
        const uint64_t start = clk::nowMs();
        const LONGLONG dueMs[3] = {3, 1, 2};
        for (int i = 0; i < 3; ++i) {
            KeInitializeDpc(&rec.dpcs[i], recordingDpc, reinterpret_cast<PVOID>(intptr_t{i}));
            KeInitializeTimer(&rec.timers[i]);
            KeSetTimer(&rec.timers[i], relativeMs(dueMs[i]), &rec.dpcs[i]);
        }
        c.step();
        ASSERT_EQ(rec.runs.size(), 3u);
        const int order[3] = {1, 2, 0};
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(rec.runs[i], (DpcRun{order[i], start + c.atMs[i], true, DISPATCH_LEVEL}));
        }
        EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    }
    gRecorder = nullptr;
}

// A DPC that re-arms its timer runs again at the new due time within the
// same advance, and one that queues a DPC and dispatch-level work has both
// run before the step ends.
TEST_F(KernelSteps, ADpcReArmingItsTimerOrQueuingWorkIsServedWithinTheStep) {
    Recorder rec;
    gRecorder = &rec;
    KeInitializeTimer(&rec.timers[0]);
    KeInitializeDpc(
        &rec.dpcs[0],
        [](PKDPC, PVOID, PVOID, PVOID) {
            gRecorder->record(0);
            if (gRecorder->runs.size() < 4) {
                KeSetTimer(&gRecorder->timers[0], relativeMs(2), &gRecorder->dpcs[0]);
            } else {
                KeInsertQueueDpc(&gRecorder->dpcs[1], nullptr, nullptr);
                kern::runAtDispatch([] { gRecorder->record(2); });
            }
        },
        nullptr);
    KeInitializeDpc(&rec.dpcs[1], recordingDpc, reinterpret_cast<PVOID>(intptr_t{1}));
    KeSetTimer(&rec.timers[0], relativeMs(1), &rec.dpcs[0]);
    clk::advanceMs(20);
    const std::vector<DpcRun> expected = {{0, 1, true, DISPATCH_LEVEL}, {0, 3, true, DISPATCH_LEVEL},
                                       {0, 5, true, DISPATCH_LEVEL}, {0, 7, true, DISPATCH_LEVEL},
                                       {1, 7, true, DISPATCH_LEVEL}, {2, 7, true, DISPATCH_LEVEL}};
    EXPECT_EQ(rec.runs, expected);
    EXPECT_FALSE(KeCancelTimer(&rec.timers[0]));
    gRecorder = nullptr;
}

// Time stands still while a step runs its DPCs: a step asked for inside one
// is refused, and a wait that would block (a violation at dispatch level)
// times out at once instead of deadlocking the stepping thread.
TEST_F(KernelSteps, ADpcCannotStepTimeOrBlockTheSteppingThread) {
    struct Seen {
        uint64_t before = 0, after = 0;
        NTSTATUS wait = STATUS_SUCCESS, forever = STATUS_SUCCESS;
        KEVENT never;
    } seen;
    KeInitializeEvent(&seen.never, NotificationEvent, FALSE);
    KDPC dpc;
    KeInitializeDpc(
        &dpc,
        [](PKDPC, PVOID context, PVOID, PVOID) {
            auto* s = static_cast<Seen*>(context);
            s->before = clk::nowMs();
            clk::advanceMs(5);
            KeStallExecutionProcessor(50);
            LARGE_INTEGER timeout = relativeMs(10);
            s->wait = KeWaitForSingleObject(&s->never, Executive, KernelMode, FALSE, &timeout);
            s->forever = KeWaitForSingleObject(&s->never, Executive, KernelMode, FALSE, nullptr);
            s->after = clk::nowMs();
        },
        &seen);
    KTIMER timer;
    KeInitializeTimer(&timer);
    KeSetTimer(&timer, relativeMs(1), &dpc);
    clk::advanceMs(2);
    EXPECT_EQ(seen.before, 1u);
    EXPECT_EQ(seen.after, 1u);
    EXPECT_EQ(seen.wait, STATUS_TIMEOUT);
    EXPECT_EQ(seen.forever, STATUS_TIMEOUT);
    EXPECT_EQ(clk::nowMs(), 2u);
    EXPECT_EQ(kern::takeViolations().size(), 2u);  // both waits at dispatch level
}

// A DPC queued again while the step runs it is not run beside itself by a
// worker: it runs once more after the first run returned.
TEST_F(KernelSteps, ADpcQueuedWhileTheStepRunsItNeverRunsBesideItself) {
    kern::startDispatchWorkers(2);
    struct Shared {
        KDPC dpc;
        std::atomic<int> inside{0}, most{0}, runs{0};
    } shared;
    KeInitializeDpc(
        &shared.dpc,
        [](PKDPC dpc, PVOID context, PVOID, PVOID) {
            auto* s = static_cast<Shared*>(context);
            s->most = std::max(s->most.load(), ++s->inside);
            if (++s->runs == 1) {
                // Queued from a thread of its own, which wakes a worker; the
                // worker has looked at the queue and parked once settled.
                std::thread([dpc] { KeInsertQueueDpc(dpc, nullptr, nullptr); }).join();
                clk::settle();
            }
            --s->inside;
        },
        &shared);
    KTIMER timer;
    KeInitializeTimer(&timer);
    KeSetTimer(&timer, relativeMs(1), &shared.dpc);
    clk::advanceMs(1);
    clk::settle();
    EXPECT_EQ(shared.runs.load(), 2);
    EXPECT_EQ(shared.most.load(), 1);
}

// On the real clock no step runs timers: a dispatch worker waits for them
// and runs the DPC.
TEST(KernelRealClock, ATimerDpcRunsOnAWorker) {
    ASSERT_EQ(clk::mode(), clk::Mode::Real);
    kern::takeViolations();
    struct Seen {
        KEVENT ran;
        std::thread::id by;
    } seen;
    KeInitializeEvent(&seen.ran, NotificationEvent, FALSE);
    KDPC dpc;
    KeInitializeDpc(
        &dpc,
        [](PKDPC, PVOID context, PVOID, PVOID) {
            auto* s = static_cast<Seen*>(context);
            s->by = std::this_thread::get_id();
            KeSetEvent(&s->ran, 0, FALSE);
        },
        &seen);
    KTIMER timer;
    KeInitializeTimer(&timer);
    LARGE_INTEGER due;
    due.QuadPart = -1;  // due at once
    KeSetTimer(&timer, due, &dpc);
    EXPECT_EQ(KeWaitForSingleObject(&seen.ran, Executive, KernelMode, FALSE, nullptr), STATUS_WAIT_0);
    EXPECT_NE(seen.by, std::this_thread::get_id());
    kern::stopDispatchWorkers();
    EXPECT_TRUE(kern::takeViolations().empty());
}
