/*
 * Runs the file system functions on real files and checks both the returned status and what is
 * left on disk. Each test makes its own TempFolder, so none relies on files from another, but the
 * steps inside a test build on each other and their order matters. The folder walks go through the
 * record callback, which collects the entries in a Walk passed as the context pointer.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "testsupport/TempFolder.h"
#include "driverlib/FileSystemUtils.h"
#include "driverlib/PathStatus.h"

using testsupport::TempFolder;

using namespace jxdrv;

namespace fs = std::filesystem;
using namespace jxdrv::jxpath;

namespace {
JxStringEx P(const std::string& s) { return JxStringEx(s.c_str()); }

struct Walk {
    std::vector<std::string> seen;
    // A negative value lets the walk run to its end.
    int stopAfter = -1;
};

// Stores the last part of the folder, the name, and a closing slash for folders: "/tmp/t/d" with
// "inner.txt" becomes "d/inner.txt". It returns false once stopAfter entries are stored, which
// asks the walk to stop.
bool record(const JxStringEx& folder, const JxStringEx& name, bool isFolder, void* ctx)
{
    auto* w = static_cast<Walk*>(ctx);
    std::string f = folder.c_str();
    w->seen.push_back(f.substr(f.rfind('/') + 1) + "/" + name.c_str() + (isFolder ? "/" : ""));
    return w->stopAfter < 0 || int(w->seen.size()) < w->stopAfter;
}
} // namespace

TEST(FileSystemUtils, ExistenceAndAttributes)
{
    TempFolder t;
    t.write("f.txt", "x");
    t.write(".hidden", "x");
    EXPECT_TRUE(fileExists(P(t / "f.txt")));
    EXPECT_FALSE(fileExists(P(t.path())));
    EXPECT_TRUE(directoryExists(P(t.path())));
    EXPECT_FALSE(directoryExists(P(t / "f.txt")));
    EXPECT_FALSE(fileExists(P(t / "missing")));

    uint32_t flags = 0;
    EXPECT_EQ(getPathAttributes(P(t / "f.txt"), flags), kOk);
    EXPECT_EQ(flags, 0u);
    // Without owner write permission the flags become 1, while a name starting with a dot gives 2.
    // Attributes are reported for files only, so the folder itself answers kNotFound below.
    fs::permissions(t / "f.txt", fs::perms::owner_write, fs::perm_options::remove);
    EXPECT_EQ(getPathAttributes(P(t / "f.txt"), flags), kOk);
    EXPECT_EQ(flags, 1u);
    flags = 0;
    EXPECT_EQ(getPathAttributes(P(t / ".hidden"), flags), kOk);
    EXPECT_EQ(flags, 2u);
    EXPECT_EQ(getPathAttributes(P(t.path()), flags), kNotFound);
    EXPECT_EQ(getPathAttributes(P(t / "missing"), flags), kNotFound);
}

TEST(FileSystemUtils, SpecialFolders)
{
    TempFolder t;
    // The environment belongs to the whole process, so the old value is kept and put back before
    // the test goes on. An empty old value is treated like an unset one.
    std::string oldHome = getenv("XDG_DATA_HOME") ? getenv("XDG_DATA_HOME") : "";
    setenv("XDG_DATA_HOME", (t / "data").c_str(), 1);
    JxStringEx out;
    EXPECT_EQ(getSpecialFolder(1, 0, out), kOk);
    EXPECT_STREQ(out.c_str(), (t / "data").c_str());
    EXPECT_TRUE(directoryExists(out));   // created when missing
    if (oldHome.empty())
        unsetenv("XDG_DATA_HOME");
    else
        setenv("XDG_DATA_HOME", oldHome.c_str(), 1);

    EXPECT_EQ(getSpecialFolder(0, 0, out), kOk);
    EXPECT_TRUE(directoryExists(out));
    EXPECT_EQ(getSpecialFolder(0, 1, out), kOk);
    EXPECT_STREQ(out.c_str(), "/var/tmp");
    // The two arguments fail differently: an unsupported second value gives kFailure, an
    // unsupported first value gives kUnknownFolderKind.
    EXPECT_EQ(getSpecialFolder(0, 2, out), kFailure);
    EXPECT_EQ(getSpecialFolder(3, 0, out), kUnknownFolderKind);
}

TEST(FileSystemUtils, CreateDeleteAndTempNames)
{
    TempFolder t;
    EXPECT_EQ(createNewFile(P(t.path()), "new.bin"), kOk);
    EXPECT_TRUE(fs::exists(t / "new.bin"));
    EXPECT_EQ(createNewFile(P(t.path()), "new.bin"), kAlreadyExists);

    fs::permissions(t / "new.bin", fs::perms::owner_write, fs::perm_options::remove);
    EXPECT_EQ(deletePath(P(t / "new.bin")), kOk);   // read-only is cleared first
    EXPECT_FALSE(fs::exists(t / "new.bin"));
    // The file is already gone here, and deletePath answers a missing file and a folder with the
    // same status.
    EXPECT_EQ(deletePath(P(t / "new.bin")), kBadPathArgument);
    EXPECT_EQ(deletePath(P(t.path())), kBadPathArgument);

    JxStringEx temp;
    EXPECT_EQ(makeTempFileName(P(t.path() + "/"), "jx", temp), kOk);
    // The call creates the file as well as choosing its name.
    EXPECT_TRUE(fileExists(temp));
    // rfind with position 0 can match only at the start, so a result of 0 means the name begins
    // with the folder and the prefix.
    EXPECT_EQ(std::string(temp.c_str()).rfind(t.path() + "/jx", 0), 0u);
    EXPECT_EQ(makeTempFileName(P(t / "nope"), "jx", temp), kNotFound);
    EXPECT_EQ(makeTempFileName(P(""), "jx", temp), kOk);
    EXPECT_TRUE(fileExists(temp));
    fs::remove(temp.c_str());
}

TEST(FileSystemUtils, MoveAndRename)
{
    TempFolder t;
    t.write("a.txt", "A");
    fs::create_directory(t / "sub");
    EXPECT_EQ(moveIntoFolder(P(t / "a.txt"), P(t / "sub")), kOk);
    EXPECT_EQ(t.read("sub/a.txt"), "A");
    EXPECT_EQ(renameInPlace(P(t / "sub/a.txt"), "b.txt"), kOk);
    EXPECT_EQ(t.read("sub/b.txt"), "A");
    EXPECT_EQ(renameInPlace(P(t / "sub/missing"), "c.txt"), kNotFound);
    // Sets up a clash: renaming b.txt must report kAlreadyExists, and the content "C" proves that
    // the existing file was not overwritten.
    t.write("sub/c.txt", "C");
    EXPECT_EQ(renameInPlace(P(t / "sub/b.txt"), "c.txt"), kAlreadyExists);
    EXPECT_EQ(t.read("sub/c.txt"), "C");
    EXPECT_EQ(moveIntoFolder(P(""), P(t.path())), kBadPathArgument);
    EXPECT_EQ(moveIntoFolder(P(t / "sub/c.txt"), P("")), kBadPathArgument);
    EXPECT_EQ(renameInPlace(P(t / "sub/c.txt"), ""), kBadPathArgument);
}

TEST(FileSystemUtils, DirectoriesAndLongPaths)
{
    TempFolder t;
    EXPECT_EQ(createDirectoryPath(P(t / "x/y/z")), kOk);
    EXPECT_TRUE(fs::is_directory(t / "x/y/z"));
    // Repeating createDirectoryPath on an existing path succeeds, whereas createDirectoryIn
    // reports kAlreadyExists for the same situation.
    EXPECT_EQ(createDirectoryPath(P(t / "x/y/z")), kOk);
    EXPECT_EQ(createDirectoryPath(P("relative/dir")), kInvalidName);
    EXPECT_EQ(createDirectoryIn(P(t / "x"), "w"), kOk);
    EXPECT_EQ(createDirectoryIn(P(t / "x"), "w"), kAlreadyExists);

    t.write("x/file", "f");
    EXPECT_EQ(removeDirectory(P(t / "x/file")), kShellFolderFailed);
    // x/y still holds z at this point, so this must run before z is removed. It shows that removal
    // does not descend into sub-folders.
    EXPECT_EQ(removeDirectory(P(t / "x/y")), kFolderNotEmpty);
    EXPECT_EQ(removeDirectory(P(t / "x/y/z")), kOk);
    EXPECT_EQ(removeDirectory(P(t / "x/y/z")), kNotFound);

    // A path over 260 characters is refused, never cut to another path.
    std::string longPath = t.path() + "/" + std::string(300, 'n');
    EXPECT_EQ(createDirectoryPath(P(longPath)), kInvalidName);
    EXPECT_EQ(deletePath(P(longPath)), kBadPathArgument);
    // Looks for the folder that would exist if the name had been shortened to 260 characters.
    EXPECT_FALSE(fs::exists(longPath.substr(0, 260)));
}

TEST(FileSystemUtils, NormalizePath)
{
    TempFolder t;
    // The folders a, b and c are never created, so the result depends on the text alone: "a/.."
    // cancels out, "." disappears, and passing true drops the last slash.
    JxStringEx p(P(t.path() + "/a/../b/./c/"));
    EXPECT_EQ(normalizePath(p, true), kOk);
    EXPECT_STREQ(p.c_str(), (t.path() + "/b/c").c_str());
    JxStringEx keep(P(t.path() + "/b/"));
    EXPECT_EQ(normalizePath(keep, false), kOk);
    EXPECT_STREQ(keep.c_str(), (t.path() + "/b/").c_str());
    // The root keeps its slash even when true is passed.
    JxStringEx root("/");
    EXPECT_EQ(normalizePath(root, true), kOk);
    EXPECT_STREQ(root.c_str(), "/");
    JxStringEx bad(P(t.path() + "/a*b"));
    EXPECT_EQ(normalizePath(bad, true), kRefusedCharacter);
    JxStringEx empty;
    EXPECT_EQ(normalizePath(empty, true), kInvalidName);
    // 271 characters, which is above the limit of 260.
    JxStringEx tooLong(P("/" + std::string(270, 'q')));
    EXPECT_EQ(normalizePath(tooLong, true), kInvalidName);
}

TEST(FileSystemUtils, EnumerateFolderSkipsHiddenAndStops)
{
    TempFolder t;
    t.write("a.txt", "");
    t.write(".hidden", "");
    fs::create_directory(t / "d");
    t.write("d/inner.txt", "");
    fs::create_directory(t / "d/e");
    t.write("z.txt", "");

    Walk flat;
    EXPECT_EQ(enumerateFolder(P(t.path()), false, record, &flat), kOk);
    // Sorted because the order in which a folder lists its entries is not fixed.
    std::sort(flat.seen.begin(), flat.seen.end());
    std::string leaf = t.path().substr(t.path().rfind('/') + 1);
    EXPECT_EQ(flat.seen, (std::vector<std::string>{leaf + "/a.txt", leaf + "/d/", leaf + "/z.txt"}));

    Walk deep;
    EXPECT_EQ(enumerateFolder(P(t.path()), true, record, &deep), kOk);
    // The five are a.txt, d, d/inner.txt, d/e and z.txt; .hidden is left out.
    EXPECT_EQ(deep.seen.size(), 5u);
    EXPECT_NE(std::find(deep.seen.begin(), deep.seen.end(), "d/inner.txt"), deep.seen.end());
    EXPECT_NE(std::find(deep.seen.begin(), deep.seen.end(), "d/e/"), deep.seen.end());

    Walk stop;
    stop.stopAfter = 1;
    EXPECT_EQ(enumerateFolder(P(t.path()), true, record, &stop), kStoppedByCallback);
    EXPECT_EQ(stop.seen.size(), 1u);

    Walk nested;   // stopping inside a sub-folder stops the whole walk
    nested.stopAfter = 3;
    EXPECT_EQ(enumerateFolder(P(t.path()), true, record, &nested), kStoppedByCallback);
    // Three of the five possible entries, so no callback came after the one that returned false.
    EXPECT_EQ(nested.seen.size(), 3u);

    EXPECT_EQ(enumerateFolder(P(t / "missing"), false, record, &flat), kNotFound);
}
