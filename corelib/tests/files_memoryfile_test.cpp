/*
 * Exercises two in-memory files that offer the same operations as a disk file: a growing one that
 * is itself a buffer, and a read-only one over a fixed block. The tests follow the position
 * through writes, seeks and refused calls, since later reads and writes depend on it. Seeking
 * clamps at both ends here, whereas a disk file refuses to go before the start.
 */
#include <gtest/gtest.h>
#include <string>

#include "corelib/files/JxFileError.h"
#include "corelib/files/JxMemoryFile.h"
#include "corelib/files/JxMemoryFileStatic.h"
#include "buffer_text.h"

TEST(JxMemoryFile, GrowsOverwritesAndTruncates) {
    JxMemoryFile f;
    EXPECT_EQ(f.write("0123456789", 10), 10u);
    EXPECT_EQ(f.size(), 10);
    f.seek(2, IJxFile::kSeekStart);
    EXPECT_EQ(f.write("ab", 2), 2u);             // inside: overwrite, length kept
    EXPECT_EQ(text(f), "01ab456789");
    f.seek(8, IJxFile::kSeekStart);
    // Bytes 8 and 9 are overwritten and the third one extends the length from 10 to 11.
    EXPECT_EQ(f.write("XYZ", 3), 3u);            // across the end: grows
    EXPECT_EQ(text(f), "01ab4567XYZ");
    f.seek(4, IJxFile::kSeekStart);
    EXPECT_TRUE(f.truncate());
    EXPECT_EQ(f.size(), 4);
    EXPECT_EQ(readText(f, 10), "");
    f.seek(0, IJxFile::kSeekStart);
    EXPECT_EQ(readText(f, 10), "01ab");

    // Growth by doubling keeps every byte.
    JxMemoryFile big;
    std::string data;
    for (int i = 0; i < 5000; ++i) data += static_cast<char>(i * 7);
    // Fifty writes of 100 bytes make the buffer grow repeatedly. 5000 is a multiple of 100, so the
    // last write stays inside data.
    for (size_t i = 0; i < data.size(); i += 100) big.write(data.data() + i, 100);
    EXPECT_EQ(text(big), data);
}

TEST(JxMemoryFile, OpenModes) {
    JxMemoryFile f;
    // No open is needed before writing to memory.
    f.write("keep", 4);
    EXPECT_EQ(f.open(true, false, true), 0);       // read-only keeps the bytes
    EXPECT_EQ(f.tell(), 0);
    EXPECT_EQ(f.size(), 4);
    EXPECT_EQ(f.open(false, false, false), 0);     // writable without truncate too
    EXPECT_EQ(readText(f, 4), "keep");
    EXPECT_EQ(f.open(false, true, true), 0);
    EXPECT_EQ(f.size(), 0);
}

TEST(JxMemoryFile, SeekClampsToTheBytes) {
    JxMemoryFile f;
    f.write("0123456789", 10);
    // Each seek succeeds and returns the old position. From 5, offset -20 gives -15, which becomes
    // 0. INT64_MAX added to 5 would overflow, yet it has to end at 10.
    struct { int64_t from, offset; int32_t origin; int64_t after; } cases[] = {
        {5, 3, 1, 3}, {5, -2, 0, 3}, {5, -20, 0, 0}, {5, -1, 1, 0}, {5, 50, 1, 10}, {5, 4, 7, 0},
        {5, INT64_MAX, 0, 10},
    };
    for (const auto& c : cases) {
        f.seek(c.from, IJxFile::kSeekStart);
        EXPECT_EQ(f.seek(c.offset, c.origin), c.from);
        EXPECT_EQ(f.tell(), c.after) << c.offset << "/" << c.origin;
        EXPECT_EQ(f.lastError(), 0);
    }
}

TEST(JxMemoryFile, LockedBufferRefusesChanges) {
    JxMemoryFile f;
    f.write("abcd", 4);
    f.setLocked(true);
    f.seek(2, IJxFile::kSeekStart);
    // Nothing is written, not even the two bytes that would have fitted without growing.
    EXPECT_EQ(f.write("xyz", 3), 0u);
    EXPECT_EQ(f.lastError(), -2);
    EXPECT_FALSE(f.truncate());
    EXPECT_EQ(f.lastError(), kJxFileWriteFault);
    EXPECT_EQ(f.open(false, false, true), kJxFileWriteFault);
    EXPECT_EQ(text(f), "abcd");
    f.setLocked(false);
    EXPECT_EQ(f.write("xy", 2), 2u);
    EXPECT_EQ(text(f), "xycd");   // open moved to 0 even when it failed
}

TEST(JxMemoryFileStatic, ReadOnlyOverTheBlock) {
    const char block[] = "static bytes";
    // The length 12 leaves out the terminating zero.
    JxMemoryFileStatic f(block, 12);
    EXPECT_EQ(f.open(false, true, true), kJxFileNotPermitted);
    EXPECT_EQ(f.open(true, false, false), 0);
    EXPECT_EQ(f.size(), 12);
    EXPECT_EQ(readText(f, 6), "static");
    EXPECT_EQ(f.write("XXXX", 4), 0u);
    EXPECT_EQ(f.lastError(), kJxFileNotPermitted);
    EXPECT_FALSE(f.truncate());
    EXPECT_EQ(f.lastError(), kJxFileNotPermitted);
    // The refused write and truncate must not move the position.
    EXPECT_EQ(f.tell(), 6);
    EXPECT_EQ(f.open(false, false, false), kJxFileNotPermitted);
    EXPECT_EQ(f.tell(), 6);                        // a refused open changes nothing
    EXPECT_EQ(readText(f, 100), " bytes");
    EXPECT_EQ(f.lastError(), 0);
    EXPECT_EQ(f.seek(-3, IJxFile::kSeekCurrent), 12);
    // From 12, three back is 9, where "tes" begins.
    EXPECT_EQ(readText(f, 100), "tes");
    EXPECT_EQ(f.seek(99, 1), 12);
    EXPECT_EQ(f.tell(), 12);
    EXPECT_EQ(f.seek(-99, 1), 12);
    EXPECT_EQ(f.tell(), 0);
    EXPECT_EQ(f.seek(4, 3), 0);
    EXPECT_EQ(f.tell(), 0);
    EXPECT_EQ(std::string(block), "static bytes");
}
