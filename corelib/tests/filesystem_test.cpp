/*
 * Checks the path-based file operations: special folders, existence, creating, renaming, moving,
 * deleting, listing, unique names and file URLs. Each test builds its own small tree in a
 * temporary folder, makes the calls, and then looks at the disk with the standard library to see
 * what really changed. Refusals are mostly tried before the successful call, on the same files, so
 * that damage done by a refused call shows up.
 */
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "corelib/files/JxFile.h"
#include "corelib/files/JxFileError.h"
#include "corelib/files/JxFileSystem.h"
#include "testsupport/ScopedEnv.h"
#include "testsupport/TempFolder.h"

using testsupport::ScopedEnv;
using testsupport::TempFolder;

namespace fs = std::filesystem;

namespace {

JxString js(const std::string& s) { return JxString(s.c_str()); }

// Holds a writable (exclusive) open on a file: the way to make the file "not
// permitted" to others even for root, whom file modes do not stop.
class HeldOpen {
public:
    // A constructor cannot return the result, so it is kept for ok(). The test must check that, or
    // a failed hold would make the later refusals meaningless. The open neither creates nor
    // truncates, so the contents stay.
    explicit HeldOpen(const std::string& path) : file_(path.c_str()) { ok_ = file_.open(false, false, false) == 0; }
    bool ok() const { return ok_; }

private:
    JxFile file_;
    bool ok_;
};

}  // namespace

TEST(FileErrors, Win32Mapping) {
    // Several inputs share a code: 5, 32 and 33 all become -401. 38 becomes 0, just as 0 does, so
    // it does not count as a failure.
    struct { uint32_t win32; int32_t code; } cases[] = {
        {0, 0}, {38, 0}, {2, -400}, {3, -400}, {5, -401}, {32, -401}, {33, -401}, {183, -402}, {80, -402},
        {39, -403}, {112, -421}, {8, -404}, {30, -405}, {29, -406}, {110, -408}, {4, -409}, {131, -410},
        {6, -413}, {17, -414}, {21, -415}, {123, -417}, {267, -417}, {1392, -418}, {145, -419}, {9999, -421},
    };
    for (const auto& c : cases) EXPECT_EQ(jxErrorFromWin32(c.win32), c.code) << c.win32;
}

TEST(FileSystem, SpecialFolders) {
    JxString out("untouched");
    // An invalid value in either number is refused and leaves out as it was.
    EXPECT_EQ(getSpecialFolderPath(3, 0, out), kJxFileBadFolderKind);
    EXPECT_EQ(getSpecialFolderPath(0, 5, out), kJxFileOtherFailure);
    EXPECT_EQ(out, "untouched");
    ASSERT_EQ(getSpecialFolderPath(0, 0, out), 0);
    ASSERT_FALSE(out.isEmpty());
    // This folder's path comes with a trailing separator, while the data folder's below comes
    // without one.
    EXPECT_EQ(out.cString()[out.byteLength() - 1], '/');
    EXPECT_TRUE(directoryExists(out));

    TempFolder dir;
    // Redirects the data folder into the temporary one, so the test does not touch the user's own.
    // Two levels are missing, so the parent has to be made as well.
    ScopedEnv data("XDG_DATA_HOME", (dir / "data/home").c_str());
    ASSERT_EQ(getSpecialFolderPath(1, 0, out), 0);
    EXPECT_EQ(out, js(dir / "data/home"));
    EXPECT_TRUE(fs::is_directory(dir / "data/home"));   // made when missing
}

TEST(FileSystem, ExistenceTests) {
    TempFolder dir;
    dir.write("f", "");
    dir.mkdir("d");
    // A trailing separator still names the directory, and a path that leads through a file names
    // nothing.
    struct { std::string path; bool file, directory; } cases[] = {
        {dir / "f", true, false}, {dir / "d", false, true}, {dir / "d/", false, true},
        {dir / "missing", false, false}, {dir / "f/x", false, false}, {"", false, false}, {"/", false, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fileExists(js(c.path)), c.file) << c.path;
        EXPECT_EQ(directoryExists(js(c.path)), c.directory) << c.path;
    }
}

