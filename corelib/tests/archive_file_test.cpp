/*
 * Tests JxFileArchive through its own calls and through the raw bytes of the file it leaves. An
 * archive must be closed before its table is in the file, so the tests close a written archive
 * before they reopen it or patch its bytes. The offsets used rest on a 24-byte header, node data
 * after it, and a table of 36-byte entries. Damage to the header or to the table's bounds fails
 * the open, while a wrong size, compression code or data stream of one node fails only that node's
 * read. Two tests exchange files with a Python script.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "corelib/files/JxFileArchive.h"
#include "testsupport/Command.h"
#include "testsupport/TempFolder.h"
#include "buffer_text.h"

namespace {

JxBuffer buffer(const std::string& s) { return JxBuffer(s.data(), static_cast<uint32_t>(s.size())); }

// Gives two lower-case digits per byte, high half first, so "f" (0x66) becomes "66". The loop
// variable is unsigned because a negative char would index outside digits.
std::string hex(const std::string& s) {
    static const char* digits = "0123456789abcdef";
    std::string h;
    for (unsigned char c : s) {
        h += digits[c >> 4];
        h += digits[c & 15];
    }
    return h;
}

// Reads a little-endian number by starting at its highest byte and shifting down to the lowest: 18
// 00 00 00 gives 0x18 = 24. There is no bounds check, so at + width must not pass the end of
// bytes.
uint64_t le(const std::string& bytes, size_t at, int width) {
    uint64_t v = 0;
    for (int i = width - 1; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
    return v;
}

// Standard error is merged into the returned output, so a failed run can show the script's message
// in the assertion.
std::string runArchiveTool(const std::string& args, int* status) {
    testsupport::CommandResult r = testsupport::runCommand(
        testsupport::python3() + " " + KASMO_TEST_DATA_DIR + "/archive_tool.py " + args + " 2>&1");
    *status = r.status;
    return r.output;
}

class ArchiveFile : public ::testing::Test {
protected:
    // Reads the file afresh on each call, so the result reflects what has reached the disk by
    // then, not what an open archive still holds.
    std::string bytes() const {
        std::ifstream f(path_, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }
    void setBytes(const std::string& b) const {
        std::ofstream f(path_, std::ios::binary | std::ios::trunc);
        f << b;
    }
    // Overwrites width bytes in place, lowest byte first, and leaves the file size unchanged:
    // value 7 with width 4 writes 07 00 00 00. The range must already exist in the file.
    void patch(size_t at, uint64_t value, int width) const {
        std::string b = bytes();
        for (int i = 0; i < width; ++i)
            b[at + i] = static_cast<char>(value >> (8 * i));
        setBytes(b);
    }

    // Node 1 stored "first", node 2 compressed (a long repetitive text).
    std::string writeTwoNodes() const {
        JxFileArchive a(path_.c_str());
        // EXPECT is used here because the ASSERT macros return without a value and so cannot be
        // used in a function that returns a string.
        EXPECT_EQ(a.open(JxFileArchive::kModeCreate), 0);
        EXPECT_EQ(a.writeNode(1, buffer("first"), JxFileArchive::kCompressionNone), 0);
        EXPECT_EQ(a.writeNode(2, buffer(compressible()), JxFileArchive::kCompressionZlib), 0);
        EXPECT_EQ(a.close(), 0);
        return bytes();
    }
    // Each piece, such as "preset 3;", has 9 characters, so the text is 200 * 9 = 1800 bytes and
    // repeats every 63, which lets deflate shrink it well.
    static std::string compressible() {
        std::string s;
        for (int i = 0; i < 200; ++i)
            s += "preset " + std::to_string(i % 7) + ";";
        return s;
    }

    // Must stay declared before path_, whose initializer uses it.
    testsupport::TempFolder dir_{"kasmo-archive"};
    std::string path_ = dir_ / "backup.kab";
};

TEST_F(ArchiveFile, LayoutIsHeaderNodesThenTable) {
    std::string b = writeTwoNodes();
    // Header, the 5 bytes of "first" and two 36-byte entries are the least the file can hold; node
    // 2's compressed size is left open because it depends on the compressor.
    ASSERT_GE(b.size(), 24u + 5 + 72);
    EXPECT_EQ(b.substr(0, 4), "AFxJ");
    EXPECT_EQ(le(b, 4, 4), 1u);
    // The header holds the table's offset in 8 bytes at 8 and the node count in 4 bytes at 16.
    uint64_t table = le(b, 8, 8);
    EXPECT_EQ(le(b, 16, 4), 2u);
    EXPECT_EQ(le(b, 20, 4), 0u);
    EXPECT_EQ(table + 72, b.size());                    // the table ends the file
    EXPECT_EQ(b.substr(24, 5), "first");                // first node right after the header
    // Entry 0: id 1 at 24, 5 bytes stored, uncompressed; entry 1 follows A.
    EXPECT_EQ(le(b, table + 0, 4), 1u);
    // Within an entry, the id is at 0, the data offset at 4, the stored size at 12, the
    // compression at 20 and the uncompressed size at 24.
    EXPECT_EQ(le(b, table + 4, 8), 24u);
    EXPECT_EQ(le(b, table + 12, 4), 5u);
    EXPECT_EQ(le(b, table + 20, 4), 0u);
    EXPECT_EQ(le(b, table + 24, 4), 5u);
    EXPECT_EQ(le(b, table + 36, 4), 2u);
    // Node 2 starts where node 1 ends: 24 + 5 = 29. Its fields lie 36 bytes further on than those
    // of entry 0.
    EXPECT_EQ(le(b, table + 40, 8), 29u);
    // The stored size of node 2 reaches exactly to the table, so no gap lies between them.
    EXPECT_EQ(29 + le(b, table + 48, 4), table);
    EXPECT_LT(le(b, table + 48, 4), compressible().size());
    EXPECT_EQ(le(b, table + 56, 4), 1u);
    EXPECT_EQ(le(b, table + 60, 4), compressible().size());
}

TEST_F(ArchiveFile, NodesReadBackAsWritten) {
    const struct {
        int32_t id;
        std::string data;
        int32_t compression;
    } nodes[] = {
        {10, "stored", 0},
        {11, std::string(100000, 'z'), 1},
        {12, "", 0},
        {13, "", 1},                         // compressed nodes of any size are storable
        {14, "x", 1},
        {15, std::string("\0\xff\x01", 3), 1},
        {10, "a second node with id 10", 0}, // ids repeat; the first one is found
        {-1, "negative id", 0},
    };
    {
        JxFileArchive a(path_.c_str());
        ASSERT_EQ(a.open(JxFileArchive::kModeCreate), 0);
        for (const auto& n : nodes)
            ASSERT_EQ(a.writeNode(n.id, buffer(n.data), n.compression), 0) << n.id;
        // While the archive is being created, written nodes can already be looked up, before any
        // table is in the file.
        EXPECT_TRUE(a.hasNode(13));
        ASSERT_EQ(a.close(), 0);
        EXPECT_FALSE(a.hasNode(13));   // the table goes with the close
    }
    JxFileArchive a(path_.c_str());
    ASSERT_EQ(a.open(JxFileArchive::kModeRead), 0);
    // Stops before the last two of the eight nodes: the second node with id 10 would be compared
    // with the data of the first, and the negative id is read separately below.
    for (size_t i = 0; i + 2 < std::size(nodes); ++i) {
        SCOPED_TRACE(nodes[i].id);
        // Filled beforehand to show that readNode replaces the old content instead of appending to
        // it.
        JxBuffer out = buffer("stale");
        ASSERT_EQ(a.readNode(nodes[i].id, out), 0);
        // Compared inside EXPECT_TRUE so that a mismatch does not print 100000 characters.
        EXPECT_TRUE(text(out) == nodes[i].data);
    }
    JxBuffer out;
    EXPECT_EQ(a.readNode(-1, out), 0);
    EXPECT_EQ(text(out), "negative id");
    out = buffer("stale");
    // A missing id also empties the output, so a caller cannot mistake the earlier bytes for the
    // node.
    EXPECT_EQ(a.readNode(99, out), -400);
    EXPECT_EQ(out.length(), 0u);
    EXPECT_FALSE(a.hasNode(99));
    EXPECT_EQ(a.close(), 0);
}

// Tells the refusals apart: -4 for an invalid mode, -401 for a call that does not fit the current
// state, -400 for a missing file, and -416 for an unknown compression.
TEST_F(ArchiveFile, OperationsInTheWrongModeAreRefused) {
    JxFileArchive a(path_.c_str());
    JxBuffer out;
    EXPECT_EQ(a.open(0), -4);
    EXPECT_EQ(a.open(4), -4);
    EXPECT_EQ(a.readNode(1, out), -401);                        // closed
    EXPECT_EQ(a.writeNode(1, buffer("x"), 0), -401);
    EXPECT_EQ(a.open(JxFileArchive::kModeRead), -400);          // no file yet

    ASSERT_EQ(a.open(JxFileArchive::kModeCreate), 0);
    // The refused second open must leave the first one intact, since node 6 is still written
    // through it below.
    EXPECT_EQ(a.open(JxFileArchive::kModeCreate), -401);
    EXPECT_EQ(a.readNode(1, out), -401);
    // A refused write adds no entry, neither now nor in the file, where node 5 is looked for again
    // after reopening.
    EXPECT_EQ(a.writeNode(5, buffer("x"), 2), -416);
    EXPECT_EQ(a.writeNode(5, buffer("x"), -1), -416);
    EXPECT_FALSE(a.hasNode(5));
    ASSERT_EQ(a.writeNode(6, buffer("six"), 0), 0);
    ASSERT_EQ(a.close(), 0);

    // The same object can be opened again in another mode once it is closed.
    ASSERT_EQ(a.open(JxFileArchive::kModeRead), 0);
    EXPECT_EQ(a.writeNode(7, buffer("x"), 0), -401);
    EXPECT_EQ(a.open(JxFileArchive::kModeRead), -401);
    EXPECT_TRUE(a.hasNode(6));
    EXPECT_FALSE(a.hasNode(5));
    EXPECT_EQ(a.close(), 0);
    EXPECT_EQ(a.close(), 0);    // closing a closed archive is harmless
}

TEST_F(ArchiveFile, UpdateAddsNodesAfterTheOldTable) {
    writeTwoNodes();
    {
        JxFileArchive a(path_.c_str());
        ASSERT_EQ(a.open(JxFileArchive::kModeUpdate), 0);
        EXPECT_TRUE(a.hasNode(2));
        ASSERT_EQ(a.writeNode(3, buffer("third"), 0), 0);
        ASSERT_EQ(a.close(), 0);
    }
    JxFileArchive a(path_.c_str());
    ASSERT_EQ(a.open(JxFileArchive::kModeRead), 0);
    JxBuffer out;
    ASSERT_EQ(a.readNode(1, out), 0);
    EXPECT_EQ(text(out), "first");
    ASSERT_EQ(a.readNode(2, out), 0);
    EXPECT_EQ(text(out), compressible());
    ASSERT_EQ(a.readNode(3, out), 0);
    EXPECT_EQ(text(out), "third");
    std::string b = bytes();
    // Closing after an update leaves one table for old and new nodes alike: three entries, 3 * 36
    // = 108 bytes, ending the file.
    EXPECT_EQ(le(b, 16, 4), 3u);
    EXPECT_EQ(le(b, 8, 8) + 3 * 36, b.size());
}

TEST_F(ArchiveFile, WhatIsNoArchiveIsRefusedAndLeftClosed) {
    // The first case has the full 24 bytes of a header and differs in the signature's last letter,
    // so its length cannot be what gets it refused.
    const std::string cases[] = {
        std::string("AFxK") + std::string(20, '\0') ,
        "",
        "AFxJ",                                   // too short for a header
        std::string(100, 'x'),
    };
    for (const auto& content : cases) {
        SCOPED_TRACE(hex(content.substr(0, 8)));
        setBytes(content);
        JxFileArchive a(path_.c_str());
        EXPECT_EQ(a.open(JxFileArchive::kModeRead), -425);
        EXPECT_EQ(a.open(JxFileArchive::kModeUpdate), -425);     // still closed: no -401
    }
    // A good archive under a version this reader does not know.
    const std::string good = writeTwoNodes();
    // Byte 4 is the low byte of the version field, which is 1 in a good file; these values fall on
    // both sides of it.
    for (char version : {'\0', '\2', '\7'}) {
        std::string other = good;
        other[4] = version;
        setBytes(other);
        JxFileArchive a(path_.c_str());
        EXPECT_EQ(a.open(JxFileArchive::kModeRead), -425) << int(version);
        EXPECT_EQ(a.open(JxFileArchive::kModeUpdate), -425) << int(version);
    }
}

// These files keep a valid signature and version, so they get past the -425 checks and fail with
// -418 on the table's place, its length or an entry's range.
TEST_F(ArchiveFile, DamagedArchivesAreRefusedNotHalfRead) {
    std::string good = writeTwoNodes();
    uint64_t table = le(good, 8, 8);
    struct Damage {
        const char* what;
        std::string content;
    };
    // Works on a copy of the good bytes, so all cases can be built before any file is written.
    auto patched = [&](size_t at, uint64_t value, int width) {
        std::string b = good;
        for (int i = 0; i < width; ++i)
            b[at + i] = static_cast<char>(value >> (8 * i));
        return b;
    };
    // The good table ends the file with 72 bytes, so a count of 3 needs 108 and runs past the end.
    // The offset 0xFFFFFFFFFFFFFFF0 is -16 when read as signed, while 0x7FFFFFFFFFFFFFF0 stays
    // positive and tests the upper bound instead. The patches at table + 12 and table + 4 change
    // the stored size and offset of node 1.
    const Damage cases[] = {
        {"cut inside the table", good.substr(0, good.size() - 10)},
        {"cut before the table", good.substr(0, table - 3)},
        {"cut after the header", good.substr(0, 24)},
        {"count far too large", patched(16, 0xFFFFFFFFu, 4)},
        {"count one too many", patched(16, 3, 4)},
        {"table offset past the end", patched(8, good.size() + 1, 8)},
        {"table offset negative", patched(8, 0xFFFFFFFFFFFFFFF0ull, 8)},
        {"table offset inside the header", patched(8, 8, 8)},
        {"never closed", patched(8, 0, 8)},
        {"node beyond the table", patched(table + 12, 1000, 4)},
        {"node offset inside the header", patched(table + 4, 2, 8)},
        {"node offset huge", patched(table + 4, 0x7FFFFFFFFFFFFFF0ull, 8)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        setBytes(c.content);
        JxFileArchive a(path_.c_str());
        EXPECT_EQ(a.open(JxFileArchive::kModeRead), -418);
        // Node 1 is intact in several of the cases, yet a refused open must not offer it.
        EXPECT_FALSE(a.hasNode(1));
    }
}

TEST_F(ArchiveFile, DamagedNodesFailToRead) {
    std::string good = writeTwoNodes();
    uint64_t table = le(good, 8, 8);
    // Entry 1 of the table, which describes node 2.
    const uint64_t entry2 = table + 36;
    // Each case is one patch and the status readNode must then give. The true uncompressed size is
    // 1800, so 10 and 1801 miss it on either side; 0xFFFFFFF0 claims far more than deflate could
    // produce from so few bytes. The last patch hits node 2's data, which starts at 29.
    const struct {
        const char* what;
        size_t at;
        uint64_t value;
        int width;
        int32_t status;
    } cases[] = {
        {"uncompressed size too small", entry2 + 24, 10, 4, -406},
        {"uncompressed size too large", entry2 + 24, compressible().size() + 1, 4, -406},
        {"uncompressed size beyond any deflate ratio", entry2 + 24, 0xFFFFFFF0u, 4, -406},
        {"unknown compression", entry2 + 20, 7, 4, -416},
        {"corrupt deflate stream", 29 + 2, 0xFFFFFFFFu, 4, -406},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Restores the good file first, so that the damage of one case does not carry over into
        // the next.
        setBytes(good);
        patch(c.at, c.value, c.width);
        JxFileArchive a(path_.c_str());
        // The open must succeed, because the patched fields do not affect where the nodes lie.
        ASSERT_EQ(a.open(JxFileArchive::kModeRead), 0);
        JxBuffer out = buffer("stale");
        EXPECT_EQ(a.readNode(2, out), c.status);
        EXPECT_EQ(out.length(), 0u);
        ASSERT_EQ(a.readNode(1, out), 0);   // the other node is still fine
        EXPECT_EQ(text(out), "first");
    }
}

TEST_F(ArchiveFile, AnArchiveDroppedWithoutCloseHasNoTable) {
    {
        JxFileArchive a(path_.c_str());
        ASSERT_EQ(a.open(JxFileArchive::kModeCreate), 0);
        ASSERT_EQ(a.writeNode(1, buffer("lost"), 0), 0);
    }
    std::string b = bytes();
    // 24 header bytes plus the 4 of "lost". Destroying the archive writes no table, so the
    // header's offset and count stay zero.
    ASSERT_EQ(b.size(), 28u);
    EXPECT_EQ(le(b, 8, 8), 0u);
    EXPECT_EQ(le(b, 16, 4), 0u);
    JxFileArchive a(path_.c_str());
    EXPECT_EQ(a.open(JxFileArchive::kModeRead), -418);
}

TEST_F(ArchiveFile, PythonReadsWhatWeWrite) {
    writeTwoNodes();
    int status = 0;
    std::string out = runArchiveTool("describe " + path_, &status);
    ASSERT_EQ(status, 0) << out;
    // Taken from the file because the offset depends on how small node 2 was compressed.
    std::string table = std::to_string(le(bytes(), 8, 8));
    // The script prints the table offset and count, then the id, compression, uncompressed size
    // and data in hex for each node.
    EXPECT_EQ(out, "header " + table + " 2\n" + "node 1 0 5 " + hex("first") + "\n" +
                       "node 2 1 " + std::to_string(compressible().size()) + " " +
                       hex(compressible()) + "\n");
}

TEST_F(ArchiveFile, WeReadWhatPythonWrites) {
    int status = 0;
    std::string out = runArchiveTool("write " + path_, &status);
    ASSERT_EQ(status, 0) << out;
    JxFileArchive a(path_.c_str());
    ASSERT_EQ(a.open(JxFileArchive::kModeRead), 0);
    JxBuffer node;
    ASSERT_EQ(a.readNode(7, node), 0);
    EXPECT_EQ(text(node), "stored bytes");   // the first of the two nodes with id 7
    ASSERT_EQ(a.readNode(-3, node), 0);
    std::string expected;
    // 40 times 11 characters gives 440 bytes.
    for (int i = 0; i < 40; ++i)
        expected += "compressed ";
    EXPECT_EQ(text(node), expected);
    ASSERT_EQ(a.readNode(1000, node), 0);
    // An empty node reads with status 0, unlike a missing id, which gives -400.
    EXPECT_EQ(node.length(), 0u);
}

}  // namespace
