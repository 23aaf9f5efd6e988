/*
 * Steps through MessagePack bytes from p_ to end_, one typed read at a time. Each read checks the
 * type byte and that the bytes it needs are there before it moves p_, so a read that returns false
 * leaves the cursor and the caller's output untouched and another type can be tried at the same
 * place. The container reads pass the header only; the caller then reads the entries.
 */
#include "corelib/serialization/JxMsgPackCursor.h"

#include <cstring>

#include "JxMsgPackScan.h"

namespace {

// Takes at most 4 bytes, the first one highest: 01 02 gives 258.
uint32_t cursorBigEndian(const uint8_t* p, uint32_t n) {
    uint32_t v = 0;
    for (uint32_t i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}

// A container header at p: its count and header size; false for anything else.
bool containerHeader(const uint8_t* p, const uint8_t* end, uint8_t fix, uint8_t wide16, uint32_t& n, uint32_t& size) {
    if (p == end) return false;
    const uint8_t t = *p;
    if ((t & 0xF0) == fix) {
        n = t & 0x0F;
        size = 1;
        return true;
    }
    // The 32-bit form directly follows the 16-bit one: for maps 0xDE has 2 count bytes and 0xDF
    // has 4.
    const uint32_t bytes = t == wide16 ? 2 : t == wide16 + 1 ? 4 : 0;
    if (bytes == 0 || static_cast<uint32_t>(end - p) <= bytes) return false;
    n = cursorBigEndian(p + 1, bytes);
    size = bytes + 1;
    return true;
}

}  // namespace

// A count that the remaining bytes cannot hold is refused here, before a caller could make room
// for it. Halving the bytes left, rather than doubling count, avoids a 32-bit overflow.
bool JxMsgPackCursor::mapHeader(uint32_t& n) {
    uint32_t count, size;
    if (!containerHeader(p_, end_, 0x80, 0xDE, count, size)) return false;
    // Every entry takes two bytes at least.
    if ((left() - size) / 2 < count) return false;
    p_ += size;
    n = count;
    return true;
}

bool JxMsgPackCursor::arrayHeader(uint32_t& n) {
    uint32_t count, size;
    if (!containerHeader(p_, end_, 0x90, 0xDC, count, size)) return false;
    if (left() - size < count) return false;
    p_ += size;
    n = count;
    return true;
}

bool JxMsgPackCursor::tagKey(uint64_t& key) {
    if (p_ == end_) return false;
    const uint8_t t = *p_;
    if (t <= 0x7F) {
        key = t;
        ++p_;
        return true;
    }
    if (t < 0xCC || t > 0xCE) return false;
    // Types 0xCC, 0xCD and 0xCE give 1, 2 and 4 bytes; the type byte comes on top, hence <= in the
    // next test.
    const uint32_t bytes = 1u << (t - 0xCC);
    if (left() <= bytes) return false;
    key = cursorBigEndian(p_ + 1, bytes);
    p_ += bytes + 1;
    return true;
}

bool JxMsgPackCursor::integer(int64_t& out) {
    if (p_ == end_) return false;
    const uint8_t t = *p_;
    if (t <= 0x7F || t >= 0xE0) {
        // The type byte is the value itself: 0xE0 reads as -32 and 0xFF as -1.
        out = t <= 0x7F ? int64_t(t) : int64_t(static_cast<int8_t>(t));
        ++p_;
        return true;
    }
    uint32_t bytes;
    bool isSigned;
    if (t >= 0xCC && t <= 0xCE) {
        bytes = 1u << (t - 0xCC);
        isSigned = false;
    } else if (t >= 0xD0 && t <= 0xD2) {
        bytes = 1u << (t - 0xD0);
        isSigned = true;
    } else {
        return false;
    }
    if (left() <= bytes) return false;
    // Signed forms are narrowed to their own width first to extend the sign: D0 FF reads 255 here
    // and comes out as -1.
    const uint32_t v = cursorBigEndian(p_ + 1, bytes);
    if (!isSigned) out = v;
    else if (bytes == 1) out = static_cast<int8_t>(v);
    else if (bytes == 2) out = static_cast<int16_t>(v);
    else out = static_cast<int32_t>(v);
    p_ += bytes + 1;
    return true;
}

bool JxMsgPackCursor::boolean(bool& out) {
    if (p_ == end_ || (*p_ & 0xFE) != 0xC2) return false;
    out = *p_++ == 0xC3;
    return true;
}

// Hands out a pointer into the input, not a copy, so it is good only as long as those bytes are.
bool JxMsgPackCursor::raw(const uint8_t*& bytes, uint32_t& size) {
    if (p_ == end_) return false;
    const uint8_t t = *p_;
    uint32_t head;
    uint32_t n;
    if ((t & 0xE0) == 0xA0) {
        head = 1;
        n = t & 0x1F;
    } else if (t == 0xDA || t == 0xDB) {
        const uint32_t width = t == 0xDA ? 2 : 4;
        if (left() <= width) return false;
        head = width + 1;
        n = cursorBigEndian(p_ + 1, width);
    } else {
        return false;
    }
    if (left() - head < n) return false;
    bytes = p_ + head;
    size = n;
    p_ += head + n;
    return true;
}

// With n at 0 this succeeds without touching bytes.
bool JxMsgPackCursor::literal(const uint8_t* bytes, uint32_t n) {
    if (left() < n || (n && std::memcmp(p_, bytes, n) != 0)) return false;
    p_ += n;
    return true;
}

bool JxMsgPackCursor::skip(uint32_t depthAbove) {
    // A one-byte object (fixint, nil, flag) needs no scan.
    if (p_ != end_) {
        const uint8_t t = *p_;
        if (t <= 0x7F || t >= 0xE0 || t == 0xC0 || t == 0xC2 || t == 0xC3) {
            ++p_;
            return true;
        }
    }
    // The scan gets the nesting above this object as well, so depth is counted from the outermost
    // level and not from here.
    const MsgPackScan scan = scanMsgPackObject(p_, left(), depthAbove_ + depthAbove);
    if (scan.result != MsgPackScanResult::kComplete) return false;
    p_ += scan.position;
    return true;
}
