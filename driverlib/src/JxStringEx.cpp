// Construction, buffer growth, assign, append and access of JxStringEx.
#include "driverlib/JxStringEx.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "driverlib/Utf8.h"

namespace jxdrv {

namespace {
// The UTF-8 form of NUL-terminated UTF-16 text (non-null).
std::string utf8Of(const char16_t* utf16)
{
    size_t n = utf8LengthOfUtf16(utf16);
    // The extra byte gives utf16ToUtf8 room for a terminator; the resize below drops it again so
    // that size() is the text length alone.
    std::string out(n + 1, '\0');
    utf16ToUtf8(n + 1, utf16, out.data());
    out.resize(n);
    return out;
}
} // namespace

JxStringEx::JxStringEx() = default;

JxStringEx::JxStringEx(const char* utf8) { assign(utf8); }

JxStringEx::JxStringEx(const JxStringEx& other) { assign(other); }

// Takes over the buffer and leaves other with a null pointer and zero lengths, so the two
// destructors do not delete the same array.
JxStringEx::JxStringEx(JxStringEx&& other) noexcept
    : byteLength_(other.byteLength_), charCount_(other.charCount_), dirty_(other.dirty_),
      capacity_(other.capacity_), data_(other.data_)
{
    other.byteLength_ = 0;
    other.charCount_ = 0;
    other.dirty_ = false;
    other.capacity_ = 0;
    other.data_ = nullptr;
}

JxStringEx::JxStringEx(const char16_t* utf16) { assign(utf16); }

// Throws when no buffer can be had, whereas the assigning constructors go through setBytes, which
// leaves the string empty if the buffer cannot grow.
JxStringEx::JxStringEx(char c, uint32_t count)
{
    if (!allocate(count))
        throw std::bad_alloc();
    std::memset(data_, static_cast<unsigned char>(c), count);
    data_[count] = 0;
    dirty_ = true;
}

JxStringEx::JxStringEx(char32_t codePoint, uint32_t count)
{
    char enc[4];
    // The low 16 bits of codePoint are encoded, n being the bytes they take: U+00E9 takes 2, so a
    // count of 3 fills 6 bytes and the NUL goes to index 6.
    uint32_t n = uint32_t(utf8EncodeChar(uint16_t(codePoint), enc) - enc);
    if (!allocate(n * count))
        throw std::bad_alloc();
    for (uint32_t i = 0; i < count; ++i)
        std::memcpy(data_ + i * n, enc, n);
    data_[n * count] = 0;
    dirty_ = true;
}

JxStringEx::~JxStringEx() { release(); }

JxStringEx& JxStringEx::operator=(JxStringEx&& other) noexcept
{
    if (this != &other) {
        // Releasing first means the swaps hand other an empty state rather than the old buffer.
        release();
        std::swap(byteLength_, other.byteLength_);
        std::swap(charCount_, other.charCount_);
        std::swap(dirty_, other.dirty_);
        std::swap(capacity_, other.capacity_);
        std::swap(data_, other.data_);
    }
    return *this;
}

void JxStringEx::release()
{
    delete[] data_;
    data_ = nullptr;
    byteLength_ = 0;
    charCount_ = 0;
    dirty_ = false;
    capacity_ = 0;
}

// Both lengths are caches. Writers set dirty_ and the next reader recounts here, so code that
// changes the bytes must either set dirty_ or store both lengths itself, as clear does.
void JxStringEx::refresh() const
{
    if (!dirty_)
        return;
    byteLength_ = data_ ? int32_t(std::strlen(data_)) : 0;
    charCount_ = utf8CharCount(data_);
    dirty_ = false;
}

// Creates the first buffer. An existing buffer is accepted whatever its size, so growth has to go
// through ensure or reserve.
bool JxStringEx::allocate(uint32_t bytes)
{
    if (data_)
        return true;
    // Each step is larger than bytes, which leaves room for the NUL: 31 gives 32, 32 gives 64 and
    // 1024 gives 1025.
    uint32_t cap = bytes < 32 ? 32 : bytes < 64 ? 64 : bytes < 128 ? 128
                 : bytes < 256 ? 256 : bytes < 1024 ? 1024 : bytes + 1;
    char* p = new (std::nothrow) char[cap];
    if (!p)
        return false;
    std::memset(p, 0, cap);
    data_ = p;
    capacity_ = cap;
    dirty_ = true;
    refresh();
    return true;
}

// Makes room for n bytes and a NUL without shrinking the buffer or losing text. The old buffer is
// deleted after the new one exists, so a failed allocation leaves the string as it was.
bool JxStringEx::reserve(uint32_t n)
{
    refresh();
    uint32_t required = std::max(uint32_t(byteLength_) + 1, n + 1);
    if (capacity_ >= required)
        return true;
    // Spare room rises with the size so that repeated appends seldom reallocate: a need of 300
    // gives 1024, 2000 gives 3024 and 20000 gives 30240.
    uint32_t cap = required < 16 ? 16 : required < 32 ? 32 : required < 64 ? 64
                 : required < 128 ? 128 : required < 256 ? 256 : required < 1024 ? 1024
                 : required < 10240 ? required + 1024 : required + 10240;
    char* p = new (std::nothrow) char[cap];
    if (!p)
        return false;
    std::memset(p, 0, cap);
    // The text is copied without its NUL; the zeroed remainder of the new block terminates it.
    if (data_)
        std::memcpy(p, data_, size_t(byteLength_));
    delete[] data_;
    data_ = p;
    capacity_ = cap;
    return true;
}

bool JxStringEx::ensure(uint32_t bytes)
{
    return data_ ? reserve(bytes + 1) : allocate(bytes);
}

// The test covers the full capacity, so a pointer into the middle of the text is recognised as
// well as its start.
bool JxStringEx::ownsPointer(const char* p) const
{
    return data_ && p >= data_ && p < data_ + capacity_;
}

// The shared path of the assign functions. A source inside this string's own buffer is copied out
// first, because the steps below overwrite or free it. If the buffer cannot grow, the string ends
// up released and empty.
void JxStringEx::setBytes(const char* bytes, uint32_t n)
{
    if (ownsPointer(bytes)) {
        std::string copy(bytes, n);   // the buffer may move while growing
        setBytes(copy.data(), n);
        return;
    }
    // With the old text cut to nothing, reserve measures a length of 0 and does not carry over
    // bytes that are about to be replaced.
    if (data_) {
        data_[0] = 0;
        dirty_ = true;
    }
    if (!ensure(n)) {
        release();
        return;
    }
    std::memcpy(data_, bytes, n);
    data_[n] = 0;
    dirty_ = true;
}

// Adds n bytes after the current text. Unlike setBytes, a failed growth keeps the old text and
// drops the addition silently.
void JxStringEx::appendBytes(const char* bytes, uint32_t n)
{
    if (n == 0)
        return;
    if (ownsPointer(bytes)) {
        std::string copy(bytes, n);
        appendBytes(copy.data(), n);
        return;
    }
    // The cached length is the write position, so it must be current before it is used.
    refresh();
    uint32_t old = uint32_t(byteLength_);
    if (!ensure(old + n))
        return;
    std::memcpy(data_ + old, bytes, n);
    data_[old + n] = 0;
    dirty_ = true;
}

void JxStringEx::assign(const JxStringEx& other)
{
    if (this == &other)
        return;
    if (!other.data_) {
        clear();
        return;
    }
    setBytes(other.data_, uint32_t(other.byteLength()));
}

void JxStringEx::assign(const char* utf8)
{
    // Assigning the string's own start changes nothing, so the copy is skipped; pointers further
    // into the buffer are handled by setBytes.
    if (utf8 && utf8 == data_)
        return;
    if (!utf8) {
        clear();
        return;
    }
    setBytes(utf8, uint32_t(std::strlen(utf8)));
}

void JxStringEx::assign(const char16_t* utf16)
{
    if (!utf16) {
        clear();
        return;
    }
    const std::string bytes = utf8Of(utf16);
    setBytes(bytes.data(), uint32_t(bytes.size()));
}

void JxStringEx::assign(char32_t codePoint)
{
    char enc[4];
    uint32_t n = uint32_t(utf8EncodeChar(uint16_t(codePoint), enc) - enc);
    setBytes(enc, n);
}

void JxStringEx::assign(char c) { setBytes(&c, 1); }

// Here count is in characters, not bytes. Null or empty input clears the string.
void JxStringEx::assignN(const char* utf8, uint32_t count)
{
    if (!utf8 || !*utf8) {
        clear();
        return;
    }
    const char* end = utf8CharAt(utf8, count);
    // A null end means the text has fewer than count characters, and then the whole of it is
    // taken. Two characters of "é1x" give n = 3.
    uint32_t n = end ? uint32_t(end - utf8) : uint32_t(std::strlen(utf8));
    setBytes(utf8, n);
}

void JxStringEx::assignN(const char16_t* utf16, uint32_t count)
{
    if (!utf16 || !*utf16) {
        clear();
        return;
    }
    // The source need not end after count units, so the wanted part is copied into a string that
    // does have a terminator.
    std::u16string units;
    for (uint32_t i = 0; i < count && utf16[i]; ++i)
        units.push_back(utf16[i]);
    assign(units.c_str());
}

void JxStringEx::fill(char32_t codePoint, uint32_t count)
{
    char enc[4];
    uint32_t n = uint32_t(utf8EncodeChar(uint16_t(codePoint), enc) - enc);
    std::string tmp;
    for (uint32_t i = 0; i < count; ++i)
        tmp.append(enc, n);
    setBytes(tmp.data(), uint32_t(tmp.size()));
}

void JxStringEx::append(const JxStringEx& other)
{
    if (!other.data_)
        return;
    appendBytes(other.data_, uint32_t(other.byteLength()));
}

void JxStringEx::append(const char* utf8)
{
    if (utf8)
        appendBytes(utf8, uint32_t(std::strlen(utf8)));
}

void JxStringEx::append(const char16_t* utf16)
{
    if (!utf16)
        return;
    const std::string bytes = utf8Of(utf16);
    appendBytes(bytes.data(), uint32_t(bytes.size()));
}

// A NUL is ignored, since it would not lengthen the text.
void JxStringEx::append(char c)
{
    if (c)
        appendBytes(&c, 1);
}

// The cast selects the char32_t overload; without it the call would resolve to this same function
// and recurse.
void JxStringEx::append(char16_t unit) { append(char32_t(unit)); }

void JxStringEx::append(char32_t codePoint)
{
    if (uint16_t(codePoint) == 0)
        return;
    char enc[4];
    appendBytes(enc, uint32_t(utf8EncodeChar(uint16_t(codePoint), enc) - enc));
}

// A string without a buffer gets one on this first read, although the method is const; the literal
// is the fallback when that allocation fails. The pointer is good until the buffer is replaced or
// released.
const char* JxStringEx::c_str() const
{
    if (!data_)
        const_cast<JxStringEx*>(this)->allocate(0);
    return data_ ? data_ : "";
}

int32_t JxStringEx::byteLength() const
{
    refresh();
    return byteLength_;
}

uint32_t JxStringEx::length() const
{
    refresh();
    return charCount_;
}

bool JxStringEx::isEmpty() const { return length() == 0; }

// The index counts characters, and 0 is the answer for an index past the end.
uint16_t JxStringEx::charAt(uint32_t index) const
{
    if (index >= length())
        return 0;
    return utf8DecodeChar(utf8CharAt(data_, index), nullptr);
}

bool JxStringEx::setCharAt(uint32_t index, char32_t c)
{
    if (index >= length())
        return false;
    char* at = const_cast<char*>(utf8CharAt(data_, index));
    int oldLen = 0;
    utf8DecodeChar(at, &oldLen);
    char enc[4];
    int newLen = int(utf8EncodeChar(uint16_t(c), enc) - enc);
    // Three cases: a NUL cuts the text here, an encoding of equal length is overwritten in place,
    // and a different length needs the bytes after it moved. Replacing the 2-byte "é" with "e"
    // takes the last path.
    if (uint16_t(c) == 0) {
        *at = 0;
    } else if (newLen == oldLen) {
        std::memcpy(at, enc, size_t(newLen));
    } else {
        std::string rebuilt(data_, size_t(at - data_));
        rebuilt.append(enc, size_t(newLen));
        rebuilt.append(at + oldLen);
        setBytes(rebuilt.data(), uint32_t(rebuilt.size()));
    }
    dirty_ = true;
    return true;
}

// Gives the caller the raw buffer with room for minLength bytes and a NUL, or null on failure. The
// lengths are recounted at the next query, so finish writing, with a terminator, before asking for
// one; later writes would go unnoticed.
char* JxStringEx::getBuffer(uint32_t minLength)
{
    if (!ensure(minLength))
        return nullptr;
    dirty_ = true;
    return data_;
}

// The caller owns the result and returns it through freeConverted. Null means the allocation
// failed.
char16_t* JxStringEx::toUtf16() const
{
    const char* text = c_str();
    size_t n = utf8CharCount(text);
    char16_t* out = new (std::nothrow) char16_t[n + 1];
    if (out)
        utf8ToUtf16(out, text, n + 1);
    return out;
}

// These match the new[] in toUtf16 and toCodePage.
void JxStringEx::freeConverted(char16_t* p) { delete[] p; }
void JxStringEx::freeConverted(char* p) { delete[] p; }

// Keeps the buffer for reuse. Both lengths are set directly, so no recount is due.
void JxStringEx::clear()
{
    if (data_)
        data_[0] = 0;
    byteLength_ = 0;
    charCount_ = 0;
    dirty_ = false;
}

} // namespace jxdrv
