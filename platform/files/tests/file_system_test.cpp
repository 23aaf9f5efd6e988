/*
 * Checks the file layer against a real directory tree and expects Win32-style error codes for what
 * the POSIX calls underneath report. Tests that touch the disk build their files in a temporary
 * folder first, then call one operation at a time, so later expectations rely on what earlier
 * calls left in place. Failures are checked as closely as successes, including that a refused call
 * leaves files or output strings unchanged. Path and URL conversions are compared as plain
 * strings, and folder lookups run under replaced environment variables.
 */
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <vector>
#include <unistd.h>

#include "testsupport/ScopedEnv.h"
#include "testsupport/TempFolder.h"
#include "platform/files/FileHandle.h"
#include "platform/files/FileSystem.h"
#include "platform/files/FileUrl.h"
#include "platform/files/KnownFolders.h"
#include "platform/files/Win32Error.h"

using testsupport::ScopedEnv;
using testsupport::TempFolder;

using namespace platform::files;
namespace fs = std::filesystem;

namespace {

struct Listed {
    std::vector<std::string> names;
    // Parallel to names: index i in both describes the same entry. The name pointer is stored as
    // null because the text is already copied into names.
    std::vector<DirectoryEntry> flags;
    // The default is out of reach, so a listing runs to its end unless a test lowers it.
    size_t stopAfter = SIZE_MAX;
};

// Returning false ends the listing. The entry is stored before the count is compared, so with
// stopAfter 2 the second call stores its entry, finds 2 < 2 false and stops.
bool collect(const DirectoryEntry& e, void* context) {
    auto* l = static_cast<Listed*>(context);
    l->names.push_back(e.name);
    l->flags.push_back({nullptr, e.directory, e.hidden, e.system});
    return l->names.size() < l->stopAfter;
}

// Keeps an existing file open with exclusive sharing until the end of the scope. The constructor
// drops the open's result, so a test must check held() before relying on the lock.
class LockedFile {
public:
    explicit LockedFile(const std::string& path) {
        openFile(path.c_str(), FileAccess::ReadWrite, FileShare::Exclusive, FileDisposition::OpenExisting, &h_);
    }
    ~LockedFile() { closeFile(h_); }
    bool held() const { return h_ != kInvalidFileHandle; }

private:
    FileHandle h_ = kInvalidFileHandle;
};

}  // namespace

TEST(FileSystem, ListingIsSortedAndFlagsEntries) {
    TempFolder dir;
    dir.write("b", "");
    dir.write(".hidden", "");
    dir.write("a", "");
    fs::create_directory(dir / "c");
    // A FIFO is neither a regular file nor a directory; it is the entry expected to carry the
    // system flag.
    ASSERT_EQ(::mkfifo((dir / "p").c_str(), 0600), 0);
    Listed l;
    ASSERT_EQ(listDirectory(dir.path().c_str(), collect, &l), 0u);
    // Created out of order to show the sorting. This must be an ASSERT: the fixed indexes below
    // are valid only once the five names are known to be there.
    ASSERT_EQ(l.names, (std::vector<std::string>{".hidden", "a", "b", "c", "p"}));
    EXPECT_TRUE(l.flags[0].hidden);
    EXPECT_FALSE(l.flags[1].hidden);
    EXPECT_TRUE(l.flags[3].directory);
    EXPECT_FALSE(l.flags[2].directory);
    EXPECT_TRUE(l.flags[4].system);
    EXPECT_FALSE(l.flags[1].system);

    Listed stopped;
    stopped.stopAfter = 2;
    // A callback that stops early is not an error; the listing still returns 0.
    EXPECT_EQ(listDirectory(dir.path().c_str(), collect, &stopped), 0u);
    EXPECT_EQ(stopped.names.size(), 2u);

    Listed none;
    // An existing file that is no directory and a missing path give different codes.
    EXPECT_EQ(listDirectory((dir / "a").c_str(), collect, &none), kErrorDirectory);
    EXPECT_EQ(listDirectory((dir / "zz").c_str(), collect, &none), kErrorPathNotFound);
}

