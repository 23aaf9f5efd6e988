#pragma once

#include <cstdint>

#include "corelib/containers/JxStack.h"
#include "corelib/files/IJxFile.h"
#include "edlib/files/JxEdLibIFF.h"

// Walks a chunk file ("RIFF", "FORM", "LIST" containers holding chunks) over
// a borrowed, already open IJxFile that outlives the reader. Ids and form
// types are big-endian; sizes in the byte order chosen at construction. A
// chunk of odd size is followed by one pad byte, which the walk steps over.
// Reads never cross the end of the innermost open container (-8401), and a
// read that ends early at the end of the file is an error, never a success
// with unfilled bytes. One thread at a time.
class JxEdLibIFFReader {
public:
    struct CONTINFO {
        int64_t start = 0;   // position of the container's header
        int64_t end = 0;     // start + 8 + size
    };

    JxEdLibIFFReader(IJxFile& file, bool bigEndianSizes);
    virtual ~JxEdLibIFFReader() = default;
    JxEdLibIFFReader(const JxEdLibIFFReader&) = delete;
    JxEdLibIFFReader& operator=(const JxEdLibIFFReader&) = delete;

    // Header (and a container's form type, else 0) at the current position;
    // the position is restored. Each out may be null; all are 0 on failure.
    int32_t peekChunk(uint32_t* id, uint32_t* size, uint32_t* formType);
    // Enters the container at the current position (to its first sub-chunk).
    // -405 for an ordinary chunk; a failure pushes nothing.
    int32_t descend();
    // descend when the container has this id and form type, else -8400 with
    // the position unchanged.
    int32_t descendInto(uint32_t containerId, uint32_t formType);
    // Leaves the innermost container and moves past it (and its pad byte);
    // -405 when none is open.
    int32_t ascend();
    // Moves past the chunk at the current position and its pad byte. When the
    // header cannot be read the position stays.
    int32_t skipChunk();
    // Header and data into buffer (-2 when size exceeds capacity); afterwards
    // the position is past the data and pad byte. A failure leaves the position
    // at the header. size receives the data size when not null.
    int32_t readChunk(void* buffer, uint32_t capacity, uint32_t* size = nullptr);
    // 8 header bytes; the position is left after them.
    int32_t readChunkHeader(uint32_t* id, uint32_t* size);
    // count bytes, bounded by the innermost container. A short read gives the
    // file's error, or -405 when the file reports none.
    int32_t readBytes(void* buffer, uint32_t count);

private:
    int32_t seekTo(int64_t position);

    IJxFile& file_;
    bool bigEndian_;
    JxStack<CONTINFO> stack_;
};
