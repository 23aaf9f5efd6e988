/*
 * Parses a firmware image held in memory as a big-endian IFF file: a FORM of type JxFF whose first
 * chunk is HEAD, then dinf records and a data chunk. Each public function builds an ImageFile over
 * the caller's block, which opens it and steps into the FORM, and then runs the chunk readers from
 * there. Those readers share one file position, so their call order has to match the chunk order.
 * A nonzero status reports failure.
 */
#include "devicelib/updater/FirmwareImage.h"

#include <zlib.h>

#include <cstring>
#include <new>

#include "corelib/files/JxMemoryFileStatic.h"
#include "devicelib/updater/JxDevLibIFFReader.h"

namespace {

uint32_t swap32(uint32_t v) { return __builtin_bswap32(v); }

// The file over the block, entered at its first chunk.
struct ImageFile {
    // Declared before reader because members are built in declaration order and reader takes file
    // as its argument.
    JxMemoryFileStatic file;
    JxDevLibIFFReader reader{file, true};
    int32_t status;

    ImageFile(const void* data, uint32_t size) : file(data, size) {
        status = file.open(true, false, false);
        if (status) return;
        uint32_t id = 0, form = 0;
        // The peek status can be dropped: a failed peek sets id and form to 0, which fails the
        // test below.
        reader.peekChunk(&id, nullptr, &form);
        if (id != jxFourCC("FORM") || form != jxFourCC("JxFF")) {
            status = kDevIffChunkNotFound;
            return;
        }
        status = reader.descend();
    }
};

int32_t readHeader(JxDevLibIFFReader& reader, FirmwareHeader& header) {
    const int32_t status = reader.readChunkOf(jxFourCC("HEAD"), &header, sizeof header);
    if (status) return status;
    header.word0 = swap32(header.word0);
    header.word1 = swap32(header.word1);
    header.deviceId = swap32(header.deviceId);
    header.compression = swap32(header.compression);
    header.uncompressedSize = swap32(header.uncompressedSize);
    header.word36 = swap32(header.word36);
    return 0;
}

// Collects dinf chunks until one with another id turns up; readChunkOf puts the position back
// there, so the next reader starts on that chunk. Finding no record at all is also a success.
int32_t readRecords(JxDevLibIFFReader& reader, JxArray<DataInfo>& records) {
    for (;;) {
        DataInfo info;
        const int32_t status = reader.readChunkOf(jxFourCC("dinf"), &info, sizeof info);
        if (status == kDevIffChunkNotFound) return 0;
        if (status) return status;
        info = {swap32(info.a), swap32(info.b), swap32(info.offset), swap32(info.length)};
        if (!records.append(info)) return kDevIffSizeMismatch;
    }
}

// zlib cannot expand by more than about 1032:1, so a larger claim is refused
// before anything is allocated for it.
bool inflatable(uint64_t compressed, uint64_t inflated) { return inflated <= compressed * 1032 + 64; }

// The "data" chunk at the current position, inflated when asked.
int32_t readData(JxDevLibIFFReader& reader, uint32_t fileSize, bool inflate, uint32_t inflatedSize,
                 std::vector<uint8_t>& payload) {
    uint32_t id = 0, size = 0;
    int32_t status = reader.peekChunk(&id, &size, nullptr);
    if (status) return status;
    if (id != jxFourCC("data")) return kDevIffChunkNotFound;
    // Refuse a declared size past the block before allocating for it.
    if (reader.position() + 8 + int64_t(size) > int64_t(fileSize)) return kDevIffPastEnd;
    std::vector<uint8_t> stored;
    try {
        stored.resize(size);
    } catch (const std::bad_alloc&) {
        return kDevIffSizeMismatch;
    }
    status = reader.readChunk(stored.data(), size);
    if (status) return status;
    if (!inflate) {
        payload = std::move(stored);
        return 0;
    }
    if (!inflatable(size, inflatedSize)) return kDevIffSizeMismatch;
    std::vector<uint8_t> inflated;
    try {
        inflated.resize(inflatedSize);
    } catch (const std::bad_alloc&) {
        return kDevIffSizeMismatch;
    }
    // uncompress takes the available room in produced and returns the bytes written there. It can
    // succeed with fewer than the header claimed, so the exact size is checked as well.
    uLongf produced = inflatedSize;
    const int z = uncompress(inflated.data(), &produced, stored.data(), size);
    if (z != Z_OK || produced != inflatedSize) return kDevIffSizeMismatch;
    payload = std::move(inflated);
    return 0;
}

}  // namespace

int32_t readFirmwareHeader(const void* data, uint32_t size, FirmwareHeader& header) {
    ImageFile f(data, size);
    if (f.status) return f.status;
    return readHeader(f.reader, header);
}

// findNextChunk begins by skipping the chunk it stands on, so a dinf in first place, where HEAD
// belongs, is not looked at.
int32_t readFirmwareDataInfo(const void* data, uint32_t size, JxArray<DataInfo>& records) {
    records.removeAll();
    ImageFile f(data, size);
    if (f.status) return f.status;
    const int32_t status = f.reader.findNextChunk(jxFourCC("dinf"));
    if (status) return status;
    return readRecords(f.reader, records);
}

// Needs HEAD, the dinf records and data directly one after another, as nothing here skips a
// foreign chunk. payload is filled only on success, while header and records may keep what was
// read before a failure.
int32_t readFirmwareImage(const void* data, uint32_t size, FirmwareHeader& header, JxArray<DataInfo>& records,
                          std::vector<uint8_t>& payload) {
    std::memset(&header, 0, sizeof header);
    records.removeAll();
    payload.clear();
    ImageFile f(data, size);
    if (f.status) return f.status;
    int32_t status = readHeader(f.reader, header);
    if (!status) status = readRecords(f.reader, records);
    if (status) return status;
    return readData(f.reader, size, header.compression == kFirmwareZlib, header.uncompressedSize, payload);
}

// Expects a header read earlier from the same block, since its compression and uncompressedSize
// decide how data is unpacked. Chunks between the first one and data are skipped.
int32_t readFirmwarePayload(const void* data, uint32_t size, const FirmwareHeader& header,
                            std::vector<uint8_t>& payload) {
    payload.clear();
    ImageFile f(data, size);
    if (f.status) return f.status;
    const int32_t status = f.reader.findNextChunk(jxFourCC("data"));
    if (status) return status;
    return readData(f.reader, size, header.compression != kFirmwareStored, header.uncompressedSize, payload);
}