TEST(FileSystem, MoveNeverReplacesAndRefusesLockedSource) {
    TempFolder dir;
    dir.write("a", "A");
    dir.write("b", "B");
    fs::create_directory(dir / "d");
    EXPECT_EQ(moveFile((dir / "a").c_str(), (dir / "b").c_str(), kMoveCopyAllowed), kErrorAlreadyExists);
    // An existing directory as target is refused too; the source is not moved inside it.
    EXPECT_EQ(moveFile((dir / "a").c_str(), (dir / "d").c_str(), kMoveCopyAllowed), kErrorAlreadyExists);
    EXPECT_EQ(dir.read("b"), "B");
    EXPECT_EQ(moveFile((dir / "zz").c_str(), (dir / "c").c_str(), 0), kErrorFileNotFound);
    {
        // The lock lives only in this block. Both calls must fail while it is held, and the move
        // after the block succeeds because the handle is closed by then.
        LockedFile lock(dir / "a");
        ASSERT_TRUE(lock.held());
        EXPECT_EQ(moveFile((dir / "a").c_str(), (dir / "c").c_str(), 0), kErrorSharingViolation);
        EXPECT_EQ(deleteFile((dir / "a").c_str()), kErrorSharingViolation);
    }
    EXPECT_EQ(moveFile((dir / "a").c_str(), (dir / "d/a").c_str(), kMoveWriteThrough), 0u);
    EXPECT_EQ(dir.read("d/a"), "A");
    EXPECT_FALSE(fs::exists(dir / "a"));
}

TEST(FileSystem, MoveAcrossFileSystemsCopiesThenDeletes) {
    TempFolder here;
    const char* other = "/dev/shm";
    struct stat a, b;
    // The test needs two different devices; with equal st_dev a plain rename would work and the
    // copy path would never run.
    if (::stat(here.path().c_str(), &a) != 0 || ::stat(other, &b) != 0 || a.st_dev == b.st_dev)
        GTEST_SKIP() << "no second file system beside the temporary folder";
    here.write("f", "payload");
    ::chmod((here / "f").c_str(), 0640);
    // The process id keeps simultaneous runs from meeting on the same name in the shared
    // directory.
    std::string target = std::string(other) + "/kasmo-move-" + std::to_string(::getpid());
    // Without kMoveCopyAllowed the move must fail and leave the source, which the next call moves.
    EXPECT_EQ(moveFile((here / "f").c_str(), target.c_str(), 0), kErrorNotSameDevice);
    ASSERT_EQ(moveFile((here / "f").c_str(), target.c_str(), kMoveCopyAllowed), 0u);
    EXPECT_FALSE(fs::exists(here / "f"));
    std::ifstream in(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "payload");
    struct stat st;
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // The mask drops the file type bits. The mode was set explicitly to 0640 above, so a copy that
    // merely took default permissions would show here.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // The target lies outside the temporary folder, so it has to be removed by hand.
    fs::remove(target);
}

TEST(FileSystem, DirectoriesAndDeletion) {
    TempFolder dir;
    dir.write("f", "");
    EXPECT_EQ(createDirectory((dir / "d").c_str()), 0u);
    EXPECT_EQ(createDirectory((dir / "d").c_str()), kErrorAlreadyExists);
    EXPECT_EQ(createDirectory((dir / "f").c_str()), kErrorAlreadyExists);
    // Missing parents are not created: x does not exist, so x/y fails.
    EXPECT_EQ(createDirectory((dir / "x/y").c_str()), kErrorPathNotFound);
    dir.write("d/inner", "");
    EXPECT_EQ(removeDirectory((dir / "d").c_str()), kErrorDirNotEmpty);
    EXPECT_EQ(removeDirectory((dir / "f").c_str()), kErrorDirectory);
    EXPECT_EQ(deleteFile((dir / "d").c_str()), kErrorAccessDenied);
    // Emptying the directory is what lets the removeDirectory below succeed where it failed
    // before.
    EXPECT_EQ(deleteFile((dir / "d/inner").c_str()), 0u);
    EXPECT_EQ(deleteFile((dir / "d/inner").c_str()), kErrorFileNotFound);
    EXPECT_EQ(removeDirectory((dir / "d").c_str()), 0u);

    ASSERT_EQ(setReadOnly((dir / "f").c_str(), true), 0u);
    FileAttributes attr;
    ASSERT_EQ(getFileAttributes((dir / "f").c_str(), &attr), 0u);
    EXPECT_TRUE(attr.readOnly);
    EXPECT_FALSE(attr.directory);
    EXPECT_EQ(getFileAttributes((dir / "nope").c_str(), &attr), kErrorFileNotFound);

    std::string unique;
    ASSERT_EQ(createUniqueFile(dir.path().c_str(), "kx", unique), 0u);
    // rfind with position 0 can match only at the start, so this tests for the prefix.
    EXPECT_EQ(unique.rfind(dir / "kx", 0), 0u);
    EXPECT_TRUE(fs::is_regular_file(unique));
    EXPECT_EQ(createUniqueFile((dir / "none").c_str(), "kx", unique), kErrorPathNotFound);
}

