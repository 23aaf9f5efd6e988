#pragma once

#include <cstdint>

#include "corelib/containers/JxStack.h"
#include "corelib/files/IJxFile.h"
#include "edlib/files/JxEdLibIFF.h"

// Writes chunks and containers to a borrowed, writable IJxFile that outlives
// the writer. Ids and form types big-endian; sizes in the byte order chosen
// at construction. A chunk of odd size is followed by a zero pad byte (not
// counted in its size, counted in its container's). Containers are closed
// with endContainer in reverse order; one left open keeps size 0. Statuses
// are 0 or the file's error. One thread at a time.
class JxEdLibIFFWriter {
public:
    JxEdLibIFFWriter(IJxFile& file, bool bigEndianSizes);
    virtual ~JxEdLibIFFWriter() = default;
    JxEdLibIFFWriter(const JxEdLibIFFWriter&) = delete;
    JxEdLibIFFWriter& operator=(const JxEdLibIFFWriter&) = delete;

    // Writes id, a zero size and the form type, remembering where it began.
    int32_t beginContainer(uint32_t containerId, uint32_t formType);
    // Fills in the innermost open container's size and returns to the end.
    // With none open it writes nothing and returns -405.
    int32_t endContainer();
    // id, size, data and (for an odd size) a pad byte.
    int32_t writeChunk(uint32_t id, const void* data, uint32_t size);
    int32_t writeSize(uint32_t value);
    int32_t writeFourCC(uint32_t code);
    // Raw bytes; a chunk written piecewise uses these after its header.
    int32_t writeBytes(const void* data, uint32_t size);

private:
    int32_t failure() const;

    IJxFile& file_;
    bool bigEndian_;
    JxStack<int64_t> starts_;
};
