#pragma once

#include <cstdint>

#include "corelib/containers/JxStack.h"
#include "corelib/files/IJxFile.h"
#include "corelib/text/JxFourCC.h"

// Reader status codes.
enum : int32_t {
    kDevIffNotContainer = -405,
    kDevIffChunkNotFound = -10000,
    kDevIffPastEnd = -10001,
    kDevIffSizeMismatch = -2,
};

// Walks the chunks of a firmware image file over a borrowed, open IJxFile.
// Ids are big-endian; sizes in the chosen byte order; chunks carry no pad byte.
// Every operation that fails puts the position back where it started. The
// containers entered are never left; the stack goes with the reader.
class JxDevLibIFFReader {
public:
    struct CONTINFO {
        int64_t start = 0;   // position of the container's header
        int64_t end = 0;     // start + 8 + size
    };

    JxDevLibIFFReader(IJxFile& file, bool bigEndianSizes) : file_(file), bigEndian_(bigEndianSizes) {}
    JxDevLibIFFReader(const JxDevLibIFFReader&) = delete;
    JxDevLibIFFReader& operator=(const JxDevLibIFFReader&) = delete;

    // Header at the current position, plus the form type of a container
    // (else 0); the position is restored. Outs may be null; 0 on failure.
    int32_t peekChunk(uint32_t* id, uint32_t* size, uint32_t* formType);
    int32_t descend();
    int32_t skipChunk();
    // Leaves the position at the header of the next chunk with this id.
    int32_t findNextChunk(uint32_t id);
    int32_t readChunk(void* buffer, uint32_t capacity);
    int32_t readChunkOf(uint32_t id, void* buffer, uint32_t size);
    int32_t readChunkHeader(uint32_t* id, uint32_t* size);
    // Bounded by the innermost container and by the end of the file (-10001).
    int32_t readBytes(void* buffer, uint32_t count);

    int64_t position() { return file_.tell(); }

private:
    void restore(int64_t position) { file_.seek(position, IJxFile::kSeekStart); }

    IJxFile& file_;
    bool bigEndian_;
    JxStack<CONTINFO> stack_;
};
