#pragma once

#include <cstdint>
#include <cstring>
#include <new>

#include "corelib/containers/JxBuffer.h"
#include "corelib/containers/JxVariant.h"
#include "JxVariantString.h"

// In-place construction for the library's readers. Every setter expects a
// variant that is null and owns nothing (a fresh element, entry or local),
// so nothing is released first and no temporary is moved in.
struct JxVariantBuilder {
    static void setUInt64(JxVariant& v, uint64_t x) {
        v.type_ = JxVariant::kUInt64;
        v.value_.u64 = x;
    }
    static void setInt64(JxVariant& v, int64_t x) {
        v.type_ = JxVariant::kInt64;
        v.value_.i64 = x;
    }
    // The value's 8 bytes in one store: the float's bits, zero above them.
    static void setFloat(JxVariant& v, float x) {
        uint32_t bits;
        std::memcpy(&bits, &x, sizeof bits);
        v.type_ = JxVariant::kFloat;
        v.value_.u64 = bits;
    }
    static void setBool(JxVariant& v, bool x) {
        v.type_ = JxVariant::kBool;
        v.value_.u64 = x ? 1 : 0;
    }
    // A scalar as its constructor makes it, without the checks of assignment.
    static void setScalar(JxVariant& v, const JxVariant& scalar) {
        v.type_ = scalar.type_;
        v.value_ = scalar.value_;
    }
    // Type 10 owning a new string of these bytes up to the first NUL, as
    // JxString::assignBytes makes it; stays null when the string cannot be made.
    static void setStringBytes(JxVariant& v, const char* data, int32_t length) {
        JxString* s = new (std::nothrow) JxVariantString();
        if (!s) {
            // As JxVariant(const JxString&) when its string cannot be made.
            v.type_ = JxVariant::kString;
            return;
        }
        if (!s->assignBytes(data, length)) {
            JxVariantString::drop(s);
            return;
        }
        v.type_ = JxVariant::kString;
        v.value_.str = s;
    }
    // Type 10 owning a new string that shares text's body (nothing copied).
    // Throws eJxException 1 when the string cannot be made.
    static void setStringShared(JxVariant& v, const JxString& text) {
        auto* s = new (std::nothrow) JxVariantString(text);
        if (!s) throw kJxExceptionNoMemory;
        v.type_ = JxVariant::kString;
        v.value_.str = s;
    }
    // Hands from's object (or scalar) to the null variant to and leaves from
    // null, so that neither has anything to release.
    static void transfer(JxVariant& from, JxVariant& to) {
        to.type_ = from.type_;
        to.value_ = from.value_;
        from.type_ = JxVariant::kNull;
        from.value_.u64 = 0;
    }
    // Type 12 owning array, which the variant now deletes.
    static JxVariantArray* adoptArray(JxVariant& v, JxVariantArray* array) {
        v.type_ = JxVariant::kArray;
        v.value_.arr = array;
        return array;
    }
    // Type 14 owning a new buffer of these bytes, laid out as makeBuffer and
    // setBufferData leave it. As they fail: type 14 without a buffer when
    // none can be made, null when its bytes cannot be stored.
    static void setBufferBytes(JxVariant& v, const void* data, uint32_t length) {
        auto* b = new (std::nothrow) JxBuffer(data, length);
        if (!b) {
            v.type_ = JxVariant::kBuffer;
            return;
        }
        if (b->length() != length) {
            delete b;
            return;
        }
        v.type_ = JxVariant::kBuffer;
        v.value_.buf = b;
    }
    static JxVariantDictionary* adoptDictionary(JxVariant& v, JxVariantDictionary* dict) {
        v.type_ = JxVariant::kDictionary;
        v.value_.dict = dict;
        return dict;
    }
};
