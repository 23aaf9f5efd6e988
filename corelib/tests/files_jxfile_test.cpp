/*
 * Checks the disk file class against real files in a temporary folder: opening, seeking, sharing,
 * truncating, whole-file transfers and windows onto part of a file. File contents are prepared and
 * verified through the folder object rather than through the class under test, so an error in one
 * direction cannot hide one in the other. Calls report through return values and lastError(), and
 * both are checked.
 */
#include <gtest/gtest.h>
#include <string>

#include "corelib/files/JxFile.h"
#include "corelib/files/JxFileError.h"
#include "testsupport/TempFolder.h"
#include "buffer_text.h"

using testsupport::TempFolder;

namespace {

// Reaches the window that no public constructor sets.
class WindowedFile : public JxFile {
public:
    // start is a file offset and length a byte count: (2, 5) covers file bytes 2 to 6.
    WindowedFile(const JxString& path, int64_t start, int64_t length) : JxFile(path, start, length) {}
};

}  // namespace

// The flags of open are read-only, create and truncate, in that order.
TEST(JxFile, OpenMissingAndCreate) {
    TempFolder dir;
    JxFile missing((dir / "new").c_str());
    EXPECT_EQ(missing.open(true, true, true), kJxFileNotFound);   // read-only ignores create
    EXPECT_FALSE(missing.isOpen());
    EXPECT_EQ(missing.open(false, false, false), kJxFileNotFound);
    EXPECT_EQ(missing.lastError(), kJxFileNotFound);
    ASSERT_EQ(missing.open(false, true, false), 0);
    EXPECT_EQ(missing.write("ab", 2), 2u);
    missing.close();
    EXPECT_EQ(dir.read("new"), "ab");

    // Create makes the file but not a missing parent folder.
    JxFile inMissingFolder((dir / "none/f").c_str());
    EXPECT_EQ(inMissingFolder.open(false, true, false), kJxFileNotFound);
    JxFile folder(dir.path().c_str());
    EXPECT_EQ(folder.open(true, false, false), kJxFileNotPermitted);
}

TEST(JxFile, WritableOpenAppendsUnlessTruncating) {
    TempFolder dir;
    dir.write("f", "abc");
    JxFile f((dir / "f").c_str());
    ASSERT_EQ(f.open(false, false, false), 0);
    // The position starts at the end, 3, which is why the next write extends the contents.
    EXPECT_EQ(f.tell(), 3);
    f.write("de", 2);
    f.close();
    EXPECT_EQ(dir.read("f"), "abcde");
    ASSERT_EQ(f.open(false, false, true), 0);
    f.write("x", 1);
    f.close();
    EXPECT_EQ(dir.read("f"), "x");
}

TEST(JxFile, SeekTargetsAndClamping) {
    TempFolder dir;
    dir.write("f", "0123456789");
    // A successful seek returns the position it left, not the one it reached. From 6, offset -2
    // with origin 0 returns 6 and lands on 4; offset -7 would land on -1, so it returns -1 and
    // stays at 6.
    struct { int64_t from, offset; int32_t origin; int64_t result, after; int32_t error; } cases[] = {
        {6, 0, 1, 6, 0, 0},        // to the start, returning the previous position
        {6, 3, 7, 6, 0, 0},        // an unknown origin goes to 0 whatever the offset
        {6, -2, 0, 6, 4, 0},       // from the current position
        {6, 50, 1, 6, 10, 0},      // past the end lands on the end
        {6, -7, 0, -1, 6, kJxFileSeekError},   // before the start fails and stays
        {6, -1, 1, -1, 6, kJxFileSeekError},
    };
    JxFile f((dir / "f").c_str());
    ASSERT_EQ(f.open(true, false, false), 0);
    for (const auto& c : cases) {
        // Puts every row at its own start, so that no row depends on where the one before ended.
        f.seek(c.from, IJxFile::kSeekStart);
        EXPECT_EQ(f.seek(c.offset, c.origin), c.result) << c.offset << "/" << c.origin;
        EXPECT_EQ(f.lastError(), c.error) << c.offset << "/" << c.origin;
        EXPECT_EQ(f.tell(), c.after) << c.offset << "/" << c.origin;
    }
    f.seek(8, IJxFile::kSeekStart);
    EXPECT_EQ(readText(f, 10), "89");   // a short read is the end, not an error
    // The last table row left a seek error behind, and later successful calls must have cleared
    // it.
    EXPECT_EQ(f.lastError(), 0);
    EXPECT_EQ(readText(f, 10), "");
}

