// "JxPreset" file envelopes of the generic preset.
#include "edlib/files/JxFileEnvelope.h"
#include "edlib/presets/JxEdLibPresetV5.h"

namespace {

constexpr const char* kPresetSchema = "JxPreset";

// A missing meta is allowed; only a value of another type is bad.
bool badMeta(const JxVariant& meta) {
    return !meta.isNull() && meta.type() != JxVariant::kDictionary;
}

// The envelope reader refuses a meta of the wrong type as not an envelope;
// a preset reports it as such (the reader has already assigned the meta).
int32_t envelopeStatus(int32_t status, const JxVariant& meta) {
    return status == kEnvelopeNotEnvelope && badMeta(meta) ? kPresetBadMeta : status;
}

JxVariant emptyMeta() {
    JxVariant meta;
    meta.makeDictionary();
    return meta;
}

}  // namespace

// out is reset first, so a preset that cannot be converted leaves it empty.
int32_t JxEdLibPresetV5::writeToBuffer(JxBuffer& out) const {
    out.reset();
    JxVariant payload;
    const int32_t status = toVariant(payload);
    if (status < 0) return status;
    return writeEnvelopeToBuffer(payload, emptyMeta(), kPresetSchema,
                                 static_cast<uint32_t>(fileVersion_), nullptr, out);
}

// When the conversion fails, out is left as an empty dictionary.
int32_t JxEdLibPresetV5::writeToEnvelope(JxVariant& out) const {
    out.makeDictionary();
    JxVariant payload;
    const int32_t status = toVariant(payload);
    if (status < 0) return status;
    return writePresetEnvelope(out, payload, emptyMeta(), static_cast<uint32_t>(fileVersion_));
}

// Everything is read into locals, and the preset takes on content only in fromVariant. The checks
// run from the envelope inwards, so the first mismatch decides the status.
int32_t JxEdLibPresetV5::readFromBuffer(const uint8_t* data, uint32_t length, bool resetModified,
                                        bool headerOnly) {
    if (!data || length == 0) return -4;
    JxString schema;
    uint32_t version = 0;
    JxVariant payload, meta;
    // A header read passes no payload limits.
    const int32_t status =
        readEnvelopeFromBuffer(data, length, schema, version, payload, meta, kPresetMaxDecompressedSize,
                               headerOnly ? nullptr : payloadLimits());
    if (status < 0) return envelopeStatus(status, meta);
    // An envelope with the right schema but an empty payload is reported as a wrong schema too.
    if (schema != kPresetSchema || payload.count() == 0) return kPresetWrongSchema;
    // The version must match exactly; neither an older nor a newer one is read.
    if (version != static_cast<uint32_t>(fileVersion_)) return kPresetWrongVersion;
    if (badMeta(meta)) return kPresetBadMeta;
    return fromVariant(payload, resetModified, headerOnly);
}

// An envelope held in a variant is read in full and with resetModified set, so a successful read
// leaves modified_ false.
int32_t JxEdLibPresetV5::readFromEnvelope(const JxVariant& envelope) {
    JxString schema;
    uint32_t version = 0;
    JxVariant payload, meta;
    const int32_t status =
        readEnvelope(envelope, schema, version, payload, meta, kPresetMaxDecompressedSize, payloadLimits());
    if (status < 0) return envelopeStatus(status, meta);
    if (badMeta(meta)) return kPresetBadMeta;
    return fromVariant(payload, true, false);
}
