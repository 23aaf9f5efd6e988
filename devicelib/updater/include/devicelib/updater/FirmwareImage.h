#pragma once

#include <cstdint>
#include <vector>

#include "corelib/containers/JxArray.h"

// The header of a firmware image file; only the words named are converted
// from the file's big-endian order.
struct FirmwareHeader {
    uint32_t word0;
    uint32_t word1;
    uint32_t deviceId;           // compared with the target's id under a mask
    uint32_t compression;        // 0 stored, 1 zlib
    uint32_t uncompressedSize;
    uint8_t reserved1[16];
    uint32_t word36;
    uint8_t reserved2[12];
};
static_assert(sizeof(FirmwareHeader) == 52);

// One range of the (decompressed) payload.
struct DataInfo {
    uint32_t a;
    uint32_t b;
    uint32_t offset;
    uint32_t length;
};

enum : uint32_t { kFirmwareStored = 0, kFirmwareZlib = 1 };

// Each reads a whole file held in [data, data + size); 0 or a negative reader code.
int32_t readFirmwareHeader(const void* data, uint32_t size, FirmwareHeader& header);
// -10000 when the file has no "dinf" record.
int32_t readFirmwareDataInfo(const void* data, uint32_t size, JxArray<DataInfo>& records);
// Header, records and the (inflated) payload. A file without a "data" chunk
// is refused with -10000: there is nothing to send.
int32_t readFirmwareImage(const void* data, uint32_t size, FirmwareHeader& header, JxArray<DataInfo>& records,
                          std::vector<uint8_t>& payload);
// The payload alone, after the header has been read; inflated when the
// header's compression is non-zero.
int32_t readFirmwarePayload(const void* data, uint32_t size, const FirmwareHeader& header,
                            std::vector<uint8_t>& payload);
