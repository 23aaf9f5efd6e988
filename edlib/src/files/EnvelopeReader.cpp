/*
 * Reads a JSON envelope: a header of schema, version and meta around a payload held either as a
 * plain "data" dictionary or as base64 text in "encoded_data", optionally compressed. The readers
 * parse the root first, then the header, then the payload in the form they need: parsed, as raw
 * bytes, or not at all. Payload limits are checked during parsing through PayloadWatch, whose
 * status lets a broken limit be told apart from malformed text.
 */
#include <utility>

#include "corelib/serialization/JxJson.h"
#include "edlib/files/JxBase64.h"
#include "edlib/files/JxFileEnvelope.h"

namespace {

// A payload's limits asked while a text is read: the envelope's own text,
// whose payload is its "data", or the decoded payload itself.
class PayloadWatch : public JxJsonReadWatch {
public:
    PayloadWatch(const JxPayloadLimits* limits, bool inEnvelope) : limits_(limits), inEnvelope_(inEnvelope) {}
    int32_t status = 0;

    // Returning false refuses the container being entered, and status keeps the reason for the
    // caller to return.
    bool enter(const Step* path, uint32_t depth, bool array, uint32_t size) override {
        if (inEnvelope_) {
            // The root and the other members are not limited. For "data" the first step is
            // removed, so the limits see the same paths in both forms: "data" itself becomes depth
            // 0 and a member of it depth 1.
            if (depth == 0 || !path[0].is("data")) return true;
            ++path;
            --depth;
        }
        status = limits_->check(path, depth, array, size);
        return status == 0;
    }

private:
    const JxPayloadLimits* limits_;
    bool inEnvelope_;
};

bool parseRoot(const uint8_t* data, uint32_t length, JxVariant& root, JxJsonReadWatch* watch = nullptr) {
    JxBuffer text;
    // Null data is accepted only with length 0. A text that parses to null counts as a failure
    // too.
    if (length && (!data || !text.append(data, length))) return false;
    return readJson(text, root, watch) && !root.isNull();
}

// Schema, version and meta, as every full reader takes them.
int32_t readHeader(const JxVariant& envelope, JxString& schema, uint32_t& version,
                   JxVariant& meta) {
    schema = envelope["schema"].toDisplayString();
    version = envelope["version"].toUInt32();
    meta = envelope["meta"];
    // A missing meta is allowed, but one of another type is not. schema and version have already
    // been written by then.
    if (!meta.isNull() && meta.type() != JxVariant::kDictionary) return kEnvelopeNotEnvelope;
    return 0;
}

// Base64-decodes "encoded_data" (a string) and inflates it when "compression"
// is a dictionary.
int32_t decodePayloadBytes(const JxVariant& envelope, JxBuffer& bytes,
                           uint32_t maxDecompressed = kEnvelopeMaxDecompressedSize) {
    const JxString text = envelope["encoded_data"].toString();
    const uint32_t length = text.byteLength();
    // Four characters carry three bytes, so 10 characters give at most 60 / 8 = 7. The product is
    // 64-bit because six times a large length would overflow 32 bits.
    const uint32_t size = static_cast<uint32_t>((uint64_t(length) * 6) / 8);

    JxBuffer work;
    if (length && (!work.append(text.cString(), length))) return -2;
    uint32_t cleaned = 0;
    // Cleaning changes the text in place, so it works on a copy and leaves the envelope as it was.
    base64Clean(reinterpret_cast<char*>(work.data()), length, cleaned);

    bytes.reset();
    if (size) {
        if (!bytes.reserve(size) || !bytes.setLength(size) || !bytes.data()) return -2;
        uint32_t decoded = 0;
        base64Decode(reinterpret_cast<const char*>(work.data()), cleaned, bytes.data(), decoded);
        // The buffer was sized from the text before cleaning; this cuts it to the bytes really
        // decoded.
        if (!bytes.setLength(decoded)) return -2;
    }

    const JxVariant& compression = envelope["compression"];
    if (compression.type() == JxVariant::kDictionary)
        return zlibDecompressPayload(compression, bytes, maxDecompressed);
    return 0;
}

}  // namespace

int32_t readEnvelope(const JxVariant& envelope, JxString& schema, uint32_t& version,
                     JxVariant& payload, JxVariant& meta, uint32_t maxDecompressed,
                     const JxPayloadLimits* limits) {
    int32_t status = readHeader(envelope, schema, version, meta);
    if (status != 0) return status;

    // A string in "encoded_data" takes precedence, and "data" is then not looked at.
    if (envelope["encoded_data"].type() == JxVariant::kString) {
        JxBuffer bytes;
        status = decodePayloadBytes(envelope, bytes, maxDecompressed);
        if (status != 0) return status;
        // The decoded text is the payload itself, so its paths are checked from the root. The
        // watch is passed on only when there are limits, because enter() uses the pointer without
        // a test.
        PayloadWatch watch(limits, false);
        if (!readJson(bytes, payload, limits ? &watch : nullptr) || payload.isNull())
            return watch.status < 0 ? watch.status : kEnvelopeNotEnvelope;
        return 0;
    }

    payload = envelope["data"];
    // Plain data must be a dictionary, while a decoded payload may be any JSON value but null. The
    // limits are not applied here: readEnvelopeFromBuffer() does that for "data" while it parses
    // the root.
    return payload.type() == JxVariant::kDictionary ? 0 : kEnvelopeNotEnvelope;
}

int32_t readEnvelopeFromBuffer(const uint8_t* data, uint32_t length, JxString& schema,
                               uint32_t& version, JxVariant& payload, JxVariant& meta,
                               uint32_t maxDecompressed, const JxPayloadLimits* limits) {
    JxVariant root;
    PayloadWatch watch(limits, true);
    if (!parseRoot(data, length, root, limits ? &watch : nullptr))
        return watch.status < 0 ? watch.status : kEnvelopeNotEnvelope;
    return readEnvelope(static_cast<const JxVariant&>(root), schema, version, payload, meta, maxDecompressed,
                        limits);
}

int32_t readEnvelopeBytes(const uint8_t* data, uint32_t length, JxString& schema,
                          uint32_t& version, JxBuffer& bytes, JxVariant& meta) {
    JxVariant root;
    if (!parseRoot(data, length, root)) return kEnvelopeNotEnvelope;
    const JxVariant& envelope = root;  // const: lookups must not insert
    int32_t status = readHeader(envelope, schema, version, meta);
    if (status != 0) return status;
    if (envelope["encoded_data"].type() != JxVariant::kString) return kEnvelopeNotEnvelope;
    // Decoding goes into a local buffer, so bytes keeps its old content when decoding fails,
    // though schema, version and meta may already have changed.
    JxBuffer decoded;
    status = decodePayloadBytes(envelope, decoded);
    if (status != 0) return status;
    bytes = std::move(decoded);
    return 0;
}

int32_t peekEnvelopeHeader(const uint8_t* data, uint32_t length, JxString& schema,
                           uint32_t& version) {
    JxVariant root;
    if (!parseRoot(data, length, root)) return kEnvelopeNotEnvelope;
    const JxVariant& envelope = root;  // const: lookups must not insert
    const JxVariant& name = envelope["schema"];
    // Stricter than readHeader(), which converts whatever it finds: here schema must be a string
    // and version must be present. The whole text is still parsed, but the payload is not decoded.
    if (name.type() != JxVariant::kString) return kEnvelopeNotEnvelope;
    schema = name.toString();
    const JxVariant& number = envelope["version"];
    if (number.isNull()) return kEnvelopeNotEnvelope;
    version = number.toUInt32();
    return 0;
}
