/*
 * Compares and hashes variants so that they can serve as container keys. compareGeneral tries its
 * rules in a fixed order: two texts, two integers, nulls, booleans, an integer with a text, then
 * two floats. Texts, integers and floats get a real three-way order and null sorts below
 * everything else, but the boolean and mixed rules only tell equal (0) from different (-1). hash
 * works from the type and the value alone.
 */
#include <cstdint>

#include "corelib/containers/JxHashTable.h"   // jxFnv1a
#include "corelib/containers/JxVariant.h"

namespace {

template <class T>
int32_t threeWay(T a, T b) {
    // Compares instead of subtracting, which could overflow or wrap for wide types.
    return a < b ? -1 : (b < a ? 1 : 0);
}

constexpr uint64_t kTopBit = uint64_t{1} << 63;

}  // namespace

// An integer and a text: the text read by the integer's own conversion.
static bool integerEqualsText(const JxVariant& integer, const JxVariant& text) {
    // Both sides go through the conversion of the integer's own type, so the text is read at that
    // width. Callers pass the integer first, which leaves kUInt64 for the default.
    switch (integer.type()) {
        case JxVariant::kInt8: return text.toInt8() == integer.toInt8();
        case JxVariant::kUInt8: return text.toUInt8() == integer.toUInt8();
        case JxVariant::kInt16: return text.toInt16() == integer.toInt16();
        case JxVariant::kUInt16: return text.toUInt16() == integer.toUInt16();
        case JxVariant::kInt32: return text.toInt32() == integer.toInt32();
        case JxVariant::kUInt32: return text.toUInt32() == integer.toUInt32();
        case JxVariant::kInt64: return text.toInt64() == integer.toInt64();
        default: return text.toUInt64() == integer.toUInt64();
    }
}

int32_t JxVariant::compareGeneral(const JxVariant& other) const {
    // Two texts, the common case for dictionary keys: neither is null, so
    // none of the rules below apply before the last.
    if (type_ == kString && other.type_ == kString && value_.str && other.value_.str) {
        return value_.str->compare(*other.value_.str, 0, 0, false);
    }
    // Two integers (tag keys), never null. Below 2^63 every integer type
    // holds its value exactly as int64.
    bool aInt = isInteger();
    bool bInt = other.isInteger();
    if (aInt && bInt) {
        if (type_ == kUInt64 && other.type_ == kUInt64) return threeWay(value_.u64, other.value_.u64);
        // Such a value is above anything the other integer types hold. Cast to int64, 2^63 would
        // turn negative and sort below -1.
        if (type_ == kUInt64 && value_.u64 >= kTopBit) return 1;
        if (other.type_ == kUInt64 && other.value_.u64 >= kTopBit) return -1;
        const auto wide = [](int32_t type, const Value& v) -> int64_t {
            switch (type) {
                case kInt8: return v.i8;
                case kUInt8: return v.u8;
                case kInt16: return v.i16;
                case kUInt16: return v.u16;
                case kInt32: return v.i32;
                case kUInt32: return v.u32;
                case kInt64: return v.i64;
                default: return static_cast<int64_t>(v.u64);   // kUInt64 below 2^63
            }
        };
        return threeWay(wide(type_, value_), wide(other.type_, other.value_));
    }

    bool aNull = isNull();
    bool bNull = other.isNull();
    // A string variant without a string is a null as well and is caught here, before the later
    // rules read its pointer.
    if (aNull || bNull) return aNull && bNull ? 0 : (aNull ? -1 : 1);
    if ((type_ == kBool && (bInt || other.type_ == kBool)) || (other.type_ == kBool && aInt)) {
        return toBool() == other.toBool() ? 0 : -1;
    }
    if (aInt && other.type_ == kString) return integerEqualsText(*this, other) ? 0 : -1;
    if (bInt && type_ == kString) return integerEqualsText(other, *this) ? 0 : -1;
    if (type_ == kFloat && other.type_ == kFloat) {
        // With a NaN on either side both tests fail and the result is 0.
        if (other.value_.f > value_.f) return -1;
        if (value_.f > other.value_.f) return 1;
        return 0;
    }
    if (type_ == kString && other.type_ == kString) {
        return value_.str->compare(*other.value_.str, 0, 0, false);
    }
    // Pairs without a rule, such as a float and an integer, are different whichever side they
    // stand on.
    return -1;
}

uint32_t JxVariant::hash() const {
    switch (type_) {
        // Sign extension makes -1 hash to 0xFFFFFFFF from int8, int16 and int32, the same as the
        // low half of an int64 -1.
        case kInt8: case kInt16: case kInt32: return static_cast<uint32_t>(toInt32());
        case kUInt8: case kUInt16: case kUInt32: return toUInt32();
        case kInt64: return static_cast<uint32_t>(value_.i64);
        // Folds the upper half in: 0x100000005 gives 5 ^ 1 = 4, while a value below 2^32 hashes to
        // itself, as it does as a kUInt32.
        case kUInt64: return static_cast<uint32_t>(value_.u64) ^ static_cast<uint32_t>(value_.u64 >> 32);
        case kString:
            // A string variant without a string is null and hashes as null.
            return value_.str ? jxFnv1a(value_.str->cString(), value_.str->byteLength()) : 0;
        // Floats, booleans, nulls and containers all share hash 0, so telling such keys apart is
        // left to compare.
        default: return 0;
    }
}
