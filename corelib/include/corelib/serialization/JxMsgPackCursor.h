#pragma once

#include <cstdint>

class JxVariant;

// Steps through MessagePack bytes one object at a time without building a
// tree. Each step either takes what it was asked for and moves on, or
// returns false and stays where it was (wrong type, malformed or cut-short
// bytes). Never reads outside [data, data + length). Borrows the bytes.
class JxMsgPackCursor {
public:
    JxMsgPackCursor(const uint8_t* data, uint32_t length) : p_(data), end_(data + length) {}
    // On bytes that stand depthAbove containers deep in a larger object:
    // what skip passes counts them too, as a reader of the whole would.
    JxMsgPackCursor(const uint8_t* data, uint32_t length, uint32_t depthAbove)
        : p_(data), end_(data + length), depthAbove_(depthAbove) {}

    bool atEnd() const { return p_ == end_; }
    // Bytes left from the cursor on, and where they start.
    uint32_t left() const { return static_cast<uint32_t>(end_ - p_); }
    const uint8_t* at() const { return p_; }
    // The next object is nil.
    bool atNil() const { return p_ != end_ && *p_ == 0xC0; }
    // A map's or an array's header; n: its entries or elements, refused when
    // the bytes left cannot hold them.
    bool mapHeader(uint32_t& n);
    bool arrayHeader(uint32_t& n);
    // A non-negative integer in a form tag keys take (fixint, uint 8/16/32).
    bool tagKey(uint64_t& key);
    // An integer in one of the forms of 32 bits or less, with its sign.
    bool integer(int64_t& out);
    bool boolean(bool& out);
    // A float (32 or 64 bits), narrowed and snapped as readMsgPack does.
    bool real(float& out);
    // Any object that is no container, as readMsgPack gives it (raws as
    // buffers unless rawAsString). out is left null on failure.
    bool scalar(JxVariant& out, bool rawAsString = false);
    // A raw in a form readMsgPack takes (fix, 16 or 32 bits): where its bytes
    // lie in the borrowed bytes and how many, without copying them.
    bool raw(const uint8_t*& bytes, uint32_t& size);
    // The next n bytes when they are exactly bytes[0, n), which the caller
    // knows to be whole objects: a fixed run taken with one compare.
    bool literal(const uint8_t* bytes, uint32_t n);
    // The next object whole, containers with all they hold. depthAbove:
    // containers open around it, counted against the nesting limit as
    // readMsgPack counts them in the tree it stands in.
    bool skip(uint32_t depthAbove = 0);

private:
    const uint8_t* p_;
    const uint8_t* end_;
    uint32_t depthAbove_ = 0;
};
