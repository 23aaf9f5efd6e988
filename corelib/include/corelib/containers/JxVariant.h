#pragma once

#include <concepts>
#include <cstdint>
#include <type_traits>

#include "corelib/containers/JxArray.h"
#include "corelib/containers/JxDictionary.h"
#include "corelib/containers/JxException.h"
#include "corelib/text/JxString.h"

class JxBuffer;
class JxVariant;

using JxVariantArray = JxArray<JxVariant>;
using JxVariantDictionary = JxDictionary<JxVariant, JxVariant>;

// Tagged value: one scalar, or one owned string, array, dictionary or buffer.
// Copies are deep, except that a variant never changes its string in place, so
// copies share the string object (an atomic count). 16 bytes: the type code
// and an 8-byte value. A tree belongs to one thread at a time.
//
// Failed element and member access returns a shared null that lives for the
// whole program and ignores every write, so it reads null for every caller.
class JxVariant {
public:
    enum Type : int32_t {
        kInt8 = 0, kUInt8 = 1, kInt16 = 2, kUInt16 = 3, kInt32 = 4, kUInt32 = 5,
        kInt64 = 6, kUInt64 = 7, kFloat = 8, kNull = 9, kString = 10, kBool = 11,
        kArray = 12, kDictionary = 13, kBuffer = 14,
    };

    constexpr JxVariant() : type_(kNull), value_{} {}
    JxVariant(int8_t v) : type_(kInt8), value_{} { value_.i8 = v; }         // NOLINT
    JxVariant(uint8_t v) : type_(kUInt8), value_{} { value_.u8 = v; }       // NOLINT
    JxVariant(int16_t v) : type_(kInt16), value_{} { value_.i16 = v; }      // NOLINT
    JxVariant(uint16_t v) : type_(kUInt16), value_{} { value_.u16 = v; }    // NOLINT
    JxVariant(int32_t v) : type_(kInt32), value_{} { value_.i32 = v; }      // NOLINT
    JxVariant(uint32_t v) : type_(kUInt32), value_{} { value_.u32 = v; }    // NOLINT
    JxVariant(int64_t v) : type_(kInt64), value_{} { value_.i64 = v; }      // NOLINT
    JxVariant(uint64_t v) : type_(kUInt64), value_{} { value_.u64 = v; }    // NOLINT
    // long long where it is a type of its own beside int64_t (as JsonCpp's
    // 64-bit integers are on LP64 hosts).
    template <class T>
        requires((std::is_same_v<T, long long> || std::is_same_v<T, unsigned long long>) &&
                 !std::is_same_v<T, int64_t> && !std::is_same_v<T, uint64_t>)
    JxVariant(T v)   // NOLINT
        : JxVariant(static_cast<std::conditional_t<std::is_signed_v<T>, int64_t, uint64_t>>(v)) {}
    JxVariant(float v) : type_(kFloat), value_{} { value_.f = v; }          // NOLINT
    JxVariant(double v) : JxVariant(static_cast<float>(v)) {}               // NOLINT: stored as float
    JxVariant(bool v) : type_(kBool), value_{} { value_.b = v; }            // NOLINT
    JxVariant(const char* text);                  // NOLINT: string; null gives ""
    JxVariant(const JxString& text);              // NOLINT: string sharing the body
    JxVariant(const void*) = delete;              // no pointer silently turned into a bool
    // Deep copy; throws eJxException 1. Scalars are copied here, inline.
    JxVariant(const JxVariant& other) : type_(kNull), value_{} {
        if (ownsObject(other.type_)) {
            copyObject(other);
        } else {
            type_ = other.type_;
            value_.u64 = other.value_.u64;
        }
    }
    // Takes other's object; other keeps its type with no object (reads as
    // null for a string, empty for a container).
    JxVariant(JxVariant&& other) noexcept : type_(other.type_), value_(other.value_) {
        other.value_.u64 = 0;
    }
    ~JxVariant() {
        if (ownsObject(type_)) release();
        else value_.u64 = 0;
    }

