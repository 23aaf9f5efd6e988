/*
 * Exercises JxFile on real files in a fresh temporary folder. Each test drives an object through
 * open, transfers, seeks and close, then looks at the status codes or at the bytes left on disk.
 * Transfers return only a byte count, so the reason for a short or empty one has to be read from
 * lastError() straight afterwards. Windows made by subFile() are opened separately and count
 * positions from their own start. The final test pins the mapping from system error numbers to
 * statuses.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "testsupport/TempFolder.h"
#include "vuvizuvivi/JxCoreStatus.h"
#include "vuvizuvivi/JxFile.h"

using testsupport::TempFolder;

using namespace jxdrv;
using namespace jxdrv::jxcore;

namespace {
// Collects everything from the current position in pieces of up to 64 bytes, appending only the n
// bytes each call delivered. A zero count ends the loop for an error as well as for the end, so
// callers that care check lastError().
std::string readRest(IJxFile& f)
{
    std::string out;
    char b[64];
    uint32_t n;
    while ((n = f.read(b, sizeof b)) > 0)
        out.append(b, n);
    return out;
}
} // namespace

TEST(JxFile, WritesReadsSeeksAndTruncates)
{
    TempFolder t;
    JxFile f((t / "f.bin").c_str());
    EXPECT_EQ(f.kind(), IJxFile::kDiskFile);
    // Nothing has made the file yet and the third argument is false, so opening fails; the next
    // call passes true there and creates it.
    EXPECT_EQ(f.open(false, 0, false, false), kFileNotFound);
    ASSERT_EQ(f.open(false, 0, true, false), kOk);
    EXPECT_EQ(f.write("0123456789", 10), 10u);
    EXPECT_EQ(f.lastError(), kOk);
    int64_t v = 0;
    EXPECT_EQ(f.tell(v), kOk);
    EXPECT_EQ(v, 10);
    EXPECT_EQ(f.size(v), kOk);
    EXPECT_EQ(v, 10);

    ASSERT_EQ(f.seek(3, IJxFile::kFromStart), kOk);
    char b[4] = {};
    EXPECT_EQ(f.read(b, 4), 4u);
    EXPECT_EQ(std::string(b, 4), "3456");
    // The read moved the position from 3 to 7, so going back 2 lands on 5.
    ASSERT_EQ(f.seek(-2, IJxFile::kFromCurrent), kOk);
    f.tell(v);
    EXPECT_EQ(v, 5);
    // The file has 10 bytes, so 11 is beyond it, and 5 - 6 = -1 is before it. Both refusals must
    // leave the position at 5.
    EXPECT_EQ(f.seek(11, IJxFile::kFromStart), kSeekOutside);
    EXPECT_EQ(f.seek(-6, IJxFile::kFromCurrent), kSeekOutside);
    f.tell(v);
    EXPECT_EQ(v, 5);
    ASSERT_EQ(f.seek(0, 9), kOk);   // another origin: the start
    f.tell(v);
    EXPECT_EQ(v, 0);

    f.seek(6, IJxFile::kFromStart);
    // Truncation cuts at the current position, here 6, so the position is then exactly at the end
    // and the next read gets nothing.
    ASSERT_EQ(f.truncate(), kOk);
    f.size(v);
    EXPECT_EQ(v, 6);
    EXPECT_EQ(f.read(b, 4), 0u);
    EXPECT_EQ(f.lastError(), kEndOfFile);
    EXPECT_EQ(f.close(), kOk);
    EXPECT_EQ(t.read("f.bin"), "012345");
    EXPECT_EQ(f.read(b, 1), 0u);
    EXPECT_EQ(f.lastError(), kNotOpen);
}

TEST(JxFile, OpenOffsetTruncateAndSharing)
{
    TempFolder t;
    t.write("f.bin", "headerBODY");
    JxFile f((t / "f.bin").c_str());
    // Byte 6 of the file becomes position 0 of the opened object, so the size is 10 - 6 = 4 and
    // the header cannot be seen.
    ASSERT_EQ(f.open(true, 6, false, false), kOk);
    int64_t v = -1;
    f.tell(v);
    EXPECT_EQ(v, 0);
    f.size(v);
    EXPECT_EQ(v, 4);
    EXPECT_EQ(readRest(f), "BODY");
    EXPECT_EQ(f.write("x", 1), 0u);   // read-only
    EXPECT_NE(f.lastError(), kOk);

    // A second reader shares; a writer is refused while a reader holds it.
    JxFile reader((t / "f.bin").c_str());
    EXPECT_EQ(reader.open(true, 0, false, false), kOk);
    JxFile writer((t / "f.bin").c_str());
    EXPECT_EQ(writer.open(false, 0, false, false), kAccessDenied);
    // Both readers have to close before the writer can open below.
    f.close();
    reader.close();

    ASSERT_EQ(writer.open(false, 6, false, true), kOk);   // truncates at the offset
    writer.close();
    EXPECT_EQ(t.read("f.bin"), "header");
}

TEST(JxFile, WindowsOfSubFiles)
{
    TempFolder t;
    t.write("f.bin", "0123456789ABCDEF");
    JxFile whole((t / "f.bin").c_str());

    std::unique_ptr<IJxFile> head(whole.subFile(0, 4));   // a window at the very start
    ASSERT_EQ(head->open(true, 0, false, false), kOk);
    int64_t v = 0;
    head->size(v);
    EXPECT_EQ(v, 4);
    EXPECT_EQ(readRest(*head), "0123");
    // The end reported is that of the 4-byte window, although the file itself goes on.
    EXPECT_EQ(head->lastError(), kEndOfFile);

    std::unique_ptr<IJxFile> mid(whole.subFile(4, 6));
    ASSERT_EQ(mid->open(true, 0, false, false), kOk);
    EXPECT_EQ(readRest(*mid), "456789");
    // Seeks are checked against the window's length of 6, not the 16 bytes of the file.
    EXPECT_EQ(mid->seek(7, IJxFile::kFromStart), kSeekOutside);
    ASSERT_EQ(mid->seek(2, IJxFile::kFromStart), kOk);
    char b[3] = {};
    // Position 2 in a window that starts at 4 is file byte 6, hence "678".
    EXPECT_EQ(mid->read(b, 3), 3u);
    EXPECT_EQ(std::string(b, 3), "678");
    JxStringEx p;
    mid->path(p);
    EXPECT_STREQ(p.c_str(), (t / "f.bin").c_str());

    // A window of a window stays inside its parent.
    std::unique_ptr<IJxFile> inner(static_cast<JxFile*>(mid.get())->subFile(3, 100));
    // The inner window starts at file byte 4 + 3 = 7. The 100 bytes asked for are cut to the 3
    // that its parent still has.
    ASSERT_EQ(inner->open(true, 0, false, false), kOk);
    EXPECT_EQ(readRest(*inner), "789");
    // An offset equal to the parent's length leaves no bytes, and null is returned instead of an
    // empty window.
    EXPECT_EQ(static_cast<JxFile*>(mid.get())->subFile(6, 1), nullptr);

    // A length of -1 means up to the end of the file: bytes 12 to 15.
    std::unique_ptr<IJxFile> tail(whole.subFile(12, -1));
    ASSERT_EQ(tail->open(true, 0, false, false), kOk);
    EXPECT_EQ(readRest(*tail), "CDEF");

    // Writes are cut at the end of the window too (once the readers let go).
    head.reset();
    mid.reset();
    inner.reset();
    tail.reset();
    std::unique_ptr<IJxFile> w(whole.subFile(2, 3));
    ASSERT_EQ(w->open(false, 0, false, false), kOk);
    // Only 3 of the 5 bytes fit, and the count says so. The window does not grow, so file byte 5
    // and those after it stay as they were.
    EXPECT_EQ(w->write("xxxxx", 5), 3u);
    EXPECT_EQ(w->write("y", 1), 0u);
    EXPECT_EQ(w->lastError(), kEndOfFile);
    w->close();
    EXPECT_EQ(t.read("f.bin"), "01xxx56789ABCDEF");
}

TEST(JxFile, PathsThatCannotBeTakenAsTheyAreAreRefused)
{
    TempFolder t;
    std::string longPath = t.path() + "/" + std::string(300, 'a');
    JxFile tooLong(longPath.c_str());
    EXPECT_EQ(tooLong.open(false, 0, true, false), kBadPath);
    // The byte 0xFF never occurs in valid UTF-8. The literal is split because "b" is a hex digit
    // and would otherwise be read as part of the escape.
    std::string bad = t.path() + "/a\xFF" "b";
    JxFile invalid(bad.c_str());
    EXPECT_EQ(invalid.open(false, 0, true, false), kBadPath);
    JxFile empty("");
    EXPECT_EQ(empty.open(true, 0, false, false), kBadPath);
    // A folder's path is well formed, so the refusal is about access and not about the path.
    JxFile folder(t.path().c_str());
    EXPECT_EQ(folder.open(true, 0, false, false), kAccessDenied);
}

TEST(JxCoreStatus, Win32ErrorTable)
{
    // Statuses are written as numbers so that renumbering a constant fails here. Several errors
    // may share one status: 5, 32 and 1112 all give 0x80001003. An unlisted error such as 12345
    // falls back to 0x80000000.
    struct { uint32_t e, status; } cases[] = {
        {0, 0}, {2, 0x80001000}, {3, 0x80001000}, {5, 0x80001003}, {32, 0x80001003},
        {1112, 0x80001003}, {80, 0x80001004}, {183, 0x80001004}, {39, 0x80001005},
        {8, 0x80001006}, {14, 0x80001006}, {19, 0x80001007}, {30, 0x80001008},
        {29, 0x80001009}, {38, 0x8000100A}, {110, 0x8000100B}, {4, 0x8000100E},
        {6, 0x8000100F}, {25, 0x80001010}, {131, 0x80001010}, {132, 0x80001010},
        {27, 0x80001012}, {1393, 0x80001012}, {21, 0x80001013}, {123, 0x80001017},
        {267, 0x80001017}, {87, 0x80000000}, {12345, 0x80000000},
    };
    for (auto c : cases)
        EXPECT_EQ(uint32_t(mapFileError(c.e)), c.status) << c.e;
}
