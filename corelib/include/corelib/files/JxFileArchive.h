#pragma once

#include <cstdint>

#include "corelib/containers/JxArray.h"
#include "corelib/containers/JxBuffer.h"
#include "corelib/files/JxFile.h"

// A node archive: byte blobs ("nodes") under 32-bit ids in one file, each
// stored as is or zlib-compressed. Written front to back: a 24-byte header
// ("AFxJ", version 1, table offset, entry count), the nodes' bytes, then a
// table of 36-byte entries that close() writes before patching the header.
// All integers little-endian. Backups (".kab") are such archives.
// Status codes: 0, -401 wrong mode, -4 bad open mode, -425 not an archive
// (another magic, or a version other than 1),
// -418 damaged (table or nodes outside the file, an unclosed or cut archive),
// -400 no such node, -406 compression failure or size mismatch, -416 unknown
// compression, -404 out of memory, or a file error. One thread at a time.
class JxFileArchive {
public:
    enum Mode : int32_t { kModeClosed = 0, kModeRead = 1, kModeCreate = 2, kModeUpdate = 3 };
    enum Compression : int32_t { kCompressionNone = 0, kCompressionZlib = 1 };
    static constexpr uint32_t kHeaderSize = 24;
    static constexpr uint32_t kNodeDefSize = 36;

    // One table entry as it lies in the file (reserved fields are 0).
    struct NodeDef {
        int32_t id;
        int64_t offset;             // of the stored bytes from the start of the file
        uint32_t storedSize;
        uint32_t reserved1;
        int32_t compression;
        uint32_t uncompressedSize;
        uint32_t reserved2;
        uint32_t reserved3;
    };

    // Nothing is opened yet; path is UTF-8.
    explicit JxFileArchive(const char* path);
    // Closes the file without writing the table: an archive being written
    // must be closed with close() first or it is left unreadable.
    virtual ~JxFileArchive();
    JxFileArchive(const JxFileArchive&) = delete;
    JxFileArchive& operator=(const JxFileArchive&) = delete;

    // Mode 1 reads, 2 creates (truncating), 3 adds nodes to an existing
    // archive. A read or update open checks the header and table against
    // the file's size before loading the table. A failed open leaves the
    // archive closed.
    int32_t open(int32_t mode);
    // Writing modes: writes the table and patches the header; when that
    // fails the file is cut back to its last node and stays open. Then closes.
    int32_t close();
    // Writing modes only. Appends the node's bytes (compressed for
    // compression 1); on failure no entry is added.
    int32_t writeNode(int32_t id, const JxBuffer& data, int32_t compression);
    // Read mode only. The first node with id into out (emptied first); on
    // failure out is left empty.
    int32_t readNode(int32_t id, JxBuffer& out);
    // Whether the table in memory holds id (any mode).
    bool hasNode(int32_t id) const;

protected:
    const NodeDef* findNode(int32_t id) const;
    int32_t fail(int32_t status);    // closes the file and empties the table

    JxFile file_;
    JxArray<NodeDef> nodes_;         // the table, in file order
    int32_t mode_ = kModeClosed;
};

// zlib at level 9 into out (its length becomes the compressed size); -406
// when zlib fails, -404 when out cannot take the bytes.
int32_t compressBuffer(const JxBuffer& in, JxBuffer& out);
// Inflates in into out, which must come to exactly expectedSize bytes;
// -406 otherwise (out then empty), -404 when out cannot take them.
int32_t uncompressBuffer(uint32_t expectedSize, const JxBuffer& in, JxBuffer& out);