    // Deep copy. Safe when other lies inside this tree: the copy is made
    // before the old contents go. Throws eJxException 1, leaving this as it was.
    JxVariant& operator=(const JxVariant& other);
    JxVariant& operator=(JxVariant&& other) noexcept {
        // Over a scalar (most assignments) nothing is released: inline.
        if (ownsObject(type_) || &other == this || isSharedNull()) return moveOver(other);
        type_ = other.type_;
        value_ = other.value_;
        other.value_.u64 = 0;
        return *this;
    }

    // Deep copy of other into this variant, as operator=: an object this
    // variant owned is released, never leaked.
    void copyFrom(const JxVariant& other);

    // Type 9 carrying an opaque 32-bit value (0 is the plain null).
    void setNull(uint32_t opaque = 0);

    int32_t type() const { return type_; }
    bool isNull() const { return (type_ == kNull && value_.u32 == 0) || (type_ == kString && !value_.str); }
    bool isInteger() const { return type_ >= kInt8 && type_ <= kUInt64; }

    // Replace the contents with a new empty container or buffer. makeArray
    // throws eJxException 1 when the array's storage cannot be made.
    void makeArray();
    void makeDictionary();
    JxBuffer* makeBuffer();                       // null when it cannot be made
    // Type 14 with a buffer only: the buffer holds exactly these bytes.
    bool setBufferData(const void* data, uint32_t length);
    // Type 10 only: becomes a buffer of the text's bytes (no NUL). A string
    // variant without a string object becomes an empty buffer. Stays a string
    // when the bytes cannot be stored.
    bool stringToBuffer();

    // The string itself, no copy: null unless type 10 with a string. Valid
    // while the variant keeps it.
    const JxString* asString() const { return type_ == kString ? value_.str : nullptr; }
    JxVariantArray* asArray();                    // null unless type 12 with an array
    const JxVariantArray* asArray() const;
    JxVariantDictionary* asDictionary();          // null unless type 13 with a dictionary
    const JxVariantDictionary* asDictionary() const;

    // Elements, entries or bytes; 0 for everything else.
    uint32_t count() const {
        if (type_ == kArray) return value_.arr ? value_.arr->count() : 0;
        if (type_ == kDictionary) return value_.dict ? value_.dict->count() : 0;
        return type_ == kBuffer ? bufferLength() : 0;
    }
    uint8_t* getBufferData();                     // null unless a non-empty buffer
    const uint8_t* getBufferData() const;
    // The buffer's bytes up to the first NUL; "" for other types.
    JxString bufferToString() const;

    uint32_t hash() const;
    // -1, 0 or 1; the order of dictionary keys and the equality of lookups.
    // Tag keys (two uint64) and text keys take the inline path.
    int32_t compare(const JxVariant& other) const {
        if (type_ == kUInt64 && other.type_ == kUInt64)
            return value_.u64 < other.value_.u64 ? -1 : (other.value_.u64 < value_.u64 ? 1 : 0);
        if (type_ == kString && other.type_ == kString && value_.str && other.value_.str)
            return value_.str->compare(*other.value_.str, 0, 0, false);
        return compareGeneral(other);
    }

    // Array element, or the shared null when out of range or not an array.
    JxVariant& at(uint32_t index) {
        if (type_ == kArray && value_.arr && index < value_.arr->count()) return value_.arr->at(index);
        return sharedNullForAt();
    }
    const JxVariant& at(uint32_t index) const {
        if (type_ == kArray && value_.arr && index < value_.arr->count()) return value_.arr->at(index);
        return sharedNullForAt();
    }
    // Dictionary member; a missing key is inserted with a null value (throws
    // eJxException 1 when it cannot be). Not a dictionary: the shared null.
    JxVariant& operator[](const JxVariant& key);
    JxVariant& operator[](const char* key);
    // Read-only lookup: never inserts; the shared null when absent.
    const JxVariant& operator[](const JxVariant& key) const;
    const JxVariant& operator[](const char* key) const;
    // An integer key (tag-keyed trees). Without these a literal 0 would pick
    // the text form with a null text and mean the key "".
    template <typename T> requires std::same_as<T, int>
    JxVariant& operator[](T key) { return (*this)[JxVariant(int32_t(key))]; }
    template <typename T> requires std::same_as<T, int>
    const JxVariant& operator[](T key) const { return (*this)[JxVariant(int32_t(key))]; }

