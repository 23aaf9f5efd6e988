#pragma once

#include <cstdint>

#include "corelib/containers/JxBuffer.h"
#include "corelib/containers/JxVariant.h"
#include "corelib/serialization/JxJson.h"
#include "corelib/text/JxString.h"

// The JSON file envelope of preset, setlist, bundle and impulse-response files:
// {"schema", "version", "meta"?, and "data" (inline) or "encoding": "Base64",
// "encoded_data" and optionally "compression": {"type": "zlib", "crc32",
// "decompressed_size"}}. The envelope knows no schema; callers check schema
// and version. No state between calls: any thread.
//
// Statuses: 0 success; -1 the JSON writer failed; -2 out of memory;
// kEnvelopeNotEnvelope, kEnvelopeBadCompression, kEnvelopeCompressFailed,
// kEnvelopeDecompressFailed below.
constexpr int32_t kEnvelopeNotEnvelope = -8300;       // not an envelope, or a bad payload
constexpr int32_t kEnvelopeBadCompression = -8302;    // "type" is not "zlib"
constexpr int32_t kEnvelopeCompressFailed = -8305;    // zlib could not compress
constexpr int32_t kEnvelopeDecompressFailed = -8306;  // inflate error, size or CRC mismatch, size beyond the bound

// Largest "decompressed_size" a reader accepts, whatever the ratio allows.
constexpr uint32_t kEnvelopeMaxDecompressedSize = 256u * 1024 * 1024;

// Adds "meta" (when meta is not null) and the plain or encoded payload to
// envelope, a dictionary that already holds "schema" and "version". On
// failure envelope may hold "meta"; nothing else was added.
int32_t writeEnvelope(JxVariant& envelope, const JxVariant& payload, const JxVariant& meta,
                      bool compress);

// Builds a new envelope and writes its JSON text into out (only on success).
// Compresses when compression is exactly "zlib"; null or any other name: plain.
int32_t writeEnvelopeToBuffer(const JxVariant& payload, const JxVariant& meta, const char* schema,
                              uint32_t version, const char* compression, JxBuffer& out);

// out becomes {"version", "schema": "JxPreset"} with the payload inline.
int32_t writePresetEnvelope(JxVariant& out, const JxVariant& payload, const JxVariant& meta,
                            uint32_t version);

// The bounds a kind of file sets on its payload, held while the envelope's
// JSON text becomes a tree, so that a file far beyond them is refused before
// all of it is built. Paths start at the payload (the inline "data" or the
// decoded "encoded_data").
class JxPayloadLimits {
public:
    virtual ~JxPayloadLimits() = default;
    // Before each object or array of the payload is read: 0 to read on, or
    // the (negative) status the file is refused with.
    virtual int32_t check(const JxJsonReadWatch::Step* path, uint32_t depth, bool array,
                          uint32_t size) const = 0;
};

// Readers. schema, version and meta are assigned as they are read and keep
// their values when a later step fails; the payload output is then
// unspecified and callers discard it.
// maxDecompressed bounds an encoded payload's "decompressed_size" below
// kEnvelopeMaxDecompressedSize, for kinds of file that cannot hold as much.
// limits, when given, may refuse the payload while it is read: its status
// is returned.
int32_t readEnvelopeFromBuffer(const uint8_t* data, uint32_t length, JxString& schema,
                               uint32_t& version, JxVariant& payload, JxVariant& meta,
                               uint32_t maxDecompressed = kEnvelopeMaxDecompressedSize,
                               const JxPayloadLimits* limits = nullptr);
int32_t readEnvelope(const JxVariant& envelope, JxString& schema, uint32_t& version,
                     JxVariant& payload, JxVariant& meta,
                     uint32_t maxDecompressed = kEnvelopeMaxDecompressedSize,
                     const JxPayloadLimits* limits = nullptr);
// Encoded form only; bytes receives the decoded (and decompressed) payload unparsed.
int32_t readEnvelopeBytes(const uint8_t* data, uint32_t length, JxString& schema,
                          uint32_t& version, JxBuffer& bytes, JxVariant& meta);
// Reads only "schema" (must be a JSON string) and "version" (present, not null).
int32_t peekEnvelopeHeader(const uint8_t* data, uint32_t length, JxString& schema,
                           uint32_t& version);

// Replaces bytes by their zlib (level 9) form and makes compression the
// dictionary {"type": "zlib", "crc32", "decompressed_size"}. On failure bytes
// is unchanged. Empty and tiny inputs work (the output is sized by zlib's bound).
int32_t zlibCompressPayload(JxBuffer& bytes, JxVariant& compression);
// Checks "type" and bounds "decompressed_size" (by kEnvelopeMaxDecompressedSize
// and by what the compressed length can expand to) before allocating, then
// inflates, checks size and CRC (a stored 0 is not checked) and replaces
// bytes. On failure bytes is unchanged. maxDecompressed lowers the bound.
int32_t zlibDecompressPayload(const JxVariant& compression, JxBuffer& bytes,
                              uint32_t maxDecompressed = kEnvelopeMaxDecompressedSize);
