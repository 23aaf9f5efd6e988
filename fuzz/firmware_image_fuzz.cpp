// Firmware image files: header, records, payload, and each range as an archive.
#include <cstddef>
#include <cstdint>

#include "devicelib/updater/FirmwareImage.h"
#include "devicelib/updater/ImageArchive.h"

// Reads the records alone, then the whole image, then the payload again using the header just
// obtained. Each record's range that fits the payload is parsed as an archive.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) return 0;
    FirmwareHeader header;
    JxArray<DataInfo> records;
    std::vector<uint8_t> payload;
    readFirmwareDataInfo(data, uint32_t(size), records);
    if (readFirmwareImage(data, uint32_t(size), header, records, payload) != 0) return 0;
    readFirmwarePayload(data, uint32_t(size), header, payload);
    for (uint32_t i = 0; i < records.count(); ++i) {
        const DataInfo& r = records.at(i);
        // Testing the offset first keeps the subtraction from wrapping: with 100 payload bytes,
        // offset 90 allows a length up to 10.
        if (r.offset > payload.size() || r.length > payload.size() - r.offset) continue;
        InStreamGlue in(payload.data() + r.offset, r.length);
        JxUUE::ImageArchive archive;
        // A rejected archive is a normal outcome, so the next record is still tried.
        try {
            archive.read(in);
        } catch (const JxUUE::Exception&) {
        }
    }
    return 0;
}