    // Type 12 with an array: appends a deep copy; false otherwise or when the
    // array cannot grow.
    bool append(const JxVariant& value);
    // Empties out, then appends a copy of every dictionary key in key order.
    void keys(JxVariantArray& out) const;
    // Empties an array, dictionary or buffer, keeping the type.
    void removeAll();

    // Conversions never fail: a value that does not fit, and every type not
    // convertible, gives 0, false or "". Floats are never truncated.
    bool toBool() const;
    int8_t toInt8() const;
    uint8_t toUInt8() const;
    int16_t toInt16() const;
    uint16_t toUInt16() const;
    int32_t toInt32() const;
    uint32_t toUInt32() const;
    int64_t toInt64() const;
    uint64_t toUInt64() const;
    JxString toString() const;                    // type 10 only; numbers not formatted
    JxString toDisplayString() const;             // scalars as text

private:
    friend float variantToFloat(const JxVariant& v, float defaultValue);
    // The library's readers build values in place through it.
    friend struct JxVariantBuilder;

    void release();                               // deletes the owned object, zeroes the value
    // copyFrom for a new variant (null, owning nothing) and an other that
    // owns an object, without copyFrom's checks. Throws eJxException 1.
    void copyObject(const JxVariant& other);
    // operator=(JxVariant&&) over a variant that may own an object.
    JxVariant& moveOver(JxVariant& other) noexcept;
    uint32_t bufferLength() const;                // type 14: its bytes (0 without a buffer)
    static JxVariant& sharedNullForAt() { return sharedNulls_[0]; }
    int32_t compareGeneral(const JxVariant& other) const;
    // Types whose value is an owned object (string, array, dictionary, buffer).
    static bool ownsObject(int32_t type) {
        constexpr uint32_t kOwning = 1u << kString | 1u << kArray | 1u << kDictionary | 1u << kBuffer;
        return (kOwning >> (static_cast<uint32_t>(type) & 31)) & 1;
    }
    bool isSharedNull() const {
        const auto p = reinterpret_cast<uintptr_t>(this);
        return p >= reinterpret_cast<uintptr_t>(&sharedNulls_[0]) &&
               p < reinterpret_cast<uintptr_t>(&sharedNulls_[3]);
    }
    // The nulls handed out by failed accesses: one per accessor (element,
    // member by variant, member by text). Constant-initialised, so there is
    // no first-use race; every mutating member refuses to touch them.
    static JxVariant sharedNulls_[3];
    template <class T>
    T convertInteger() const;

    int32_t type_;
    union Value {
        uint64_t u64;   // first, so that value_{} zeroes all 8 bytes
        int8_t i8;
        uint8_t u8;
        int16_t i16;
        uint16_t u16;
        int32_t i32;
        uint32_t u32;
        int64_t i64;
        float f;
        bool b;
        JxString* str;
        JxVariantArray* arr;
        JxVariantDictionary* dict;
        JxBuffer* buf;
    } value_;
};

static_assert(sizeof(JxVariant) == 16, "type code and 8-byte value");

// defaultValue for null; integers and bool through toInt32; float itself; else 0.
float variantToFloat(const JxVariant& v, float defaultValue);

// Whole-text base-10 parsing; leading white space and '+' accepted; anything
// left after the number, or no number, gives 0. Null text gives 0.
// Negative text is parsed signed (saturating); other text must fit 2^63 - 1.
int64_t parseDecimalInt64(const char* text);
// Negative text gives 0; otherwise unsigned 64-bit (saturating).
uint64_t parseDecimalUInt64(const char* text);

extern template class BinaryTreeBase<JxVariant, JxVariant>;
extern template class RedBlackTreeBase<JxVariant, JxVariant>;
extern template class JxDictionary<JxVariant, JxVariant>;
extern template class JxArray<JxVariant>;
