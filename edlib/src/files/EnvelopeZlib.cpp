#include <zlib.h>

#include <utility>

#include "edlib/files/JxCrc32.h"
#include "edlib/files/JxFileEnvelope.h"

namespace {

// Deflate never expands by more than about 1032:1; anything claiming more
// than this from a given compressed length is a lie, refused before allocating.
constexpr uint64_t kMaxInflateRatio = 1032;
constexpr uint64_t kInflateSlack = 256;

const uint8_t kNoBytes[1] = {0};

bool sizedBuffer(JxBuffer& buffer, uint32_t length) {
    if (length == 0) return true;
    return buffer.reserve(length) && buffer.setLength(length) && buffer.data();
}

}  // namespace

int32_t zlibCompressPayload(JxBuffer& bytes, JxVariant& compression) {
    const uint8_t* source = bytes.length() ? bytes.data() : kNoBytes;
    const uLong sourceLength = bytes.length();
    const uint32_t crc = computeCrc32(bytes.data(), bytes.length());

    // zlib's own bound, not twice the input: a few bytes of JSON compress to
    // more than twice their size and must still be written.
    uLong bound = compressBound(sourceLength);
    if (bound > 0xFFFFFFFFul) return -2;
    JxBuffer packed;
    if (!sizedBuffer(packed, static_cast<uint32_t>(bound))) return -2;
    uLongf packedLength = bound;
    if (compress2(packed.data(), &packedLength, source, sourceLength, 9) != Z_OK)
        return kEnvelopeCompressFailed;
    if (!packed.setLength(static_cast<uint32_t>(packedLength))) return -2;

    compression.makeDictionary();
    compression["type"] = "zlib";
    compression["crc32"] = JxVariant(crc);
    compression["decompressed_size"] = JxVariant(static_cast<uint32_t>(sourceLength));
    bytes = std::move(packed);
    return 0;
}

int32_t zlibDecompressPayload(const JxVariant& compression, JxBuffer& bytes, uint32_t maxDecompressed) {
    const JxString type = compression["type"].toDisplayString();
    const uint32_t size = compression["decompressed_size"].toUInt32();
    const uint32_t crc = compression["crc32"].toUInt32();

    // Type and size are checked before anything is allocated for the size.
    if (type != "zlib") return kEnvelopeBadCompression;
    if (size > kEnvelopeMaxDecompressedSize || size > maxDecompressed ||
        size > uint64_t(bytes.length()) * kMaxInflateRatio + kInflateSlack)
        return kEnvelopeDecompressFailed;

    JxBuffer plain;
    if (!sizedBuffer(plain, size)) return -2;
    uLongf plainLength = size;
    const uint8_t* source = bytes.length() ? bytes.data() : kNoBytes;
    uint8_t scratch[1];
    int rc = uncompress(size ? plain.data() : scratch, &plainLength, source, bytes.length());
    if (rc != Z_OK || plainLength != size) return kEnvelopeDecompressFailed;
    if (crc != 0 && crc != computeCrc32(plain.data(), size)) return kEnvelopeDecompressFailed;
    bytes = std::move(plain);
    return 0;
}