TEST(JxFile, ClosedFileRefusesEverything) {
    JxFile f("/nonexistent/kasmo");
    char b[4];
    EXPECT_EQ(f.read(b, 4), 0u);
    EXPECT_EQ(f.lastError(), kJxFileInvalidHandle);
    f.close();
    // Closing a file that was never open clears the error, so the refusal of the following write
    // is seen afresh.
    EXPECT_EQ(f.lastError(), 0);
    EXPECT_EQ(f.write(b, 4), 0u);
    EXPECT_EQ(f.lastError(), kJxFileInvalidHandle);
    // These three signal failure with -1, as 0 would be a valid position or size. read and write
    // return a count of 0 instead.
    for (int64_t r : {f.seek(0, 1), f.tell(), f.size()}) EXPECT_EQ(r, -1);
    EXPECT_FALSE(f.truncate());
    EXPECT_EQ(f.lastError(), kJxFileInvalidHandle);
}

TEST(JxFile, WriterExcludesOtherOpeners) {
    TempFolder dir;
    dir.write("f", "data");
    JxFile writer((dir / "f").c_str()), other((dir / "f").c_str());
    ASSERT_EQ(writer.open(false, false, false), 0);
    EXPECT_EQ(other.open(true, false, false), kJxFileNotPermitted);
    EXPECT_EQ(other.open(false, true, true), kJxFileNotPermitted);
    JxBuffer b;
    // readAll and writeAll open the file themselves when it is closed, so they meet the same
    // exclusion.
    EXPECT_EQ(other.readAll(b), kJxFileNotPermitted);
    EXPECT_EQ(other.writeAll(b), kJxFileNotPermitted);
    EXPECT_EQ(dir.read("f"), "data");   // the refused truncating open emptied nothing
    writer.close();
    EXPECT_EQ(other.open(true, false, false), 0);
    JxFile reader((dir / "f").c_str());
    EXPECT_EQ(reader.open(true, false, false), 0);   // readers share
}

TEST(JxFile, TruncateAtPosition) {
    TempFolder dir;
    dir.write("f", "0123456789");
    JxFile f((dir / "f").c_str());
    ASSERT_EQ(f.open(false, false, false), 0);
    f.seek(4, IJxFile::kSeekStart);
    // truncate cuts at the current position, here keeping 4 of the 10 bytes.
    EXPECT_TRUE(f.truncate());
    EXPECT_EQ(f.size(), 4);
    f.close();
    EXPECT_EQ(dir.read("f"), "0123");
}

TEST(JxFile, ReadAllKeepsStateOfTheFile) {
    TempFolder dir;
    std::string big;
    // The 26-letter cycle does not divide 4096 evenly, so a repeated or swapped block would break
    // the pattern.
    for (int i = 0; i < 10000; ++i) big += static_cast<char>('a' + i % 26);   // several 4096-byte blocks
    dir.write("big", big);
    dir.write("empty", "");
    JxBuffer out;

    JxFile closed((dir / "big").c_str());
    ASSERT_EQ(closed.readAll(out), 0);
    EXPECT_EQ(text(out), big);
    // readAll leaves the file as it found it: one that it had to open is closed again, and one
    // that was open stays open at its old position.
    EXPECT_FALSE(closed.isOpen());

    JxFile open((dir / "big").c_str());
    ASSERT_EQ(open.open(true, false, false), 0);
    open.seek(1234, IJxFile::kSeekStart);
    ASSERT_EQ(open.readAll(out), 0);
    EXPECT_EQ(text(out), big);
    EXPECT_TRUE(open.isOpen());
    EXPECT_EQ(open.tell(), 1234);

    JxFile empty((dir / "empty").c_str());
    // Leftover contents must be replaced even when the file supplies nothing.
    out.append("old", 3);
    EXPECT_EQ(empty.readAll(out), 0);
    EXPECT_EQ(out.length(), 0u);

    JxBuffer locked;
    // A locked buffer cannot take the bytes, and that is reported as out of memory rather than as
    // a file error.
    locked.setLocked(true);
    EXPECT_EQ(closed.readAll(locked), kJxFileOutOfMemory);
    JxFile missing((dir / "missing").c_str());
    EXPECT_EQ(missing.readAll(out), kJxFileNotFound);
}

