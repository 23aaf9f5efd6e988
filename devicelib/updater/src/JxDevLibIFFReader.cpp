/*
 * Walks IFF chunks over a seekable file, with a stack of entered containers whose innermost end
 * bounds the reads. The methods work from the file position: peeking leaves it in place, reading
 * or skipping moves it past the chunk, and a failure puts it back where the call began, so a
 * caller can try another kind of chunk.
 */
#include "devicelib/updater/JxDevLibIFFReader.h"

#include <limits>

int32_t JxDevLibIFFReader::readBytes(void* buffer, uint32_t count) {
    const int64_t position = file_.tell();
    const int64_t end = stack_.isEmpty() ? std::numeric_limits<int64_t>::max() : stack_.top().end;
    if (position + int64_t(count) > end) return kDevIffPastEnd;
    if (count == 0) return 0;
    const uint32_t got = file_.read(buffer, count);
    if (got == count) return 0;
    restore(position);
    // The memory block ended inside the container: the chunk lies about its size.
    return file_.lastError() ? file_.lastError() : kDevIffPastEnd;
}

int32_t JxDevLibIFFReader::readChunkHeader(uint32_t* id, uint32_t* size) {
    const int64_t start = file_.tell();
    uint8_t bytes[8];
    const int32_t status = readBytes(bytes, 8);
    if (status) {
        restore(start);
        return status;
    }
    // Ids are loaded big-endian in either case; only the size follows the file's byte order.
    if (id) *id = iffLoad32(bytes, true);
    if (size) *size = iffLoad32(bytes + 4, bigEndian_);
    return 0;
}

int32_t JxDevLibIFFReader::peekChunk(uint32_t* id, uint32_t* size, uint32_t* formType) {
    const int64_t start = file_.tell();
    uint32_t i = 0, s = 0, f = 0;
    int32_t status = readChunkHeader(&i, &s);
    if (!status && iffIsContainer(i)) {
        uint8_t bytes[4];
        status = readBytes(bytes, 4);
        if (!status) f = iffLoad32(bytes, true);
    }
    restore(start);
    if (status) i = s = f = 0;
    if (id) *id = i;
    if (size) *size = s;
    if (formType) *formType = f;
    return status;
}

int32_t JxDevLibIFFReader::descend() {
    uint32_t id = 0, size = 0;
    const int32_t status = peekChunk(&id, &size, nullptr);
    if (status) return status;
    if (!iffIsContainer(id)) return kDevIffNotContainer;
    const int64_t start = file_.tell();
    // The size field does not count the 8 bytes of id and size: a FORM at 0 with size 100 ends at
    // 108, and its first chunk starts at 12, behind the form type.
    if (!stack_.push({start, start + int64_t(size) + 8})) return kDevIffSizeMismatch;
    file_.seek(start + 12, IJxFile::kSeekStart);
    return 0;
}

int32_t JxDevLibIFFReader::skipChunk() {
    uint32_t size = 0;
    const int32_t status = peekChunk(nullptr, &size, nullptr);
    if (status) return status;
    // The next chunk follows directly, odd sizes included. A seek past the container shows up in
    // the next read, not here.
    file_.seek(file_.tell() + 8 + int64_t(size), IJxFile::kSeekStart);
    return 0;
}

int32_t JxDevLibIFFReader::findNextChunk(uint32_t id) {
    const int64_t start = file_.tell();
    for (;;) {
        uint32_t found = 0;
        int32_t status = skipChunk();
        if (!status) status = peekChunk(&found, nullptr, nullptr);
        if (status) {
            restore(start);
            // Running out of chunks is the normal end of a search, so it is reported as not found.
            return status == kDevIffPastEnd ? kDevIffChunkNotFound : status;
        }
        if (found == id) return 0;
    }
}

int32_t JxDevLibIFFReader::readChunk(void* buffer, uint32_t capacity) {
    const int64_t start = file_.tell();
    uint32_t size = 0;
    int32_t status = readChunkHeader(nullptr, &size);
    if (!status && capacity < size) status = kDevIffSizeMismatch;
    if (!status) status = readBytes(buffer, size);
    if (status) restore(start);
    return status;
}

// Unlike readChunk, which accepts a chunk smaller than the buffer, this needs the given id and the
// exact size, so a fixed struct is filled completely.
int32_t JxDevLibIFFReader::readChunkOf(uint32_t id, void* buffer, uint32_t size) {
    const int64_t start = file_.tell();
    uint32_t found = 0, foundSize = 0;
    int32_t status = readChunkHeader(&found, &foundSize);
    if (!status && found != id) status = kDevIffChunkNotFound;
    if (!status && foundSize != size) status = kDevIffSizeMismatch;
    if (!status) status = readBytes(buffer, size);
    if (status) restore(start);
    return status;
}
