/*
 * Builds firmware image files in memory, whole or deliberately malformed. imageFile() wraps a HEAD
 * chunk, the dinf records and the data chunk in a FORM, with each number stored big-endian through
 * be32().
 */
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

// Builders of firmware image files and archives for the tests.
namespace imagebytes {

using Bytes = std::vector<uint8_t>;

inline void be32(Bytes& b, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
}
inline void append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }
inline Bytes chunk(const char* id, const Bytes& data) {
    Bytes b(id, id + 4);
    // The size leaves out the 8-byte chunk header, and no pad byte follows an odd length.
    be32(b, uint32_t(data.size()));
    append(b, data);
    return b;
}
inline Bytes form(const char* type, const Bytes& body) {
    // Sized first: GCC 12 takes an insert into the 4-byte type for a write past it.
    Bytes inner(4 + body.size());
    std::copy(type, type + 4, inner.begin());
    std::copy(body.begin(), body.end(), inner.begin() + 4);
    return chunk("FORM", inner);
}
inline Bytes head(uint32_t deviceId, uint32_t compression, uint32_t inflated, uint32_t size = 52) {
    Bytes h;
    be32(h, 0x11111111);
    be32(h, 0x22222222);
    be32(h, deviceId);
    be32(h, compression);
    be32(h, inflated);
    // Five words fill 20 bytes, so 16 filler bytes bring the next word to offset 36. A size other
    // than 52 gives a malformed header.
    h.resize(36, 0xEE);
    be32(h, 0x01020304);
    h.resize(size, 0xDD);
    return h;
}
inline Bytes dinf(uint32_t a, uint32_t b, uint32_t offset, uint32_t length) {
    Bytes d;
    for (uint32_t v : {a, b, offset, length}) be32(d, v);
    return d;
}
inline Bytes deflate(const Bytes& data) {
    // n goes in as the worst-case room and comes back as the compressed length.
    uLongf n = compressBound(uLong(data.size()));
    Bytes out(n);
    compress(out.data(), &n, data.data(), uLong(data.size()));
    out.resize(n);
    return out;
}
// An image file: HEAD, the records, then "data" unless omitted.
inline Bytes imageFile(const Bytes& payload, std::vector<Bytes> records = {}, bool zlib = false,
                       int32_t inflatedDelta = 0, bool withData = true) {
    // inflatedDelta falsifies the stated size alone: 7 payload bytes with +1 are announced as 8.
    Bytes body = chunk("HEAD", head(0x1234, zlib ? 1 : 0, uint32_t(int32_t(payload.size()) + inflatedDelta)));
    for (auto& r : records) append(body, chunk("dinf", r));
    if (withData) append(body, chunk("data", zlib ? deflate(payload) : payload));
    return form("JxFF", body);
}

}  // namespace imagebytes