TEST(FileSystem, CreateDirectoryPath) {
    TempFolder dir;
    dir.write("file", "");
    EXPECT_EQ(createDirectoryPath(js(dir / "a/b")), 0);
    EXPECT_TRUE(fs::is_directory(dir / "a/b"));
    EXPECT_EQ(createDirectoryPath(js(dir / "a/b")), 0);      // already there
    EXPECT_EQ(createDirectoryPath(js(dir / "a/c")), 0);      // parent already there
    EXPECT_TRUE(fs::is_directory(dir / "a/c"));
    EXPECT_EQ(createDirectoryPath(js(dir / "x/y/")), 0);     // trailing separator
    EXPECT_TRUE(fs::is_directory(dir / "x/y"));
    EXPECT_EQ(createDirectoryPath(js(dir / "file")), kJxFileAlreadyExists);
    // A file in the middle of the path blocks it and is reported as already existing, just like a
    // file at its end.
    EXPECT_EQ(createDirectoryPath(js(dir / "file/sub")), kJxFileAlreadyExists);
    EXPECT_EQ(createDirectoryPath("relative/path"), kJxFileInvalidName);
    EXPECT_EQ(createDirectoryPath(""), kJxFileInvalidName);

    EXPECT_EQ(createDirectory(js(dir.path()), "one"), 0);
    // Unlike createDirectoryPath, this refuses a directory that is already there and, next, does
    // not make a missing parent.
    EXPECT_EQ(createDirectory(js(dir.path()), "one"), kJxFileAlreadyExists);
    EXPECT_EQ(createDirectory(js(dir / "none"), "one"), kJxFileNotFound);
    EXPECT_EQ(createDirectory(js(dir.path()), ""), kJxFileInvalidName);
}

TEST(FileSystem, RenameReplacing) {
    TempFolder dir;
    dir.write("new", "NEW");
    dir.write("old", "OLD");
    dir.mkdir("d");
    const JxString n = js(dir / "new");
    // The source is a full path, but the target is a bare name within the source's folder.
    EXPECT_EQ(renameFileReplacing(n, "d"), kJxFileAlreadyExists);   // a directory stays
    EXPECT_EQ(dir.read("new"), "NEW");
    EXPECT_TRUE(fs::is_directory(dir / "d"));
    EXPECT_EQ(renameFileReplacing(js(dir / "missing"), "old"), kJxFileNotFound);
    EXPECT_EQ(renameFileReplacing(n, ""), kJxFileInvalidName);
    // Neither failed call may have removed the target. A rename that deleted it before checking
    // the source would lose it here.
    EXPECT_EQ(dir.read("old"), "OLD");
    ASSERT_EQ(renameFileReplacing(n, "old"), 0);
    EXPECT_EQ(dir.read("old"), "NEW");
    EXPECT_FALSE(fs::exists(dir / "new"));
    ASSERT_EQ(renameFileReplacing(js(dir / "old"), "fresh"), 0);   // no target: a plain rename
    EXPECT_EQ(dir.read("fresh"), "NEW");
}

TEST(FileSystem, RenameAndMove) {
    TempFolder dir;
    dir.write("f", "F");
    dir.write("g", "G");
    dir.mkdir("d");
    dir.mkdir("into");
    // Different contents under the same name, so that an overwrite by the refused move below would
    // show.
    dir.write("into/g", "other");
    const JxString f = js(dir / "f");

    EXPECT_EQ(renameFile(f, "d"), kJxFileAlreadyExists);    // onto a directory
    EXPECT_EQ(renameFile(f, "g"), kJxFileAlreadyExists);    // onto a file
    // The refused renames must have left source and targets as they were.
    EXPECT_EQ(dir.read("f"), "F");
    EXPECT_EQ(dir.read("g"), "G");
    EXPECT_TRUE(fs::is_directory(dir / "d"));
    EXPECT_EQ(renameFile(js(dir / "missing"), "x"), kJxFileNotFound);
    EXPECT_EQ(renameFile(js(dir / "d"), "x"), kJxFileNotFound);   // a directory is not a file
    EXPECT_EQ(renameFile(f, ""), kJxFileInvalidName);
    ASSERT_EQ(renameFile(f, "h"), 0);
    EXPECT_EQ(dir.read("h"), "F");
    EXPECT_FALSE(fs::exists(dir / "f"));

    EXPECT_EQ(moveFileToDirectory(js(dir / "g"), js(dir / "into")), kJxFileAlreadyExists);
    EXPECT_EQ(dir.read("into/g"), "other");
    EXPECT_EQ(moveFileToDirectory(js(dir / "h"), js(dir / "none")), kJxFileNotFound);
    EXPECT_EQ(moveFileToDirectory(js(dir / "h"), ""), kJxFileInvalidName);
    {
        // The writable open makes both operations fail. It ends with this block, and the same move
        // then succeeds.
        HeldOpen held(dir / "h");
        ASSERT_TRUE(held.ok());
        EXPECT_EQ(moveFileToDirectory(js(dir / "h"), js(dir / "into/")), kJxFileNotPermitted);
        EXPECT_EQ(renameFile(js(dir / "h"), "k"), kJxFileNotPermitted);
    }
    ASSERT_EQ(moveFileToDirectory(js(dir / "h"), js(dir / "into/")), 0);
    EXPECT_EQ(dir.read("into/h"), "F");
}

