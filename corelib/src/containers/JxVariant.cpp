/*
 * Implements a tagged value: type_ says which member of value_ counts, and for strings, arrays,
 * dictionaries and buffers that member points to an object the variant must release. Strings are
 * shared by a count, while copying the other three makes new objects. Changing the kind of value
 * follows one order: release the old object, set type_, then store the new value. An object that
 * cannot be allocated leaves its type with a null pointer, which is why readers test the pointer
 * as well as the type. Failed lookups return a shared null, which the setters and assignments
 * refuse to change.
 */
#include "corelib/containers/JxVariant.h"

#include <cstdint>
#include <new>

#include "corelib/containers/JxBuffer.h"
#include "JxVariantString.h"

// Explicit instantiation generates the members of these containers here, used or not, so they must
// all compile for JxVariant.
template class BinaryTreeBase<JxVariant, JxVariant>;
template class RedBlackTreeBase<JxVariant, JxVariant>;
template class JxDictionary<JxVariant, JxVariant>;
template class JxArray<JxVariant>;

// Handed out by operator[] as ordinary references: entry 1 for variant keys, entry 2 for text
// keys. Being constant-initialized, they are ready before any dynamic initializer runs.
constinit JxVariant JxVariant::sharedNulls_[3];

JxVariant::JxVariant(const char* text) : type_(kString), value_{} {
    value_.str = new (std::nothrow) JxVariantString(text ? text : "");
}

JxVariant::JxVariant(const JxString& text) : type_(kString), value_{} {
    value_.str = new (std::nothrow) JxVariantString(text);
}

namespace {

// Deletes an object of exactly type T (a variant makes its objects itself),
// so without the virtual call.
template <class T>
void deleteExactly(T* object) {
    if (!object) return;
    // The qualified call picks T's destructor statically, and sizeof(T) is the size given back, so
    // an object of a class derived from T must not come here.
    object->T::~T();
    T::operator delete(object, sizeof(T));
}

}  // namespace

// Leaves type_ as it was with a zero value, so callers that change the kind set type_ straight
// afterwards.
void JxVariant::release() {
    switch (type_) {
        case kString: JxVariantString::drop(value_.str); break;
        case kArray: deleteExactly(value_.arr); break;
        case kDictionary: deleteExactly(value_.dict); break;
        case kBuffer: deleteExactly(value_.buf); break;
        default: break;
    }
    value_.u64 = 0;
}

JxVariant& JxVariant::operator=(const JxVariant& other) {
    if (&other == this || isSharedNull()) return *this;
    if (!ownsObject(type_) && !ownsObject(other.type_)) {
        // Scalar over scalar (most parameter values): nothing to copy or free.
        type_ = other.type_;
        value_ = other.value_;
        return *this;
    }
    // Copy first: other may be owned by this variant's own tree.
    JxVariant copy(other);
    release();
    type_ = copy.type_;
    value_ = copy.value_;
    // The object now belongs to this variant; without this line copy's destructor would release it
    // too.
    copy.value_.u64 = 0;
    return *this;
}

JxVariant& JxVariant::moveOver(JxVariant& other) noexcept {
    if (&other == this || isSharedNull()) return *this;
    // Detach other's object first: other may be owned by this tree.
    int32_t t = other.type_;
    Value v = other.value_;
    other.value_.u64 = 0;
    // This may destroy other, when it sat inside the array or dictionary being freed, so from here
    // on only t and v are used. If other survives, it keeps its type with a zero value.
    release();
    type_ = t;
    value_ = v;
    return *this;
}

void JxVariant::copyFrom(const JxVariant& other) {
    if (&other == this || isSharedNull()) return;
    if (type_ == kString || type_ == kArray || type_ == kDictionary || type_ == kBuffer) {
        *this = other;   // an owned object must not leak
        return;
    }
    type_ = other.type_;
    // Clears the whole value first, because the narrow stores below write only its low bytes.
    value_.u64 = 0;
    switch (other.type_) {
        case kInt8: case kUInt8: value_.u8 = other.value_.u8; break;
        case kBool: value_.b = other.value_.b; break;
        case kInt16: case kUInt16: value_.u16 = other.value_.u16; break;
        case kInt64: case kUInt64: value_.u64 = other.value_.u64; break;
        case kString:
            // Never changed in place, so the copy shares the string.
            value_.str = other.value_.str ? static_cast<JxVariantString*>(other.value_.str)->share()
                                          : new (std::nothrow) JxVariantString();
            break;
        case kArray:
            // A source without an array still gives the copy an empty one, so a null pointer here
            // means that memory ran out. Dictionaries and buffers follow the same rule.
            value_.arr = other.value_.arr ? new (std::nothrow) JxVariantArray(*other.value_.arr)
                                          : new (std::nothrow) JxVariantArray(8);
            break;
        case kDictionary:
            value_.dict = other.value_.dict
                              ? new (std::nothrow) JxVariantDictionary(*other.value_.dict)
                              : new (std::nothrow) JxVariantDictionary();
            break;
        case kBuffer:
            // nothrow covers only the JxBuffer object: its copy constructor throws
            // kJxExceptionNoMemory when the bytes cannot be stored, and the variant is then a
            // kBuffer with a null pointer.
            value_.buf = other.value_.buf ? new (std::nothrow) JxBuffer(*other.value_.buf)
                                          : new (std::nothrow) JxBuffer();
            break;
        default: value_.u32 = other.value_.u32; break;   // 32-bit scalars, float, null
    }
}

