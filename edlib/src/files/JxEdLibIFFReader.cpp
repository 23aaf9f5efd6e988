/*
 * Walks the nested chunks of an IFF-style file. peekChunk looks at the next header without moving,
 * descend and ascend enter and leave containers, and readChunk or skipChunk move past a chunk.
 * stack_ holds the range of each open container, and readBytes refuses to read past the innermost
 * one. Ids are read as big-endian, while sizes follow bigEndian_.
 */
#include "edlib/files/JxEdLibIFFReader.h"

#include <limits>

#include "IffBytes.h"
#include "corelib/files/JxFileError.h"

namespace {
// Data plus the pad byte that follows an odd size.
int64_t paddedSize(uint32_t size) { return int64_t(size) + (size & 1); }
}  // namespace

JxEdLibIFFReader::JxEdLibIFFReader(IJxFile& file, bool bigEndianSizes)
    : file_(file), bigEndian_(bigEndianSizes) {}

int32_t JxEdLibIFFReader::seekTo(int64_t position) {
    // The fallback code keeps a failed seek from returning 0 when the file reports no error of its
    // own.
    if (file_.seek(position, IJxFile::kSeekStart) < 0) return file_.lastError() ? file_.lastError() : kJxFileSeekError;
    return file_.lastError();
}

int32_t JxEdLibIFFReader::readBytes(void* buffer, uint32_t count) {
    const int64_t position = file_.tell();
    if (position < 0) return file_.lastError() ? file_.lastError() : kJxFileSeekError;
    const int64_t limit = stack_.isEmpty() ? std::numeric_limits<int64_t>::max() : stack_.top().end;
    // Comparing with the bytes left, not position + count, avoids overflow when no container is
    // open and the limit is the largest int64_t.
    if (position > limit || int64_t(count) > limit - position) return kIffPastContainerEnd;
    if (count == 0) return 0;
    const uint32_t got = file_.read(buffer, count);
    if (got == count) return 0;
    // A file that simply ended reports no error; that is still a failed read.
    return file_.lastError() ? file_.lastError() : kJxFileReadFault;
}

int32_t JxEdLibIFFReader::readChunkHeader(uint32_t* id, uint32_t* size) {
    uint8_t bytes[4];
    int32_t status = readBytes(bytes, 4);
    if (status) return status;
    if (id) *id = iffLoad32(bytes, true);
    status = readBytes(bytes, 4);
    if (status) return status;
    if (size) *size = iffLoad32(bytes, bigEndian_);
    return 0;
}

int32_t JxEdLibIFFReader::peekChunk(uint32_t* id, uint32_t* size, uint32_t* formType) {
    const int64_t position = file_.tell();
    if (position < 0) return file_.lastError() ? file_.lastError() : kJxFileSeekError;
    uint32_t chunkId = 0, chunkSize = 0, form = 0;
    int32_t status = readChunkHeader(&chunkId, &chunkSize);
    if (status == 0 && iffIsContainer(chunkId)) {
        uint8_t bytes[4];
        status = readBytes(bytes, 4);
        if (status == 0) form = iffLoad32(bytes, true);
    }
    // A failed peek hands back zeros, not half a header, and the position is still restored below.
    if (status) chunkId = chunkSize = form = 0;
    if (id) *id = chunkId;
    if (size) *size = chunkSize;
    if (formType) *formType = form;
    const int32_t seekStatus = seekTo(position);
    return seekStatus ? seekStatus : status;
}

int32_t JxEdLibIFFReader::descend() {
    uint32_t id = 0, size = 0;
    int32_t status = peekChunk(&id, &size, nullptr);
    if (status) return status;
    if (!iffIsContainer(id)) return kJxFileReadFault;
    const int64_t position = file_.tell();
    if (position < 0) return file_.lastError() ? file_.lastError() : kJxFileSeekError;
    // The stored size covers the form type but not the 8-byte header: a container at 100 with size
    // 20 ends at 128, and its first chunk starts at 112.
    if (!stack_.push(CONTINFO{position, position + 8 + int64_t(size)})) return -2;
    status = seekTo(position + 12);
    if (status) stack_.pop();
    return status;
}

int32_t JxEdLibIFFReader::descendInto(uint32_t containerId, uint32_t formType) {
    uint32_t id = 0, form = 0;
    const int32_t status = peekChunk(&id, nullptr, &form);
    if (status) return status;
    // On a mismatch the file still stands at the chunk, so the caller can try another type or skip
    // it.
    if (id != containerId || form != formType) return kIffNotExpectedContainer;
    return descend();
}

int32_t JxEdLibIFFReader::ascend() {
    if (stack_.isEmpty()) return kJxFileReadFault;
    // Returns to the container's own header and skips it whole, so this works however much of the
    // content was read. The container is popped even if the seek fails.
    const CONTINFO info = stack_.pop();
    const int32_t status = seekTo(info.start);
    return status ? status : skipChunk();
}

int32_t JxEdLibIFFReader::skipChunk() {
    const int64_t position = file_.tell();
    if (position < 0) return file_.lastError() ? file_.lastError() : kJxFileSeekError;
    uint32_t size = 0;
    const int32_t status = peekChunk(nullptr, &size, nullptr);
    if (status) return status;
    return seekTo(position + 8 + paddedSize(size));
}

int32_t JxEdLibIFFReader::readChunk(void* buffer, uint32_t capacity, uint32_t* sizeOut) {
    const int64_t position = file_.tell();
    if (position < 0) return file_.lastError() ? file_.lastError() : kJxFileSeekError;
    uint32_t size = 0;
    int32_t status = readChunkHeader(nullptr, &size);
    // A chunk too large for the buffer fails before its data is read, and the position goes back
    // to its header.
    if (status == 0 && size > capacity) status = -2;
    if (status == 0) status = readBytes(buffer, size);
    if (status == 0) status = seekTo(position + 8 + paddedSize(size));
    if (status) {
        seekTo(position);
        return status;
    }
    if (sizeOut) *sizeOut = size;
    return 0;
}
