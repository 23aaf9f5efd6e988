/*
 * Exercises the test helpers against real processes, files, environment variables and threads.
 * Helpers that undo something on destruction get an inner block: the test looks while the object
 * lives, then again once its destructor has run. The recorder's threads are joined before anything
 * is counted, so its totals are exact.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/Command.h"
#include "testsupport/Eventually.h"
#include "testsupport/Joined.h"
#include "testsupport/Recorder.h"
#include "testsupport/ScopedEnv.h"
#include "testsupport/TempFolder.h"

using namespace testsupport;
namespace fs = std::filesystem;

// Every outside-reference test trusts these two: a failing tool must not read
// as success, and what it prints must arrive whole.
TEST(Command, ReportsExitCodeAndOutput) {
    // The first string is built with an explicit length of 3, since a plain literal would end at
    // the embedded NUL. A shell killed by a signal has no exit code and reads as -1, while 127 is
    // the shell's own answer for a command it cannot find.
    struct { const char* command; int status; std::string output; } cases[] = {
        {"printf 'a\\0b'", 0, std::string("a\0b", 3)},
        {"echo out; echo err >&2; exit 3", 3, "out\n"},
        {"kill -9 $$", -1, ""},
        {"/nonexistent/tool", 127, ""},
    };
    for (const auto& c : cases) {
        const CommandResult r = runCommand(c.command);
        EXPECT_EQ(r.status, c.status) << c.command;
        EXPECT_EQ(r.output, c.output) << c.command;
    }
}

TEST(Command, PythonGetsArgumentsAndFolderCommandsRunThere) {
    TempFolder dir;
    dir.write("it's here", "x");
    // The apostrophe in the file name would end a quoted word early without shellQuote. Exit code
    // 4 also shows the msgpack import worked, as a failed import ends Python with 1.
    const CommandResult py = runPython("import sys, msgpack\nprint('|'.join(sys.argv[1:]))\nsys.exit(4)",
                                       shellQuote(dir / "it's here") + " two");
    EXPECT_EQ(py.status, 4);
    EXPECT_EQ(py.output, (dir / "it's here") + "|two\n");

    std::string out;
    EXPECT_EQ(dir.run("cat \"it's here\"; echo lost >&2", &out), 0);
    EXPECT_EQ(out, "x");
}

TEST(TempFolder, RemovesEvenReadOnlyContent) {
    std::string path;
    {
        TempFolder dir;
        path = dir.path();
        ASSERT_TRUE(fs::is_directory(path));
        dir.mkdir("a/b");
        dir.write("a/b/f", "bytes");
        EXPECT_EQ(dir.read("a/b/f"), "bytes");
        EXPECT_EQ(dir.readBytes("a/b/f").size(), 5u);
        // Deleting an entry needs write permission on its folder, so the destructor has to restore
        // that first.
        fs::permissions(dir / "a/b", fs::perms::owner_read | fs::perms::owner_exec);
        fs::permissions(dir / "a", fs::perms::owner_read | fs::perms::owner_exec);
    }
    EXPECT_FALSE(fs::exists(path));
}

TEST(ScopedEnv, PutsBackWhatWasThere) {
    ::setenv("KASMO_TESTSUPPORT_X", "before", 1);
    ::unsetenv("KASMO_TESTSUPPORT_Y");
    {
        ScopedEnv x("KASMO_TESTSUPPORT_X", nullptr);
        ScopedEnv y("KASMO_TESTSUPPORT_Y", "set");
        EXPECT_EQ(std::getenv("KASMO_TESTSUPPORT_X"), nullptr);
        EXPECT_STREQ(std::getenv("KASMO_TESTSUPPORT_Y"), "set");
    }
    EXPECT_STREQ(std::getenv("KASMO_TESTSUPPORT_X"), "before");
    EXPECT_EQ(std::getenv("KASMO_TESTSUPPORT_Y"), nullptr);
    ::unsetenv("KASMO_TESTSUPPORT_X");
}

TEST(Eventually, HoldsOnceTheStateIsReachedAndReportsOneNeverReached) {
    std::atomic<bool> set{false};
    std::thread other([&] { set = true; });
    EXPECT_TRUE(eventually([&] { return set.load(); }));
    other.join();
    int looks = 0;
    // The count rises from 1, so this condition cannot hold, and more than one look shows it was
    // polled again.
    EXPECT_FALSE(eventually([&] { return ++looks < 0; }, std::chrono::milliseconds(5)));
    EXPECT_GT(looks, 1);
}

TEST(Joined, ThePiecesInOrder) {
    const std::string owned = "mid";
    EXPECT_EQ(joined({}), "");
    EXPECT_EQ(joined({"a", owned, std::string(3, 'z'), ""}), "amidzzz");
    EXPECT_EQ(joined({std::string_view("n\0b", 3), "!"}), std::string("n\0b!", 4));
}

TEST(Recorder, KeepsWhatEachThreadAddedUntilTaken) {
    Recorder<int> r;
    std::vector<std::thread> adders;
    for (int t = 0; t < 4; ++t)
        adders.emplace_back([&r, t] {
            for (int i = 0; i < 100; ++i) r.add(t * 100 + i);
        });
    for (auto& a : adders) a.join();
    EXPECT_EQ(r.all().size(), 400u);
    // Reading with all() leaves the entries in place, so take() still returns 4 x 100 of them.
    EXPECT_EQ(r.take().size(), 400u);
    EXPECT_TRUE(r.all().empty());
    r.add(7);
    r.clear();
    r.add(8);
    EXPECT_EQ(r.take(), std::vector<int>{8});
}
