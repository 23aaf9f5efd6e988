// "JxPreset" file envelopes of the generic preset.
#include "edlib/JxEdLibPresetV5.h"
#include "edlib/JxFileEnvelope.h"

namespace {

// The same name is written by writeToBuffer and demanded back by readFromBuffer, so changing it
// makes existing buffers fail with kPresetWrongSchema.
constexpr const char* kPresetSchema = "JxPreset";

// Gives an empty dictionary rather than a null variant. The readers accept both, and refuse a meta
// of another type with kPresetBadMeta.
JxVariant emptyMeta() {
    JxVariant meta;
    meta.makeDictionary();
    return meta;
}

}  // namespace

int32_t JxEdLibPresetV5::writeToBuffer(JxBuffer& out) const {
    // Emptied before the payload is built, so a failing toVariant cannot leave an earlier envelope
    // in out.
    out.reset();
    JxVariant payload;
    const int32_t status = toVariant(payload);
    if (status < 0) return status;
    return writeEnvelopeToBuffer(payload, emptyMeta(), kPresetSchema,
                                 static_cast<uint32_t>(fileVersion_), nullptr, out);
}

int32_t JxEdLibPresetV5::writeToEnvelope(JxVariant& out) const {
    out.makeDictionary();
    JxVariant payload;
    const int32_t status = toVariant(payload);
    if (status < 0) return status;
    return writePresetEnvelope(out, payload, emptyMeta(), static_cast<uint32_t>(fileVersion_));
}

int32_t JxEdLibPresetV5::readFromBuffer(const uint8_t* data, uint32_t length, bool resetModified,
                                        bool headerOnly) {
    if (!data || length == 0) return -4;
    JxString schema;
    uint32_t version = 0;
    JxVariant payload, meta;
    const int32_t status = readEnvelopeFromBuffer(data, length, schema, version, payload, meta);
    if (status < 0) return status;
    if (schema != kPresetSchema || payload.count() == 0) return kPresetWrongSchema;
    // The match is exact: with fileVersion_ at 5, versions 4 and 6 are both refused.
    if (version != static_cast<uint32_t>(fileVersion_)) return kPresetWrongVersion;
    // The last check before fromVariant, so an envelope refused up to here has not changed the
    // preset.
    if (!meta.isNull() && meta.type() != JxVariant::kDictionary) return kPresetBadMeta;
    return fromVariant(payload, resetModified, headerOnly);
}

int32_t JxEdLibPresetV5::readFromEnvelope(const JxVariant& envelope) {
    JxString schema;
    uint32_t version = 0;
    JxVariant payload, meta;
    const int32_t status = readEnvelope(envelope, schema, version, payload, meta);
    if (status < 0) return status;
    if (!meta.isNull() && meta.type() != JxVariant::kDictionary) return kPresetBadMeta;
    // Envelopes are read in full and with resetModified set; only readFromBuffer lets its caller
    // choose.
    return fromVariant(payload, true, false);
}
