/*
 * Stores numbered data blocks, plain or zlib-compressed, in one archive file. A header with magic,
 * version, table offset and node count comes first, then the node data, then a table describing
 * each node. open either writes a fresh header or checks an existing one and loads its table into
 * nodes_. writeNode appends data and remembers the entry in memory, and close writes the table and
 * then points the header at it, so written nodes become reachable only through close. mode_
 * decides which calls are allowed: readNode needs read mode, writeNode create or update mode.
 */
#include "corelib/files/JxFileArchive.h"

#include <cstring>

#include "corelib/files/JxFileError.h"

namespace {

constexpr int32_t kBadArgument = -4;
constexpr char kMagic[4] = {'A', 'F', 'x', 'J'};
constexpr uint32_t kVersion = 1;
// deflate never shrinks data by more than about 1032:1; a node claiming more
// is damaged, and must not make the reader allocate its claim.
constexpr uint64_t kMaxInflateRatio = 1032;
constexpr uint64_t kInflateSlack = 1024;

// Least significant byte first whatever the host's byte order: 0x01020304 is stored as 04 03 02
// 01.
void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void put64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}
// Starts at the highest byte, so each shift makes room for the next lower one.
uint32_t get32(const uint8_t* p) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}
uint64_t get64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

// Fills 36 bytes at fixed offsets. decode must use the same offsets, and a change here makes
// existing archives unreadable unless kVersion changes too.
void encode(const JxFileArchive::NodeDef& n, uint8_t* p) {
    put32(p, static_cast<uint32_t>(n.id));
    put64(p + 4, static_cast<uint64_t>(n.offset));
    put32(p + 12, n.storedSize);
    put32(p + 16, n.reserved1);
    put32(p + 20, static_cast<uint32_t>(n.compression));
    put32(p + 24, n.uncompressedSize);
    put32(p + 28, n.reserved2);
    put32(p + 32, n.reserved3);
}

// The casts undo those in encode, so negative ids come back unchanged.
JxFileArchive::NodeDef decode(const uint8_t* p) {
    JxFileArchive::NodeDef n;
    n.id = static_cast<int32_t>(get32(p));
    n.offset = static_cast<int64_t>(get64(p + 4));
    n.storedSize = get32(p + 12);
    n.reserved1 = get32(p + 16);
    n.compression = static_cast<int32_t>(get32(p + 20));
    n.uncompressedSize = get32(p + 24);
    n.reserved2 = get32(p + 28);
    n.reserved3 = get32(p + 32);
    return n;
}

}  // namespace

JxFileArchive::JxFileArchive(const char* path) : file_(JxString(path)), nodes_(8) {}

// Writes no table: a new archive dropped without close() keeps table offset 0, which open refuses.
JxFileArchive::~JxFileArchive() { file_.close(); }

// Returns the object to the closed state and passes the status through; close() uses it with 0 for
// the normal end.
int32_t JxFileArchive::fail(int32_t status) {
    file_.close();
    nodes_.removeAll();
    mode_ = kModeClosed;
    return status;
}

// The file's error, or `otherwise` when the file saw nothing wrong (a short
// read at the end of the file is no file error, but still a failure here).
static int32_t errorOr(const IJxFile& file, int32_t otherwise) {
    return file.lastError() != 0 ? file.lastError() : otherwise;
}

