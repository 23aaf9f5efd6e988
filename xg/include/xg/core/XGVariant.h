#pragma once

// A tagged value. Types 8 to 13 own a heap copy of their value (text, rect,
// point or size, colour, font) and free it when cleared, assigned over or
// destroyed; the others hold the value inline. Type 7 is a pointer the
// variant never owns; type 7 with null is the toolkit's empty variant.

#include <cstdint>

#include "xg/core/XGTypes.h"

class XGVariant {
public:
    enum Type : uint32_t {
        kBool = 0,
        kByte = 1,
        kInt32 = 2,
        kUInt32 = 3,
        kInt64 = 4,
        kUInt64 = 5,
        kFloat = 6,
        kPointer = 7,
        kText = 8,
        kRect = 9,
        kPoint = 10,
        kSize = 11,
        kColor = 12,
        kFont = 13,
    };

    XGVariant() = default;  // empty: a null pointer
    XGVariant(const XGVariant& source) { assign(source); }
    XGVariant& operator=(const XGVariant& source);
    ~XGVariant() { freeHeap(); }

    static XGVariant fromPointer(void* p);
    static XGVariant fromColor(const XGColor& c);
    static XGVariant fromText(const char* text);
    static XGVariant fromRect(const XGRect& r);
    static XGVariant fromPoint(const XGPoint& p);
    static XGVariant fromSize(const XGSize& s);
    static XGVariant fromFont(const XGFont& f);
    static XGVariant fromInt32(int32_t v);
    static XGVariant fromInt64(int64_t v);

    uint32_t type() const { return type_; }
    bool isEmpty() const { return type_ == kPointer && value_.pointer == nullptr; }

    // Copies type and value; heap types get a fresh copy (null stays null,
    // and a failed allocation leaves null).
    void assign(const XGVariant& source);
    // Frees the heap value and zeroes the value word; the type stays.
    void clear();

    // Each accessor answers for its own type only (null or 0 otherwise).
    void* pointer() const { return type_ == kPointer ? value_.pointer : nullptr; }
    const char* text() const { return type_ == kText ? value_.text : nullptr; }
    const XGColor* color() const { return type_ == kColor ? value_.color : nullptr; }
    const XGRect* rect() const { return type_ == kRect ? value_.rect : nullptr; }
    const XGPoint* point() const { return type_ == kPoint ? static_cast<const XGPoint*>(value_.pair) : nullptr; }
    const XGSize* size() const { return type_ == kSize ? static_cast<const XGSize*>(value_.pair) : nullptr; }
    const XGFont* font() const { return type_ == kFont ? value_.font : nullptr; }
    int32_t int32() const { return type_ == kInt32 ? value_.i32 : 0; }
    int64_t int64() const { return type_ == kInt64 ? value_.i64 : 0; }

private:
    static bool ownsHeap(uint32_t t) { return t >= kText && t <= kFont; }
    void freeHeap();

    uint32_t type_ = kPointer;
    union Value {
        uint8_t byte;
        int32_t i32;
        uint32_t u32;
        float f;
        int64_t i64;
        uint64_t u64;
        void* pointer;
        char* text;
        XGRect* rect;
        void* pair;
        XGColor* color;
        XGFont* font;
    } value_{.u64 = 0};
};
