// The envelope readers on arbitrary file bytes: no crash, no read or write
// outside the input, no allocation driven by a hostile size.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "corelib/files/JxMemoryFileStatic.h"
#include "edlib/files/JxBase64.h"
#include "edlib/files/EnvelopeScan.h"
#include "edlib/files/JxFileEnvelope.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) return 0;
    const uint32_t n = static_cast<uint32_t>(size);

    JxString schema;
    uint32_t version = 0;
    JxVariant payload, meta;
    readEnvelopeFromBuffer(data, n, schema, version, payload, meta);

    JxBuffer bytes;
    readEnvelopeBytes(data, n, schema, version, bytes, meta);
    // The file scan finds what the peek finds, or leaves it to the full reader.
    if (peekEnvelopeHeader(data, n, schema, version) == 0) {
        JxMemoryFileStatic file(data, n);
        JxString scanned;
        if (file.open(true, false, false) < 0) abort();
        const int32_t status = scanEnvelopeSchema(file, scanned);
        const std::string whole(schema.cString(), schema.byteLength());
        if (status != 1 && (status != 0 || whole.compare(0, 64, scanned.cString()) != 0)) abort();
    }

    // Base64 of any length, decoded into exactly the block the readers allocate.
    std::vector<char> text(data, data + size);
    uint32_t cleaned = 0;
    base64Clean(text.data(), n, cleaned);
    std::vector<uint8_t> out((uint64_t(cleaned) * 6) / 8);
    uint32_t decoded = 0;
    if (!out.empty()) base64Decode(text.data(), cleaned, out.data(), decoded);
    return 0;
}