// For a target that owns nothing: the string path overwrites value_ without releasing it or
// checking for a shared null.
void JxVariant::copyObject(const JxVariant& other) {
    // Most copies are of string keys and values: one shared count up.
    if (other.type_ == kString && other.value_.str) {
        type_ = kString;
        value_.str = static_cast<JxVariantString*>(other.value_.str)->share();
        return;
    }
    copyFrom(other);
}

void JxVariant::setNull(uint32_t opaque) {
    if (isSharedNull()) return;
    release();
    type_ = kNull;
    // A null can carry a 32-bit number; the upper half of value_ is already zero from release.
    value_.u32 = opaque;
}

void JxVariant::makeArray() {
    if (isSharedNull()) return;
    release();
    type_ = kArray;
    value_.arr = new (std::nothrow) JxVariantArray(8);
}

void JxVariant::makeDictionary() {
    if (isSharedNull()) return;
    release();
    type_ = kDictionary;
    value_.dict = new (std::nothrow) JxVariantDictionary();
}

// Null means either a shared null, left unchanged, or no memory, in which case the variant has
// already become a kBuffer without a buffer.
JxBuffer* JxVariant::makeBuffer() {
    if (isSharedNull()) return nullptr;
    release();
    type_ = kBuffer;
    value_.buf = new (std::nothrow) JxBuffer();
    return value_.buf;
}

bool JxVariant::setBufferData(const void* data, uint32_t length) {
    if (type_ != kBuffer || !value_.buf) return false;
    // Frees the old block, so data must not point into this buffer.
    value_.buf->reset();
    return length == 0 || value_.buf->append(data, length);
}

bool JxVariant::stringToBuffer() {
    if (type_ != kString || isSharedNull()) return false;
    // The buffer is filled before the string is released, since the bytes come from that string
    // and a failure must leave the variant as it was.
    JxBuffer* b = new (std::nothrow) JxBuffer();
    if (!b) return false;
    uint32_t n = value_.str ? value_.str->byteLength() : 0;
    if (n > 0 && !b->append(value_.str->cString(), n)) {
        delete b;
        return false;
    }
    release();
    type_ = kBuffer;
    value_.buf = b;
    return true;
}

JxVariantArray* JxVariant::asArray() { return type_ == kArray ? value_.arr : nullptr; }
const JxVariantArray* JxVariant::asArray() const { return type_ == kArray ? value_.arr : nullptr; }
JxVariantDictionary* JxVariant::asDictionary() {
    return type_ == kDictionary ? value_.dict : nullptr;
}
const JxVariantDictionary* JxVariant::asDictionary() const {
    return type_ == kDictionary ? value_.dict : nullptr;
}

// Does not look at type_, so the caller must know that this is a buffer.
uint32_t JxVariant::bufferLength() const { return value_.buf ? value_.buf->length() : 0; }

uint8_t* JxVariant::getBufferData() {
    if (type_ != kBuffer || !value_.buf || value_.buf->length() == 0) return nullptr;
    return value_.buf->data();
}

const uint8_t* JxVariant::getBufferData() const {
    if (type_ != kBuffer || !value_.buf || value_.buf->length() == 0) return nullptr;
    // The cast selects the const data(), which never allocates.
    return static_cast<const JxBuffer*>(value_.buf)->data();
}

JxString JxVariant::bufferToString() const {
    JxString s;
    const uint8_t* data = getBufferData();
    if (data) s.assignBytes(reinterpret_cast<const char*>(data), static_cast<int32_t>(count()));
    return s;
}

JxVariant& JxVariant::operator[](const JxVariant& key) {
    if (type_ != kDictionary || !value_.dict) return sharedNulls_[1];
    return value_.dict->getOrCreate(key);
}

JxVariant& JxVariant::operator[](const char* key) {
    if (type_ != kDictionary || !value_.dict) return sharedNulls_[2];
    return value_.dict->getOrCreate(JxVariant(key));
}

const JxVariant& JxVariant::operator[](const JxVariant& key) const {
    if (type_ != kDictionary || !value_.dict) return sharedNulls_[1];
    const JxVariantDictionary* d = value_.dict;
    auto it = d->find(key);
    // A missing key adds nothing here. Because the shared null is not a dictionary, lookups can be
    // chained: if "a" is missing, v["a"]["b"] looks up "b" in the shared null and gets a shared
    // null again.
    return it.atEnd() ? sharedNulls_[1] : it.value();
}

const JxVariant& JxVariant::operator[](const char* key) const {
    if (type_ != kDictionary || !value_.dict) return sharedNulls_[2];
    const JxVariantDictionary* d = value_.dict;
    auto it = d->find(JxVariant(key));
    return it.atEnd() ? sharedNulls_[2] : it.value();
}

bool JxVariant::append(const JxVariant& value) {
    if (type_ != kArray || !value_.arr) return false;
    return value_.arr->append(value);
}

void JxVariant::keys(JxVariantArray& out) const {
    out.removeAll();
    if (type_ != kDictionary || !value_.dict) return;
    for (auto it = static_cast<const JxVariantDictionary*>(value_.dict)->begin(); !it.atEnd();
         it.next()) {
        out.append(it.key());
    }
}

// Empties the container but keeps the type; strings and scalars are left untouched.
void JxVariant::removeAll() {
    switch (type_) {
        case kArray: if (value_.arr) value_.arr->removeAll(); break;
        case kDictionary: if (value_.dict) value_.dict->clear(); break;
        case kBuffer: if (value_.buf) value_.buf->reset(); break;
        default: break;
    }
}
