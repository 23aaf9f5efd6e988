// The edit buffer's mutex comes before the history's lock on every path:
// recording holds the librarian's mutex when it takes the history's lock,
// and undo and redo take that mutex before the history's lock.

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>

#include "undo_fixture.h"

namespace undo_test {
namespace {

using Mgr = JxEdLib_UndoMgr;

class LockOrderTest : public UndoFixture {};

// Thread B undoes while this thread holds the edit buffer. Once B waits for
// the edit buffer, this thread records an edit, which needs the history's
// lock: that works only if B waits without holding it.
TEST_F(LockOrderTest, RecordingWhileAnUndoWaitsForTheEditBuffer) {
    make();
    lib.recordEdit(*mgr, Mgr::kSetDeviceSetting, dict({{"paramID", "a"}, {"undoValue", 1}}),
                   JxVariant(2));

    std::atomic<std::thread::id> undoThread{};
    std::atomic<bool> signalled{false};
    std::latch undoWaiting(1);
    lib.beforeMutexWait = [&] {
        if (std::this_thread::get_id() == undoThread.load() && !signalled.exchange(true)) {
            undoWaiting.count_down();
        }
    };

    lib.lockEditBuffer();
    int32_t undoStatus = 1;
    std::thread b([&] {
        undoThread = std::this_thread::get_id();
        undoStatus = mgr->undo(&lib);
    });
    undoWaiting.wait();
    mgr->beginRecord(Mgr::kSetDeviceSetting, dict({{"paramID", "b"}, {"undoValue", 3}}));
    mgr->commitRecord(JxVariant(4));
    lib.unlockEditBuffer();
    b.join();
    lib.beforeMutexWait = nullptr;

    // B undid the edit recorded before it got the edit buffer.
    EXPECT_EQ(undoStatus, 0);
    EXPECT_EQ(lib.calls().front(), "setDeviceSetting(\"b\",3,0x40000000)");
    EXPECT_EQ(lib.unlockedReplays(), 0);
}

TEST_F(LockOrderTest, RecordingAndUndoingOnTwoThreadsAtOnce) {
    ScriptedDelegate delegate;   // declines; checks each call finds the edit buffer held
    delegate.librarian = &lib;
    make(&delegate);
    constexpr int kRounds = 400;
    std::latch start(2);
    std::thread recorder([&] {
        start.arrive_and_wait();
        for (int i = 0; i < kRounds; ++i) {
            lib.recordEdit(*mgr, Mgr::kSetParameter,
                           dict({{"group", "block0"}, {"paramID", "gain"}, {"undoValue", float(i)}}),
                           JxVariant(float(i) + 0.5f));
        }
    });
    std::thread undoer([&] {
        start.arrive_and_wait();
        for (int i = 0; i < kRounds; ++i) {
            mgr->undo(&lib);
            if (i % 3 == 0) mgr->redo(&lib);
        }
    });
    recorder.join();
    undoer.join();
    EXPECT_EQ(lib.unlockedReplays(), 0);
    EXPECT_EQ(delegate.unlockedCalls, 0);
    // Whatever interleaving happened, the history is still consistent:
    // it undoes to the bottom in at most 64 steps.
    int steps = 0;
    while (mgr->undo(&lib) == 0) ++steps;
    EXPECT_LE(steps, 64);
    EXPECT_EQ(mgr->nextOperation(false), Mgr::kNone);
}

}  // namespace
}  // namespace undo_test
