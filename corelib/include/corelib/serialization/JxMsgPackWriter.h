#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

class JxBuffer;
class JxVariant;

// MessagePack written straight into a JxBuffer, with the bytes packVariant
// gives through msgpack-c: integers, maps and arrays in their shortest form,
// raws as fixraw / raw 16 / raw 32. Bytes gather in the writer and reach the
// buffer in blocks (at finish() at the latest); the first block the buffer
// refuses stops every later write. One writer per buffer at a time, which the
// caller leaves alone until finish(); not thread-safe.
class JxMsgPackWriter {
public:
    explicit JxMsgPackWriter(JxBuffer& out) : out_(out) {}
    JxMsgPackWriter(const JxMsgPackWriter&) = delete;
    JxMsgPackWriter& operator=(const JxMsgPackWriter&) = delete;

    void map(uint32_t count) { header(0x80, 0xDE, count); }
    void array(uint32_t count) { header(0x90, 0xDC, count); }
    void nil() { byte(0xC0); }
    void boolean(bool b) { byte(b ? 0xC3 : 0xC2); }
    void unsignedInt(uint64_t v) {
        uint8_t* p = room(9);
        if (!p) return;
        if (v < 0x80) {
            p[0] = uint8_t(v);
            used_ += 1;
        } else if (v <= 0xFF) {
            p[0] = 0xCC;
            p[1] = uint8_t(v);
            used_ += 2;
        } else if (v <= 0xFFFF) {
            p[0] = 0xCD;
            putBig(p + 1, v, 2);
            used_ += 3;
        } else if (v <= 0xFFFFFFFFu) {
            p[0] = 0xCE;
            putBig(p + 1, v, 4);
            used_ += 5;
        } else {
            p[0] = 0xCF;
            putBig(p + 1, v, 8);
            used_ += 9;
        }
    }
    void signedInt(int64_t v) {
        if (v >= 0) return unsignedInt(uint64_t(v));
        uint8_t* p = room(9);
        if (!p) return;
        if (v >= -32) {
            p[0] = uint8_t(v);
            used_ += 1;
        } else if (v >= -128) {
            p[0] = 0xD0;
            p[1] = uint8_t(v);
            used_ += 2;
        } else if (v >= -32768) {
            p[0] = 0xD1;
            putBig(p + 1, uint64_t(v), 2);
            used_ += 3;
        } else if (v >= INT32_MIN) {
            p[0] = 0xD2;
            putBig(p + 1, uint64_t(v), 4);
            used_ += 5;
        } else {
            p[0] = 0xD3;
            putBig(p + 1, uint64_t(v), 8);
            used_ += 9;
        }
    }
    // An integer with the type byte and width of its own type (0xCC..0xD3).
    void fixedInt(uint8_t type, uint64_t bits, uint32_t width) {
        uint8_t* p = room(9);
        if (!p) return;
        p[0] = type;
        putBig(p + 1, bits, width);
        used_ += 1 + width;
    }
    void real(float f) {
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        fixedInt(0xCA, bits, 4);
    }
    // A raw of length bytes.
    void raw(const void* bytes, uint32_t length) {
        header(0xA0, 0xDA, length, 32);
        packed(bytes, length);
    }
    // Text as the form's strings travel: its bytes and a NUL.
    void text(const char* chars, uint32_t length) {
        header(0xA0, 0xDA, length + 1, 32);
        packed(chars, length);
        byte(0);
    }
    // A tree, as packVariant packs it; false (and nothing more written) at
    // a value that has no form.
    bool value(const JxVariant& v, bool fixedWidthValues = false, bool fixedWidthKeys = false);
    // Bytes packed before.
    void packed(const void* bytes, uint32_t length) {
        if (uint64_t(used_) + length <= kStage) {
            std::memcpy(stage_ + used_, bytes, length);
            used_ += length;
        } else {
            appendLarge(bytes, length);
        }
    }

    // Bytes written so far, the buffer's own ones before the writer included.
    uint32_t position() const;
    // Hands the rest to the buffer; false when any write was refused.
    bool finish();

private:
    static constexpr uint32_t kStage = 4096;

    // n bytes free in the stage, or null once a write was refused.
    uint8_t* room(uint32_t n) {
        if (kStage - used_ < n && !flush()) return nullptr;
        return ok_ ? stage_ + used_ : nullptr;
    }
    void byte(uint8_t b) {
        if (uint8_t* p = room(1)) {
            *p = b;
            ++used_;
        }
    }
    void header(uint8_t fix, uint8_t type16, uint32_t count, uint32_t fixLimit = 16) {
        uint8_t* p = room(5);
        if (!p) return;
        if (count < fixLimit) {
            p[0] = uint8_t(fix | count);
            used_ += 1;
        } else if (count <= 0xFFFF) {
            p[0] = type16;
            putBig(p + 1, count, 2);
            used_ += 3;
        } else {
            p[0] = uint8_t(type16 + 1);
            putBig(p + 1, count, 4);
            used_ += 5;
        }
    }
    // v's low width bytes (1, 2, 4 or 8), most significant first.
    static void putBig(uint8_t* p, uint64_t v, uint32_t width) {
        if constexpr (std::endian::native == std::endian::little) {
            switch (width) {
            case 1: p[0] = uint8_t(v); return;
            case 2: return store(p, __builtin_bswap16(uint16_t(v)));
            case 4: return store(p, __builtin_bswap32(uint32_t(v)));
            case 8: return store(p, __builtin_bswap64(v));
            default: break;
            }
        }
        for (uint32_t i = 0; i < width; ++i) p[i] = uint8_t(v >> (8 * (width - 1 - i)));
    }
    template <class T>
    static void store(uint8_t* p, T v) {
        std::memcpy(p, &v, sizeof v);
    }
    bool flush();
    void appendLarge(const void* bytes, uint32_t length);

    JxBuffer& out_;
    uint32_t used_ = 0;
    bool ok_ = true;
    uint8_t stage_[kStage];
};