TEST(FileSystem, DeleteFile) {
    TempFolder dir;
    dir.write("ro", "x");
    ::chmod((dir / "ro").c_str(), 0444);
    dir.write("held", "x");
    dir.mkdir("d");
    // The read-only mode of the file itself does not prevent its deletion.
    EXPECT_EQ(deleteFile(js(dir / "ro")), 0);
    EXPECT_FALSE(fs::exists(dir / "ro"));
    EXPECT_EQ(deleteFile(js(dir / "ro")), kJxFileNotFound);
    // A directory is not a file for this call, so it is reported as not found.
    EXPECT_EQ(deleteFile(js(dir / "d")), kJxFileNotFound);
    EXPECT_EQ(deleteFile(""), kJxFileInvalidName);
    HeldOpen held(dir / "held");
    ASSERT_TRUE(held.ok());
    EXPECT_EQ(deleteFile(js(dir / "held")), kJxFileNotPermitted);
    EXPECT_TRUE(fs::exists(dir / "held"));
}

namespace {

// Handed to the listing as its untyped context, so that a plain function can collect entries and
// decide when to stop.
struct Visit {
    std::vector<std::string> seen;          // "directory|name|d or f"
    std::string stopAt;                     // name whose callback returns false
};

bool record(const JxString& directory, const JxString& name, bool isDirectory, void* context) {
    auto* v = static_cast<Visit*>(context);
    v->seen.push_back(std::string(directory.cString()) + "|" + name.cString() + (isDirectory ? "|d" : "|f"));
    // The entry is stored before the decision, so the one that stops the listing is itself in
    // seen.
    return v->stopAt != name.cString();
}

}  // namespace

TEST(FileSystem, EnumerateDirectory) {
    TempFolder dir;
    dir.write("b", "");
    dir.write(".hidden", "");
    dir.mkdir("a/inner");
    dir.write("a/z", "");
    dir.write("a/.dot", "");
    dir.mkdir(".hiddendir");
    dir.write(".hiddendir/x", "");
    // A pipe is neither a file nor a directory, and the listing must leave it out.
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    const std::string top = dir.path();

    Visit flat;
    EXPECT_EQ(enumerateDirectory(js(top + "/"), false, record, &flat), 0);
    // Names come sorted, "a" before "b" although "b" was made first. Dot names are skipped, and
    // the trailing separator of the argument is not carried into the reported directory.
    EXPECT_EQ(flat.seen, (std::vector<std::string>{top + "|a|d", top + "|b|f"}));

    Visit deep;
    EXPECT_EQ(enumerateDirectory(js(top), true, record, &deep), 0);
    // A directory is reported just before its own contents, and the listing then returns to the
    // upper level for "b".
    EXPECT_EQ(deep.seen, (std::vector<std::string>{top + "|a|d", top + "/a|inner|d", top + "/a|z|f",
                                                   top + "|b|f"}));

    Visit first{{}, "a"};
    EXPECT_EQ(enumerateDirectory(js(top), true, record, &first), kJxFileListingStopped);
    EXPECT_EQ(first.seen.size(), 1u);

    Visit nested{{}, "inner"};   // a stop inside a subdirectory ends every level
    EXPECT_EQ(enumerateDirectory(js(top), true, record, &nested), kJxFileListingStopped);
    // Neither "z" beside the stopping entry nor "b" one level up may follow.
    EXPECT_EQ(nested.seen, (std::vector<std::string>{top + "|a|d", top + "/a|inner|d"}));

    Visit none;
    EXPECT_EQ(enumerateDirectory(js(top + "/b"), false, record, &none), kJxFileNotFound);
    EXPECT_EQ(enumerateDirectory(js(top + "/missing"), false, record, &none), kJxFileNotFound);
    EXPECT_EQ(enumerateDirectory("", false, record, &none), kJxFileInvalidName);
    EXPECT_TRUE(none.seen.empty());

    // The root is reported as "/", and a stop on the first entry ends the listing.
    Visit root;
    // Captures nothing and reaches its Visit through the context, as record does. The root needs
    // at least one visible entry for the stop to happen.
    auto stopFirst = [](const JxString& d, const JxString& n, bool, void* c) {
        static_cast<Visit*>(c)->seen.push_back(d.cString());
        return false;
    };
    EXPECT_EQ(enumerateDirectory("/", false, stopFirst, &root), kJxFileListingStopped);
    EXPECT_EQ(root.seen, (std::vector<std::string>{"/"}));
}

