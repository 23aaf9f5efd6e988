/*
 * A tagged value in which type_ says which member of value_ is live. Text, rectangles, points,
 * sizes, colours and fonts sit in heap copies that the variant owns. Assignment frees the old copy
 * and then lets assign duplicate the source's, so the two sides end up with separate blocks.
 * Allocations do not throw, so a heap type can hold a null pointer, which copying and freeing both
 * accept.
 */
#include "xg/core/XGVariant.h"

#include <cstring>
#include <new>

XGVariant& XGVariant::operator=(const XGVariant& source) {
    // Self-assignment has to stop here, because freeHeap would destroy the very data that assign
    // is about to copy.
    if (this == &source) return *this;
    freeHeap();
    assign(source);
    return *this;
}

// Overwrites type_ and value_ without freeing anything, so a variant that already owns a block
// must go through freeHeap first.
void XGVariant::assign(const XGVariant& source) {
    type_ = source.type_;
    // Zeroing the full width first leaves a null pointer when the source's pointer is null or the
    // allocation fails.
    value_.u64 = 0;
    switch (type_) {
    case kBool:
    case kByte: value_.byte = source.value_.byte; break;
    case kInt64:
    case kUInt64: value_.u64 = source.value_.u64; break;
    case kPointer: value_.pointer = source.value_.pointer; break;
    case kText:
        if (source.value_.text) {
            size_t n = std::strlen(source.value_.text) + 1;
            value_.text = new (std::nothrow) char[n];
            if (value_.text) std::memcpy(value_.text, source.value_.text, n);
        }
        break;
    case kRect:
        if (source.value_.rect) value_.rect = new (std::nothrow) XGRect(*source.value_.rect);
        break;
    case kPoint:
        // The pair member serves both points and sizes, so the cast must follow type_ here and
        // again in freeHeap.
        if (source.value_.pair) value_.pair = new (std::nothrow) XGPoint(*static_cast<XGPoint*>(source.value_.pair));
        break;
    case kSize:
        if (source.value_.pair) value_.pair = new (std::nothrow) XGSize(*static_cast<XGSize*>(source.value_.pair));
        break;
    case kColor:
        if (source.value_.color) value_.color = new (std::nothrow) XGColor(*source.value_.color);
        break;
    case kFont:
        if (source.value_.font) value_.font = new (std::nothrow) XGFont(*source.value_.font);
        break;
    default: value_.u32 = source.value_.u32; break;
    }
}

void XGVariant::freeHeap() {
    switch (type_) {
    case kText: delete[] value_.text; break;
    case kRect: delete value_.rect; break;
    case kPoint: delete static_cast<XGPoint*>(value_.pair); break;
    case kSize: delete static_cast<XGSize*>(value_.pair); break;
    case kColor: delete value_.color; break;
    case kFont: delete value_.font; break;
    default: break;
    }
    // With the pointer nulled, a second freeHeap does no harm. type_ keeps its value, so a cleared
    // text variant is still kText, with null text.
    if (ownsHeap(type_)) value_.u64 = 0;
}

void XGVariant::clear() {
    freeHeap();
    value_.u64 = 0;
}

XGVariant XGVariant::fromPointer(void* p) {
    XGVariant v;
    v.value_.pointer = p;
    return v;
}

XGVariant XGVariant::fromColor(const XGColor& c) {
    XGVariant v;
    v.type_ = kColor;
    v.value_.color = new (std::nothrow) XGColor(c);
    return v;
}

XGVariant XGVariant::fromText(const char* text) {
    XGVariant v;
    v.type_ = kText;
    if (text) {
        size_t n = std::strlen(text) + 1;
        v.value_.text = new (std::nothrow) char[n];
        if (v.value_.text) std::memcpy(v.value_.text, text, n);
    }
    return v;
}

XGVariant XGVariant::fromRect(const XGRect& r) {
    XGVariant v;
    v.type_ = kRect;
    v.value_.rect = new (std::nothrow) XGRect(r);
    return v;
}

XGVariant XGVariant::fromPoint(const XGPoint& p) {
    XGVariant v;
    v.type_ = kPoint;
    v.value_.pair = new (std::nothrow) XGPoint(p);
    return v;
}

XGVariant XGVariant::fromSize(const XGSize& s) {
    XGVariant v;
    v.type_ = kSize;
    v.value_.pair = new (std::nothrow) XGSize(s);
    return v;
}

XGVariant XGVariant::fromFont(const XGFont& f) {
    XGVariant v;
    v.type_ = kFont;
    v.value_.font = new (std::nothrow) XGFont(f);
    return v;
}

XGVariant XGVariant::fromInt32(int32_t value) {
    XGVariant v;
    v.type_ = kInt32;
    v.value_.i32 = value;
    return v;
}

XGVariant XGVariant::fromInt64(int64_t value) {
    XGVariant v;
    v.type_ = kInt64;
    v.value_.i64 = value;
    return v;
}
