/*
 * Exercises JxMemoryFile, which offers the IJxFile calls over a buffer in memory. The buffer
 * belongs to the object and not to one opening: closing keeps the bytes, and a later open starts
 * again at position 0. The tests check contents through data() and size(), and the cause of short
 * transfers through lastError(). Several rules differ from those of JxFile, notably for seeks past
 * the end and for sub-files, which are copies here.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "testsupport/TempFolder.h"
#include "vuvizuvivi/JxCoreStatus.h"
#include "vuvizuvivi/JxMemoryFile.h"

using testsupport::TempFolder;

using namespace jxdrv;
using namespace jxdrv::jxcore;

namespace {
// Looks at the buffer directly, so the position under test is not moved. The file must be open,
// because size() gives no length on a closed one.
std::string contents(JxMemoryFile& f)
{
    int64_t size = 0;
    f.size(size);
    return std::string(reinterpret_cast<const char*>(f.data()), size_t(size));
}
} // namespace

TEST(JxMemoryFile, ClosedFileReportsNotOpen)
{
    JxMemoryFile f;
    char b[4];
    // Starts at a value that is neither a valid answer nor zero, to show that a failing tell()
    // still sets its output to 0.
    int64_t v = 9;
    EXPECT_EQ(f.read(b, 4), 0u);
    EXPECT_EQ(f.lastError(), kNotOpen);
    EXPECT_EQ(f.write("x", 1), 0u);
    EXPECT_EQ(f.lastError(), kNotOpen);
    EXPECT_EQ(f.seek(0, IJxFile::kFromStart), kNotOpen);
    EXPECT_EQ(f.tell(v), kNotOpen);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(f.size(v), kNotOpen);
    EXPECT_EQ(f.truncate(), kNotOpen);
    EXPECT_EQ(f.kind(), IJxFile::kMemoryFile);
    ASSERT_EQ(f.open(false, 0, true, false), kOk);
    EXPECT_EQ(f.open(false, 0, true, false), kAlreadyOpen);
}

TEST(JxMemoryFile, WriteOverwritesThenAppends)
{
    JxMemoryFile f;
    ASSERT_EQ(f.open(false, 0, false, false), kOk);
    ASSERT_EQ(f.write("abcd", 4), 4u);
    ASSERT_EQ(f.seek(0, IJxFile::kFromStart), kOk);
    // The first 4 bytes replace "abcd" and the other 6 extend the buffer, in a single write.
    EXPECT_EQ(f.write("0123456789", 10), 10u);
    EXPECT_EQ(f.lastError(), kOk);
    EXPECT_EQ(contents(f), "0123456789");

    // 10 - 3 = 7, so "XY" replaces bytes 7 and 8, the final 9 survives and the position becomes 9.
    ASSERT_EQ(f.seek(-3, IJxFile::kFromCurrent), kOk);
    EXPECT_EQ(f.write("XY", 2), 2u);
    EXPECT_EQ(contents(f), "0123456XY9");
    EXPECT_EQ(f.seek(-100, IJxFile::kFromCurrent), kSeekOutside);
    int64_t at = 0;
    f.tell(at);
    EXPECT_EQ(at, 9);
    EXPECT_EQ(f.seek(5, 7), kOk);   // another origin changes nothing
    f.tell(at);
    EXPECT_EQ(at, 9);

    // Going past the end succeeds here, while JxFile answers kSeekOutside. It is the write that
    // refuses, so no gap is filled silently.
    ASSERT_EQ(f.seek(12, IJxFile::kFromStart), kOk);   // past the end: writes refuse
    EXPECT_EQ(f.write("z", 1), 0u);
    EXPECT_EQ(f.lastError(), kEndOfFile);
}

TEST(JxMemoryFile, ReadsUpToTheEnd)
{
    JxMemoryFile f;
    ASSERT_EQ(f.open(false, 0, false, false), kOk);
    f.write("hello", 5);
    f.seek(1, IJxFile::kFromStart);
    char b[8] = {};
    EXPECT_EQ(f.read(b, 3), 3u);
    EXPECT_EQ(f.lastError(), kOk);
    EXPECT_EQ(std::string(b, 3), "ell");
    // Position 4 of 5 leaves one byte. A short read already reports the end, even though it
    // delivered data.
    EXPECT_EQ(f.read(b, 8), 1u);
    EXPECT_EQ(f.lastError(), kEndOfFile);
    EXPECT_EQ(f.read(b, 8), 0u);
    EXPECT_EQ(f.lastError(), kEndOfFile);
    // Asking for no bytes is not an end-of-file condition, and it also clears the previous error.
    EXPECT_EQ(f.read(b, 0), 0u);
    EXPECT_EQ(f.lastError(), kOk);

    // The data outlives close: reopen read-only and read it again; writes refuse.
    f.close();
    ASSERT_EQ(f.open(true, 0, false, false), kOk);
    EXPECT_EQ(f.read(b, 5), 5u);
    EXPECT_EQ(std::string(b, 5), "hello");
    EXPECT_EQ(f.write("x", 1), 0u);
    EXPECT_EQ(f.lastError(), kAccessDenied);
    EXPECT_EQ(f.truncate(), kAccessDenied);
    f.close();
    ASSERT_EQ(f.open(false, 0, false, true), kOk);   // truncate empties
    int64_t size = 1;
    f.size(size);
    EXPECT_EQ(size, 0);
}

TEST(JxMemoryFile, TruncateExtendsWithZerosOrCuts)
{
    JxMemoryFile f;
    ASSERT_EQ(f.open(false, 0, false, false), kOk);
    f.write("0123456789", 10);
    // Position 20 is 10 bytes past the end, which is how a caller asks truncate() to lengthen the
    // file.
    ASSERT_EQ(f.seek(20, IJxFile::kFromStart), kOk);
    ASSERT_EQ(f.truncate(), kOk);
    // The zeros are built with an explicit count, since a plain literal would stop at the first
    // one.
    EXPECT_EQ(contents(f), std::string("0123456789") + std::string(10, '\0'));
    f.seek(4, IJxFile::kFromStart);
    ASSERT_EQ(f.truncate(), kOk);
    EXPECT_EQ(contents(f), "0123");
}

TEST(JxMemoryFile, SubFileCopiesARange)
{
    JxMemoryFile f;
    f.open(false, 0, false, false);
    f.write("abcdefgh", 8);
    // A length of 0 or less means everything from the offset on, and a longer one than is left is
    // cut: 6 with 100 gives the last 2 bytes. An offset equal to the size gives an empty file,
    // where JxFile gives null; only 9, past the 8 bytes, is refused.
    struct { int64_t offset, length; const char* want; } cases[] = {
        {2, 3, "cde"}, {2, 0, "cdefgh"}, {2, -1, "cdefgh"}, {6, 100, "gh"}, {8, 0, ""},
    };
    for (auto c : cases) {
        std::unique_ptr<IJxFile> sub(f.subFile(c.offset, c.length));
        ASSERT_NE(sub, nullptr) << c.offset;
        int64_t size = -1;
        EXPECT_EQ(sub->size(size), kNotOpen);   // made closed
        ASSERT_EQ(sub->open(true, 0, false, false), kOk);
        char b[16] = {};
        uint32_t n = sub->read(b, sizeof b);
        EXPECT_EQ(std::string(b, n), c.want) << c.offset << "," << c.length;
    }
    EXPECT_EQ(f.subFile(9, 0), nullptr);
    EXPECT_EQ(f.subFile(-1, 0), nullptr);
    // Starts non-empty to show that path() clears the string: a memory file has no path, yet
    // asking is no error.
    JxStringEx p("x");
    EXPECT_EQ(f.path(p), kOk);
    EXPECT_TRUE(p.isEmpty());
}

TEST(JxMemoryFile, LoadFromFile)
{
    TempFolder t;
    // The length is passed because the third byte is zero and would end the string early. The same
    // bytes are expected back after loading.
    t.write("data.bin", std::string("\x01\x02\x00\x03", 4));
    t.write("empty.bin", "");

    JxMemoryFile f;
    ASSERT_EQ(f.loadFromFile(JxStringEx((t / "data.bin").c_str()), true), kOk);
    EXPECT_EQ(contents(f), std::string("\x01\x02\x00\x03", 4));
    // A successful load leaves the file open, so a second load is refused until it is closed.
    EXPECT_EQ(f.loadFromFile(JxStringEx((t / "data.bin").c_str()), true), kAlreadyOpen);

    JxMemoryFile e;
    // An empty source is a valid load: the file is open with size 0, and reads report its end.
    ASSERT_EQ(e.loadFromFile(JxStringEx((t / "empty.bin").c_str()), false), kOk);
    int64_t size = 5;
    EXPECT_EQ(e.size(size), kOk);
    EXPECT_EQ(size, 0);
    char b[2];
    EXPECT_EQ(e.read(b, 1), 0u);
    EXPECT_EQ(e.lastError(), kEndOfFile);

    JxMemoryFile m;
    EXPECT_EQ(m.loadFromFile(JxStringEx((t / "missing").c_str()), true), kFileNotFound);
    // A failed load leaves the object closed.
    EXPECT_EQ(m.read(b, 1), 0u);
    EXPECT_EQ(m.lastError(), kNotOpen);
}
