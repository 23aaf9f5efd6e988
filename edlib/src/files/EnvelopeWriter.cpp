/*
 * Builds the dictionary that wraps a payload for saving. Both entry points fill in version and
 * schema, then writeEnvelope adds the metadata and the payload, either as a plain value or as
 * compressed Base64 text. The buffer variant finally turns the whole dictionary into JSON; the
 * preset variant leaves it as a dictionary and does not compress.
 */
#include <cstring>

#include "corelib/serialization/JxJson.h"
#include "edlib/files/JxBase64.h"
#include "edlib/files/JxFileEnvelope.h"

int32_t writeEnvelope(JxVariant& envelope, const JxVariant& payload, const JxVariant& meta,
                      bool compress) {
    if (!meta.isNull()) envelope["meta"] = meta;
    if (!compress) {
        envelope["data"] = payload;
        return 0;
    }

    JxBuffer bytes;
    if (!writeJson(payload, bytes)) return -1;
    JxVariant compression;
    // On success bytes holds the compressed data instead of the JSON, so the lengths used below
    // are the packed ones.
    int32_t status = zlibCompressPayload(bytes, compression);
    if (status != 0) return status;

    uint64_t textLength = base64EncodedLength(bytes.length());
    if (textLength >= 0xFFFFFFFFull) return -2;
    JxBuffer text;
    // The extra byte is for the terminator base64Encode writes. The check above keeps the sum in
    // range: at most 0xFFFFFFFE + 1.
    uint32_t textSize = static_cast<uint32_t>(textLength) + 1;
    if (!text.reserve(textSize) || !text.setLength(textSize) || !text.data()) return -2;
    base64Encode(bytes.data(), bytes.length(), reinterpret_cast<char*>(text.data()));

    envelope["compression"] = compression;
    envelope["encoding"] = "Base64";
    envelope["encoded_data"] = reinterpret_cast<const char*>(text.data());
    return 0;
}

int32_t writeEnvelopeToBuffer(const JxVariant& payload, const JxVariant& meta, const char* schema,
                              uint32_t version, const char* compression, JxBuffer& out) {
    JxVariant envelope;
    envelope.makeDictionary();
    envelope["version"] = JxVariant(version);
    envelope["schema"] = JxVariant(schema ? schema : "");
    // Null or any text other than exactly "zlib" stores the payload uncompressed and is not an
    // error.
    bool compress = compression && std::strcmp(compression, "zlib") == 0;
    int32_t status = writeEnvelope(envelope, payload, meta, compress);
    if (status != 0) return status;
    return writeJson(envelope, out) ? 0 : -1;
}

int32_t writePresetEnvelope(JxVariant& out, const JxVariant& payload, const JxVariant& meta,
                            uint32_t version) {
    out.makeDictionary();
    out["version"] = JxVariant(version);
    out["schema"] = "JxPreset";
    return writeEnvelope(out, payload, meta, false);
}
