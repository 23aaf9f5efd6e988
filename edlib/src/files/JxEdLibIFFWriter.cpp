/*
 * Writes nested chunks whose container sizes are not known in advance. beginContainer writes a
 * header with size 0 and pushes its position on starts_; after the content is written,
 * endContainer pops that position and fills in the size. Containers therefore close innermost
 * first.
 */
#include "edlib/files/JxEdLibIFFWriter.h"

#include "IffBytes.h"
#include "corelib/files/JxFileError.h"

JxEdLibIFFWriter::JxEdLibIFFWriter(IJxFile& file, bool bigEndianSizes)
    : file_(file), bigEndian_(bigEndianSizes) {}

int32_t JxEdLibIFFWriter::failure() const {
    return file_.lastError() ? file_.lastError() : kJxFileWriteFault;
}

int32_t JxEdLibIFFWriter::writeBytes(const void* data, uint32_t size) {
    if (size == 0) return 0;
    return file_.write(data, size) == size ? 0 : failure();
}

int32_t JxEdLibIFFWriter::writeSize(uint32_t value) {
    uint8_t bytes[4];
    iffStore32(bytes, value, bigEndian_);
    return writeBytes(bytes, 4);
}

int32_t JxEdLibIFFWriter::writeFourCC(uint32_t code) {
    uint8_t bytes[4];
    iffStore32(bytes, code, true);
    return writeBytes(bytes, 4);
}

int32_t JxEdLibIFFWriter::beginContainer(uint32_t containerId, uint32_t formType) {
    const int64_t position = file_.tell();
    if (position < 0) return failure();
    if (!starts_.push(position)) return -2;
    int32_t status = writeFourCC(containerId);
    if (status == 0) status = writeSize(0);
    if (status == 0) status = writeFourCC(formType);
    return status;
}

int32_t JxEdLibIFFWriter::endContainer() {
    if (starts_.isEmpty()) return kJxFileReadFault;
    const int64_t end = file_.tell();
    if (end < 0) return failure();
    const int64_t start = starts_.pop();
    if (file_.seek(start + 4, IJxFile::kSeekStart) < 0) return failure();
    // Counts the form type and content but not the 8-byte header: start 100 and end 128 give 20.
    int32_t status = writeSize(uint32_t(end - start - 8));
    // Returns to the end even when the size write failed, and keeps the first error.
    if (file_.seek(end, IJxFile::kSeekStart) < 0 && status == 0) status = failure();
    return status ? status : file_.lastError();
}

int32_t JxEdLibIFFWriter::writeChunk(uint32_t id, const void* data, uint32_t size) {
    int32_t status = writeFourCC(id);
    if (status == 0) status = writeSize(size);
    if (status == 0) status = writeBytes(data, size);
    // The pad byte is not counted in the stored size: 5 data bytes are stored as size 5 but take
    // up 6.
    if (status == 0 && (size & 1)) {
        const uint8_t pad = 0;
        status = writeBytes(&pad, 1);
    }
    return status;
}