int32_t JxFileArchive::open(int32_t mode) {
    // Refused without touching the archive that is already open.
    if (mode_ != kModeClosed)
        return kJxFileNotPermitted;
    if (mode != kModeRead && mode != kModeCreate && mode != kModeUpdate)
        return kBadArgument;
    nodes_.removeAll();

    if (mode == kModeCreate) {
        int32_t status = file_.open(false, true, true);
        if (status != 0)
            return fail(status);
        // The zeroed table offset and count mark the archive as unfinished until close() patches
        // them.
        uint8_t header[kHeaderSize] = {};
        std::memcpy(header, kMagic, 4);
        put32(header + 4, kVersion);
        if (file_.write(header, kHeaderSize) != kHeaderSize)
            return fail(errorOr(file_, kJxFileWriteFault));
        mode_ = kModeCreate;
        return 0;
    }

    // Update mode opens the file for writing too, but never creates a missing one.
    int32_t status = file_.open(mode == kModeRead, false, false);
    if (status != 0)
        return fail(status);
    int64_t fileSize = file_.size();
    if (fileSize < 0 || file_.seek(0, IJxFile::kSeekStart) < 0)
        return fail(errorOr(file_, kJxFileReadFault));
    uint8_t header[kHeaderSize];
    // errorOr is evaluated before fail runs, so the file's error is read before the file is
    // closed.
    if (fileSize < kHeaderSize || file_.read(header, kHeaderSize) != kHeaderSize)
        return fail(errorOr(file_, kJxFileNotAnArchive));
    // Another version may lay its nodes out otherwise: reading it as this
    // one would hand back garbage.
    if (std::memcmp(header, kMagic, 4) != 0 || get32(header + 4) != kVersion)
        return fail(kJxFileNotAnArchive);

    // Check the table against the file before trusting any size in it. An
    // offset of 0 is an archive whose writer never closed it.
    uint64_t tableOffset = get64(header + 8);
    uint32_t count = get32(header + 16);
    // Dividing the remaining bytes avoids a product that could overflow: with 100 bytes left, a
    // count of a billion is refused before anything is allocated.
    if (tableOffset < kHeaderSize || tableOffset > static_cast<uint64_t>(fileSize) ||
        count > (static_cast<uint64_t>(fileSize) - tableOffset) / kNodeDefSize)
        return fail(kJxFileDamaged);
    if (file_.seek(static_cast<int64_t>(tableOffset), IJxFile::kSeekStart) < 0)
        return fail(errorOr(file_, kJxFileSeekError));

    // Reading the table leaves the position just past it. In update mode new nodes therefore go
    // after the old table, and the header keeps pointing at that table until close() has written a
    // new one.
    JxBuffer table;
    uint32_t tableBytes = count * kNodeDefSize;
    if (tableBytes > 0) {
        if (!table.setLength(tableBytes))
            return fail(kJxFileOutOfMemory);
        table.setLocked(true);
        uint32_t got = file_.read(table.data(), tableBytes);
        table.setLocked(false);
        if (got != tableBytes)
            return fail(errorOr(file_, kJxFileDamaged));
    }
    for (uint32_t i = 0; i < count; ++i) {
        // The offset is checked against the header size first, so it is positive when cast, and
        // adding a 32-bit size cannot overflow 64 unsigned bits.
        NodeDef n = decode(table.data() + i * kNodeDefSize);
        // Every node lies between the header and the table.
        if (n.offset < static_cast<int64_t>(kHeaderSize) ||
            static_cast<uint64_t>(n.offset) + n.storedSize > tableOffset)
            return fail(kJxFileDamaged);
        if (!nodes_.append(n))
            return fail(kJxFileOutOfMemory);
    }
    // Set only once the whole table is accepted; every failure above ends in the closed state.
    mode_ = mode;
    return 0;
}

int32_t JxFileArchive::close() {
    if (mode_ == kModeCreate || mode_ == kModeUpdate) {
        // The table goes where the last node ended, so the position must not have been moved
        // since.
        int64_t tableOffset = file_.tell();
        if (tableOffset < 0)
            return file_.lastError();
        uint32_t count = nodes_.count();
        int32_t status = 0;
        JxBuffer table;
        if (count > UINT32_MAX / kNodeDefSize || !table.setLength(count * kNodeDefSize))
            status = kJxFileOutOfMemory;
        for (uint32_t i = 0; status == 0 && i < count; ++i)
            encode(nodes_.at(i), table.data() + i * kNodeDefSize);
        if (status == 0 && table.length() && file_.write(table.data(), table.length()) != table.length())
            status = errorOr(file_, kJxFileWriteFault);
        // Table offset and count lie side by side at bytes 8 to 19 of the header, so one write
        // covers both. It comes after the table, so the header never points at a table that is
        // still to be written.
        uint8_t patch[12];
        put64(patch, static_cast<uint64_t>(tableOffset));
        put32(patch + 8, count);
        if (status == 0 && file_.seek(8, IJxFile::kSeekStart) < 0)
            status = errorOr(file_, kJxFileSeekError);
        if (status == 0 && file_.write(patch, sizeof patch) != sizeof patch)
            status = errorOr(file_, kJxFileWriteFault);
        if (status != 0) {
            // Leave the nodes written so far, without a half-written table.
            file_.seek(tableOffset, IJxFile::kSeekStart);
            file_.truncate();
            // The mode and the nodes are kept here, unlike in fail(), so the archive still counts
            // as open.
            return status;
        }
    }
    return fail(0);
}