TEST(FileSystem, MakeUniqueFileName) {
    TempFolder dir;
    const JxString d = js(dir.path());
    JxString out("stale");
    // The name is the prefix followed by the lowest free four-digit number.
    ASSERT_EQ(makeUniqueFileName(d, "x", out), 0);
    EXPECT_EQ(out, js(dir / "x0000"));
    EXPECT_FALSE(fs::exists(dir / "x0000"));     // only chosen, not made
    ASSERT_EQ(makeUniqueFileName(js(dir.path() + "/"), "", out), 0);
    EXPECT_EQ(out, js(dir / "TEMP0000"));
    dir.mkdir("y0000");                          // a directory does not take the name
    ASSERT_EQ(makeUniqueFileName(d, "y", out), 0);
    EXPECT_EQ(out, js(dir / "y0000"));

    struct { const char* prefix; int32_t status; } refused[] = {
        {"a.b", kJxFileInvalidName}, {"a/b", kJxFileInvalidName}, {"a\"b", kJxFileInvalidName},
    };
    for (const auto& c : refused) {
        out = "stale";
        EXPECT_EQ(makeUniqueFileName(d, c.prefix, out), c.status) << c.prefix;
        // On failure the output is emptied, so an old name cannot be mistaken for a result.
        EXPECT_TRUE(out.isEmpty());
    }
    EXPECT_EQ(makeUniqueFileName(js(dir / "none"), "x", out), kJxFileNotFound);

    // Uses up all the numbers from 0000 to 9999. After the first file the next free name is z0001;
    // after the last there is none, and the call has to fail instead of going to five digits.
    for (int i = 0; i < 10000; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "z%04d", i);
        dir.write(name, "");
        if (i == 0) {
            ASSERT_EQ(makeUniqueFileName(d, "z", out), 0);
            EXPECT_EQ(out, js(dir / "z0001"));
        }
    }
    EXPECT_EQ(makeUniqueFileName(d, "z", out), kJxFileAlreadyExists);
    EXPECT_TRUE(out.isEmpty());
}

TEST(FileSystem, FileUrls) {
    // Escaping works on UTF-8 bytes, so the single character in the last row becomes three
    // escapes. Separators stay, while a percent sign has to become %25 or it could not be
    // converted back.
    struct { const char* path; const char* url; } cases[] = {
        {"/home/user/My Presets/a b.kap", "file:///home/user/My%20Presets/a%20b.kap"},
        {"/tmp/100%/#1", "file:///tmp/100%25/%231"},
        {"/\xe2\x82\xac", "file:///%E2%82%AC"},
    };
    for (const auto& c : cases) {
        JxString url, back;
        ASSERT_TRUE(fileUrlFromPath(c.path, url)) << c.path;
        EXPECT_EQ(url, c.url);
        // Converting back must give the exact path, which shows that nothing is lost or escaped
        // twice.
        ASSERT_TRUE(pathFromFileUrl(url, back));
        EXPECT_EQ(back, c.path);
    }
    JxString out("stale");
    EXPECT_FALSE(fileUrlFromPath("relative/p", out));
    EXPECT_TRUE(out.isEmpty());
    out = "stale";
    EXPECT_FALSE(fileUrlFromPath("file:///already/url", out));
    EXPECT_TRUE(out.isEmpty());
    // A URL of another scheme has no file path.
    EXPECT_FALSE(pathFromFileUrl("jxdevice://0x00210007:/preset/1/2", out));
    EXPECT_FALSE(pathFromFileUrl(js("file:///" + std::string(2100, 'a')), out));
    // The prefix has 8 characters, and 8 + 2076 is just 2084, the longest accepted URL.
    EXPECT_TRUE(pathFromFileUrl(js("file:///" + std::string(2076, 'a')), out));   // 2084 in all
    // The path itself has 2081 characters, but each space becomes three: 7 + 1 + 3 * 2080 = 6248.
    // The limit applies to the escaped URL.
    EXPECT_FALSE(fileUrlFromPath(js("/" + std::string(2080, ' ')), out));          // URL would exceed 2084
}