TEST(JxFile, WriteAllReplacesContents) {
    TempFolder dir;
    dir.write("f", "a much longer old content");
    JxBuffer in("new", 3);
    JxFile f((dir / "f").c_str());
    // writeAll must work even though the file is open read-only, and it leaves it closed.
    ASSERT_EQ(f.open(true, false, false), 0);
    EXPECT_EQ(f.writeAll(in), 0);
    EXPECT_FALSE(f.isOpen());
    // The old contents were longer than the new, so a missing truncation would leave a tail here.
    EXPECT_EQ(dir.read("f"), "new");
    JxFile created((dir / "created").c_str());
    EXPECT_EQ(created.writeAll(in), 0);
    EXPECT_EQ(dir.read("created"), "new");
}

// A full disk must come back as a failure, never as a complete file.
TEST(JxFile, WriteAllReportsFullDisk) {
    // On Linux this device accepts an open but fails writes with a "no space left" error.
    JxFile full("/dev/full");
    if (full.open(false, false, false) != 0) GTEST_SKIP() << "/dev/full cannot be opened here";
    full.close();
    JxBuffer in;
    in.setLength(10000);
    EXPECT_EQ(full.writeAll(in), kJxFileDiskFull);
    EXPECT_EQ(full.lastError(), kJxFileDiskFull);
}

// A write that stops short without an error (here at a window's end) must not
// pass for a complete file either.
TEST(JxFile, WriteAllReportsWriteThatMakesNoProgress) {
    TempFolder dir;
    WindowedFile w((dir / "f").c_str(), 0, 4);
    JxBuffer in("0123456789", 10);
    // The window takes 4 of the 10 bytes and then accepts 0 without setting an error. writeAll
    // must turn that into a write fault, though the 4 bytes stay in the file.
    EXPECT_EQ(w.writeAll(in), kJxFileWriteFault);
    EXPECT_EQ(dir.read("f"), "0123");
}

TEST(JxFile, WindowBoundsEveryOperation) {
    TempFolder dir;
    dir.write("f", "0123456789");
    WindowedFile w((dir / "f").c_str(), 2, 5);   // bytes "23456"
    ASSERT_EQ(w.open(true, false, false), 0);
    // Positions count from the window's start: 0 here is file byte 2.
    EXPECT_EQ(w.tell(), 0);
    EXPECT_EQ(w.size(), 5);
    EXPECT_EQ(readText(w, 100), "23456");
    EXPECT_EQ(readText(w, 100), "");
    // The returned 5 is the old position, left by the read to the end. The new one is clamped to 5
    // as well.
    EXPECT_EQ(w.seek(100, IJxFile::kSeekStart), 5);
    EXPECT_EQ(w.tell(), 5);
    EXPECT_EQ(w.seek(-1, IJxFile::kSeekStart), -1);
    EXPECT_EQ(w.lastError(), kJxFileSeekError);
    w.seek(3, IJxFile::kSeekStart);
    // Window position 3 is file byte 2 + 3 = 5.
    EXPECT_EQ(readText(w, 1), "5");
    JxBuffer all;
    ASSERT_EQ(w.readAll(all), 0);
    EXPECT_EQ(text(all), "23456");
    // The position is the 3 from the seek plus the one byte read; readAll has not moved it.
    EXPECT_EQ(w.tell(), 4);

    // Appending starts at the window's end, where nothing more fits.
    ASSERT_EQ(w.open(false, false, false), 0);
    EXPECT_EQ(w.tell(), 5);
    EXPECT_EQ(w.write("xx", 2), 0u);
    w.seek(3, IJxFile::kSeekStart);
    // Two bytes fit between window position 3 and its end at 5. "ab" goes to file bytes 5 and 6,
    // and "c" is dropped.
    EXPECT_EQ(w.write("abc", 3), 2u);
    w.close();
    EXPECT_EQ(dir.read("f"), "01234ab789");

    // A window past the end of the file is empty.
    WindowedFile beyond((dir / "f").c_str(), 20, -1);
    ASSERT_EQ(beyond.open(true, false, false), 0);
    EXPECT_EQ(beyond.size(), 0);
}