// Appends at the current position. The node is listed only after its data is written, so a failed
// write leaves no entry behind.
int32_t JxFileArchive::writeNode(int32_t id, const JxBuffer& data, int32_t compression) {
    if (mode_ != kModeCreate && mode_ != kModeUpdate)
        return kJxFileNotPermitted;
    if (compression != kCompressionNone && compression != kCompressionZlib)
        return kJxFileBadCompression;
    JxBuffer compressed;
    if (compression == kCompressionZlib) {
        int32_t status = compressBuffer(data, compressed);
        if (status != 0)
            return status;
    }
    // Refers to one of the two buffers without copying; storedSize is its length, while
    // uncompressedSize is always that of the caller's data.
    const JxBuffer& stored = compression == kCompressionZlib ? compressed : data;

    NodeDef n{};
    n.id = id;
    n.offset = file_.tell();
    if (n.offset < 0)
        return file_.lastError();
    n.storedSize = stored.length();
    n.compression = compression;
    n.uncompressedSize = data.length();
    if (stored.length() && file_.write(stored.data(), stored.length()) != stored.length())
        return errorOr(file_, kJxFileWriteFault);
    return nodes_.append(n) ? 0 : kJxFileOutOfMemory;
}

// The first match in table order wins if an id occurs twice. The pointer leads into nodes_, so use
// it before the list changes.
const JxFileArchive::NodeDef* JxFileArchive::findNode(int32_t id) const {
    for (uint32_t i = 0; i < nodes_.count(); ++i)
        if (nodes_.at(i).id == id)
            return &nodes_.at(i);
    return nullptr;
}

bool JxFileArchive::hasNode(int32_t id) const { return findNode(id) != nullptr; }

// out is emptied first, so a failure does not leave an earlier node's data in it.
int32_t JxFileArchive::readNode(int32_t id, JxBuffer& out) {
    out.setLength(0);
    if (mode_ != kModeRead)
        return kJxFileNotPermitted;
    const NodeDef* n = findNode(id);
    if (!n)
        return kJxFileNotFound;
    if (n->compression != kCompressionNone && n->compression != kCompressionZlib)
        return kJxFileBadCompression;
    // The product is computed in 64 bits. A node of 10 stored bytes may claim at most 10 * 1032 +
    // 1024 = 11344 bytes; a larger claim is refused before any allocation.
    if (n->compression == kCompressionZlib &&
        n->uncompressedSize > n->storedSize * kMaxInflateRatio + kInflateSlack)
        return kJxFileWriteFault;
    if (file_.seek(n->offset, IJxFile::kSeekStart) < 0)
        return errorOr(file_, kJxFileSeekError);

    JxBuffer compressed;
    // Plain data is read straight into out; compressed data needs a buffer of its own to inflate
    // from.
    JxBuffer& target = n->compression == kCompressionNone ? out : compressed;
    if (n->storedSize > 0) {
        if (!target.setLength(n->storedSize))
            return kJxFileOutOfMemory;
        target.setLocked(true);
        uint32_t got = file_.read(target.data(), n->storedSize);
        target.setLocked(false);
        // A short read drops the partial data, so the caller never gets half a node.
        if (got != n->storedSize) {
            target.setLength(0);
            return errorOr(file_, kJxFileDamaged);
        }
    }
    if (n->compression == kCompressionZlib)
        return uncompressBuffer(n->uncompressedSize, compressed, out);
    return 0;
}