// The paths need not exist. In /a/b/../c the .. drops b, a .. at the root stays at the root, and a
// trailing slash survives.
TEST(FileSystem, FullPathResolvesLexically) {
    std::string cwd = fs::current_path().string();
    struct { const char* in; std::string out; } cases[] = {
        {"/a/b/../c", "/a/c"}, {"/a/./b//c/", "/a/b/c/"}, {"/..", "/"}, {"/", "/"},
        {"x/y", cwd + "/x/y"},
    };
    for (const auto& c : cases) {
        std::string out;
        ASSERT_EQ(fullPath(c.in, out), 0u) << c.in;
        EXPECT_EQ(out, c.out) << c.in;
    }
}

// Each byte outside the plain set becomes its own escape, so the two UTF-8 bytes C3 A9 give
// %C3%A9.
TEST(FileUrl, RoundTripsAndRefusals) {
    struct { const char* path; const char* url; } cases[] = {
        {"/tmp/a b/c.kap", "file:///tmp/a%20b/c.kap"},
        {"/x/%#?", "file:///x/%25%23%3F"},
        {"/caf\xc3\xa9", "file:///caf%C3%A9"},
        {"/", "file:///"},
    };
    for (const auto& c : cases) {
        std::string url, back;
        ASSERT_TRUE(fileUrlFromPath(c.path, url)) << c.path;
        EXPECT_EQ(url, c.url);
        ASSERT_TRUE(pathFromFileUrl(url.c_str(), back)) << url;
        EXPECT_EQ(back, c.path);
    }
    std::string out = "untouched";
    EXPECT_FALSE(fileUrlFromPath("relative/x", out));
    EXPECT_FALSE(fileUrlFromPath("file:///tmp/x", out));   // already a URL
    // In order: another scheme, a remote host, a cut-off escape, an encoded NUL and a URL without
    // an absolute path.
    for (const char* bad : {"http://x/y", "file://server/share", "file:///a%2", "file:///a%00b", "file:rel"})
        EXPECT_FALSE(pathFromFileUrl(bad, out)) << bad;
    EXPECT_EQ(out, "untouched");
    // The scheme is matched without regard to case, localhost counts as this machine, and %41
    // decodes to A.
    ASSERT_TRUE(pathFromFileUrl("FILE://localhost/a%41", out));
    EXPECT_EQ(out, "/aA");
}

TEST(SpecialFolders, FollowXdgSettings) {
    TempFolder dir;
    ScopedEnv home("HOME", dir.path().c_str());
    ScopedEnv tmp("TMPDIR", (dir / "t").c_str());
    ScopedEnv data("XDG_DATA_HOME", nullptr);
    ScopedEnv config("XDG_CONFIG_HOME", nullptr);
    ScopedEnv docs("XDG_DOCUMENTS_DIR", nullptr);
    ScopedEnv dataDirs("XDG_DATA_DIRS", (dir / "sys:/usr/share").c_str());
    fs::create_directories(dir / ".config");
    // The setting is read past a comment line, and $HOME in it must expand to the replaced home
    // directory.
    dir.write(".config/user-dirs.dirs", "# comment\nXDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n");

    std::string out;
    // The temporary folder is expected with a trailing slash; the other folders below come without
    // one.
    ASSERT_EQ(getKnownFolder(KnownFolder::Temporary, false, out), 0u);
    EXPECT_EQ(out, dir / "t/");
    ASSERT_EQ(getKnownFolder(KnownFolder::AppData, true, out), 0u);
    EXPECT_EQ(out, dir / ".local/share");
    EXPECT_TRUE(fs::is_directory(out));
    ASSERT_EQ(getKnownFolder(KnownFolder::Documents, true, out), 0u);
    EXPECT_EQ(out, dir / "Docs");
    EXPECT_TRUE(fs::is_directory(out));
    ASSERT_EQ(getKnownFolder(KnownFolder::CommonAppData, false, out), 0u);
    // Only the first entry of the colon-separated list is used.
    EXPECT_EQ(out, dir / "sys");
    ASSERT_EQ(getKnownFolder(KnownFolder::CommonDocuments, false, out), 0u);
    EXPECT_EQ(out, dir / "Public");
    {
        // A relative TMPDIR is ignored in favour of /tmp/.
        ScopedEnv relative("TMPDIR", "relative");
        ASSERT_EQ(getKnownFolder(KnownFolder::Temporary, false, out), 0u);
        EXPECT_EQ(out, "/tmp/");
    }
}
