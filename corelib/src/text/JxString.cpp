#include "corelib/text/JxString.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "JxCaseFoldTable.h"

// ============================================================================
// UTF-8 helpers
// ============================================================================

namespace {

constexpr JxChar kReplacementChar = 0xFFFD;
constexpr JxChar kMaxCodePoint = 0x10FFFF;

bool isContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }
bool isHighSurrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLowSurrogate(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Length and value of the sequence at p; 0 when no complete sequence begins
// there. A sequence cut short (a missing continuation byte, the NUL included)
// counts as none, so no walk ever steps over the terminator.
uint32_t decodeAt(const char* p, JxChar* value) {
    const uint32_t n = utf8SequenceLength(p);
    if (n == 0) {
        *value = 0;
        return 0;
    }
    const auto* s = reinterpret_cast<const unsigned char*>(p);
    static const unsigned char kLeadMask[7] = {0, 0x7F, 0x1F, 0x0F, 0x07, 0x03, 0x01};
    uint32_t v = s[0] & kLeadMask[n];
    for (uint32_t i = 1; i < n; ++i) {
        if (!isContinuation(s[i])) {
            *value = 0;
            return 0;
        }
        v = (v << 6) | (s[i] & 0x3F);
    }
    *value = v;
    return n;
}

// UTF-16 units one character needs: values above the last code point are
// written as U+FFFD.
uint32_t utf16UnitsFor(JxChar c) { return (c > 0xFFFF && c <= kMaxCodePoint) ? 2 : 1; }

// The character that starts at units[i] (a surrogate pair combined when both
// halves are within count) and the units it takes.
JxChar readUtf16(const uint16_t* units, uint32_t i, uint32_t count, uint32_t* taken) {
    const uint32_t u = units[i];
    if (isHighSurrogate(u) && i + 1 < count && isLowSurrogate(units[i + 1])) {
        *taken = 2;
        return 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00);
    }
    *taken = 1;
    return u;
}

uint32_t utf16Count(const uint16_t* units, uint32_t maxUnits) {
    uint32_t n = 0;
    while (n < maxUnits && units[n] != 0) ++n;
    return n;
}

// UTF-8 bytes for count UTF-16 units; UINT32_MAX when that overflows.
uint32_t utf8LengthOfUnits(const uint16_t* units, uint32_t count) {
    uint64_t total = 0;
    for (uint32_t i = 0; i < count;) {
        uint32_t taken;
        total += utf8EncodedLength(readUtf16(units, i, count, &taken));
        i += taken;
    }
    return total >= UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(total);
}

// Encodes count units into out; the caller has made room for every byte.
char* encodeUnits(const uint16_t* units, uint32_t count, char* out) {
    for (uint32_t i = 0; i < count;) {
        uint32_t taken;
        out = utf8EncodeChar(readUtf16(units, i, count, &taken), out);
        i += taken;
    }
    return out;
}

} // namespace

uint32_t utf8SequenceLength(const char* p) {
    if (!p) return 0;
    const auto b = static_cast<unsigned char>(*p);
    if (b < 0x80) return 1;
    if (b < 0xC0) return 0;  // continuation byte
    if (b < 0xE0) return 2;
    if (b < 0xF0) return 3;
    if (b < 0xF8) return 4;
    if (b < 0xFC) return 5;
    if (b < 0xFE) return 6;
    return 0;
}

JxChar utf8DecodeChar(const char* p, uint32_t* length) {
    JxChar c = 0;
    const uint32_t n = decodeAt(p, &c);
    if (length) *length = n;
    return c;
}

JxChar jxFoldCase(JxChar c) {
    if (c >= 'A' && c <= 'Z') return c + ('a' - 'A');
    if (c > 0xFFFF) return c;
    // The table is sorted by upper, so a binary search finds what a walk would.
    uint32_t lo = 0, hi = kJxCaseFoldPairCount;
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        const uint32_t upper = kJxCaseFoldTable[mid].upper;
        if (upper == c) return kJxCaseFoldTable[mid].lower;
        if (upper < c) lo = mid + 1;
        else hi = mid;
    }
    return c;
}

JxChar utf8DecodeCharFolded(const char* p, uint32_t* length) {
    return jxFoldCase(utf8DecodeChar(p, length));
}

uint32_t utf8EncodedLength(JxChar c) {
    if (c < 0x80) return 1;
    if (c < 0x800) return 2;
    if (c < 0x10000) return 3;
    if (c <= kMaxCodePoint) return 4;
    return 3;  // written as U+FFFD
}

char* utf8EncodeChar(JxChar c, char* out) {
    if (!out) return nullptr;
    if (c > kMaxCodePoint) c = kReplacementChar;
    auto* o = reinterpret_cast<unsigned char*>(out);
    if (c < 0x80) {
        o[0] = static_cast<unsigned char>(c);
        return out + 1;
    }
    if (c < 0x800) {
        o[0] = static_cast<unsigned char>(0xC0 | (c >> 6));
        o[1] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        return out + 2;
    }
    if (c < 0x10000) {
        // Lone surrogates are written as their own 3-byte sequence so that
        // any UTF-16 text survives a round trip.
        o[0] = static_cast<unsigned char>(0xE0 | (c >> 12));
        o[1] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
        o[2] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        return out + 3;
    }
    o[0] = static_cast<unsigned char>(0xF0 | (c >> 18));
    o[1] = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
    o[2] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
    o[3] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    return out + 4;
}

uint32_t utf8CharCount(const char* text) {
    if (!text) return 0;
    uint32_t count = 0;
    JxChar c;
    for (;;) {
        const auto b = static_cast<unsigned char>(*text);
        if (b - 1u < 0x7Fu) {  // a one-byte character needs no decoding
            ++text;
        } else {
            if (b == 0) break;
            const uint32_t n = decodeAt(text, &c);
            if (n == 0) break;
            text += n;
        }
        ++count;
    }
    return count;
}

const char* utf8CharAt(const char* text, uint32_t index) {
    if (!text) return nullptr;
    JxChar c;
    for (uint32_t i = 0; i < index; ++i) {
        if (*text == 0) return nullptr;
        const uint32_t n = decodeAt(text, &c);
        if (n == 0) return nullptr;
        text += n;
    }
    return text;
}

const char* utf8PreviousChar(const char* end, const char* begin) {
    if (!end || !begin || begin >= end) return nullptr;
    const char* p = end - 1;
    // A sequence is at most 6 bytes: step over up to 5 continuation bytes.
    for (int stepped = 0; p >= begin && stepped <= 5; --p, ++stepped) {
        const auto b = static_cast<unsigned char>(*p);
        if (b < 0x80) return p;
        if (isContinuation(b)) continue;
        return (utf8SequenceLength(p) == static_cast<uint32_t>(end - p)) ? p : nullptr;
    }
    return nullptr;
}

uint32_t utf8LengthOfUtf16(const uint16_t* wide) {
    if (!wide) return 0;
    return utf8LengthOfUnits(wide, utf16Count(wide, UINT32_MAX));
}

uint32_t utf16ToUtf8(const uint16_t* wide, char* out, uint32_t outSize) {
    if (!out || outSize == 0) return 0;
    uint32_t written = 0;
    if (wide) {
        const uint32_t count = utf16Count(wide, UINT32_MAX);
        for (uint32_t i = 0; i < count;) {
            uint32_t taken;
            const JxChar c = readUtf16(wide, i, count, &taken);
            // Room for the whole character and the NUL, or stop before it.
            if (utf8EncodedLength(c) > outSize - 1 - written) break;
            written = static_cast<uint32_t>(utf8EncodeChar(c, out + written) - out);
            i += taken;
        }
    }
    out[written] = 0;
    return written;
}

uint32_t utf8ToUtf16(const char* text, uint16_t* out, uint32_t outCount) {
    if (!out || outCount == 0) return 0;
    uint32_t written = 0;
    if (text) {
        JxChar c;
        for (uint32_t n; *text && (n = decodeAt(text, &c)) != 0; text += n) {
            if (c > kMaxCodePoint) c = kReplacementChar;
            const uint32_t need = utf16UnitsFor(c);
            if (need > outCount - 1 - written) break;  // a pair is never split
            if (need == 2) {
                out[written++] = static_cast<uint16_t>(0xD800 + ((c - 0x10000) >> 10));
                out[written++] = static_cast<uint16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
            } else {
                out[written++] = static_cast<uint16_t>(c);
            }
        }
    }
    out[written] = 0;
    return written;
}

const char* productNameForModelId(uint32_t modelId) {
    switch (modelId) {
    case 0x210007: return "Kasmo";
    case 0x210008: return "Kasmo Wireless";
    default: return "";
    }
}

// ============================================================================
// JxString bodies
// ============================================================================

namespace {

std::atomic_ref<int32_t> refCount(JxString::Body* b) { return std::atomic_ref<int32_t>(b->referenceCount); }

// A small body shares one pooled block with its bytes.
bool inlineData(const JxString::Body* b) { return b->data == reinterpret_cast<const char*>(b + 1); }

// A fresh owned body of exactly capacity zero-filled bytes; null on failure.
JxString::Body* newBody(uint32_t capacity) {
    JxString::Body* b;
    if (jxSmallBlockPoolEnabled() && capacity <= kJxSmallBlockMax - sizeof(JxString::Body)) {
        b = static_cast<JxString::Body*>(jxSmallBlockAllocate(sizeof(JxString::Body) + capacity));
        if (!b) return nullptr;
        b->data = reinterpret_cast<char*>(b + 1);
        std::memset(b->data, 0, capacity);
    } else {
        b = static_cast<JxString::Body*>(jxSmallBlockAllocate(sizeof(JxString::Body)));
        if (!b) return nullptr;
        b->data = static_cast<char*>(std::calloc(capacity, 1));
        if (!b->data) {
            jxSmallBlockFree(b, sizeof(JxString::Body));
            return nullptr;
        }
    }
    b->referenceCount = 1;
    b->byteLength = 0;
    b->charCount = 0;
    b->capacity = capacity;
    return b;
}

void dropBody(JxString::Body* b) {
    if (!b) return;
    // A count of 1 is this handle's own: no other handle exists to raise it,
    // so the body can go without the locked decrement.
    if (refCount(b).load(std::memory_order_acquire) == 1 ||
        refCount(b).fetch_sub(1, std::memory_order_acq_rel) == 1) {
        if (b->capacity != 0 && inlineData(b)) {
            jxSmallBlockFree(b, sizeof(JxString::Body) + b->capacity);
            return;
        }
        if (b->capacity != 0) std::free(b->data);
        jxSmallBlockFree(b, sizeof(JxString::Body));
    }
}

// Bytes 1 .. 0x7F only: each is one character and none ends the text.
// Read a word at a time, as readers make most of their keys this way: a
// high bit in any byte, or (without one) a zero byte, shows in the mask.
bool plainWord(uint64_t w) {
    return ((((w - 0x0101010101010101ull) & ~w) | w) & 0x8080808080808080ull) == 0;
}
bool plainWord(uint32_t w) { return ((((w - 0x01010101u) & ~w) | w) & 0x80808080u) == 0; }

template <class Word>
Word loadWord(const char* p) {
    Word w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

bool plainAscii(const char* p, uint32_t n) {
    if (n >= 8) {
        for (uint32_t i = 0; i + 8 <= n; i += 8) {
            if (!plainWord(loadWord<uint64_t>(p + i))) return false;
        }
        return plainWord(loadWord<uint64_t>(p + n - 8));   // the tail, overlapping
    }
    if (n >= 4) return plainWord(loadWord<uint32_t>(p)) && plainWord(loadWord<uint32_t>(p + n - 4));
    for (uint32_t i = 0; i < n; ++i) {
        if (static_cast<unsigned char>(p[i]) - 1u >= 0x7Fu) return false;
    }
    return true;
}

void recountBody(JxString::Body* b) {
    b->byteLength = static_cast<uint32_t>(std::strlen(b->data));
    b->charCount = utf8CharCount(b->data);
}

// Capacity of JxString::allocate for a request of n bytes (NUL included); 0 on overflow.
uint32_t allocationCapacity(uint32_t n) {
    if (n < 32) return 32;
    if (n < 64) return 64;
    if (n < 128) return 128;
    if (n < 256) return 256;
    if (n < 1024) return 1024;
    return n == UINT32_MAX ? 0 : n + 1;
}

// Capacity of a growth step for b bytes; 0 on overflow. Above 1 KB a step
// adds half the need, so a text built by appends moves O(log n) times, not
// once every few kilobytes.
uint32_t growthCapacity(uint32_t b) {
    if (b <= 15) return 16;
    if (b <= 31) return 32;
    if (b <= 63) return 64;
    if (b <= 127) return 128;
    if (b <= 255) return 256;
    if (b <= 1023) return 1024;
    if (b <= UINT32_MAX - b / 2) return b + b / 2;
    return b > UINT32_MAX - 10240 ? 0 : b + 10240;   // near the 32-bit limit
}

// strlen limited to what a 32-bit length can hold; UINT32_MAX beyond that.
uint32_t textLength(const char* text) {
    const size_t n = std::strlen(text);
    return n >= UINT32_MAX - 1 ? UINT32_MAX : static_cast<uint32_t>(n);
}

bool isBlank(JxChar c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

bool isFileNameReserved(JxChar c) {
    switch (c) {
    case '/': case ':': case '*': case '?': case '"': case '<': case '>': case '|': case '\\':
        return true;
    default:
        return false;
    }
}

const char kEmptyText[] = "";

} // namespace

JxString::JxString(const JxString& other) {
    // Sharing an owned body is most copies (keys of read trees, tree copies).
    if (other.body_ && other.body_->capacity != 0) {
        refCount(other.body_).fetch_add(1, std::memory_order_relaxed);
        body_ = other.body_;
        return;
    }
    *this = other;
}

JxString::JxString(JxString&& other) noexcept : body_(other.body_) { other.body_ = nullptr; }

JxString::JxString(const char* text) { assign(text); }

JxString::JxString(const uint16_t* wide) {
    if (!assignUtf16(wide, UINT32_MAX)) throw kJxExceptionNoMemory;
}

JxString::~JxString() { dropBody(body_); }

JxString JxString::borrowed(const char* text) {
    JxString s;
    if (!text) return s;
    auto* b = static_cast<Body*>(jxSmallBlockAllocate(sizeof(Body)));
    if (!b) throw kJxExceptionNoMemory;
    b->referenceCount = 1;
    b->capacity = 0;
    b->data = const_cast<char*>(text);  // never written: capacity 0
    b->byteLength = textLength(text);
    b->charCount = utf8CharCount(text);
    s.body_ = b;
    return s;
}

JxString& JxString::operator=(const JxString& other) {
    if (&other == this || other.body_ == body_) return *this;
    if (!other.body_) {
        release();
        return *this;
    }
    if (other.body_->capacity == 0) {
        // Borrowed bytes are not shared onward: their owner only promised them to other.
        Body* b = newBody(allocationCapacity(other.body_->byteLength + 1));
        if (!b) throw kJxExceptionNoMemory;
        std::memcpy(b->data, other.body_->data, other.body_->byteLength);
        recountBody(b);
        release();
        body_ = b;
        return *this;
    }
    refCount(other.body_).fetch_add(1, std::memory_order_relaxed);
    release();
    body_ = other.body_;
    return *this;
}

JxString& JxString::operator=(JxString&& other) noexcept {
    if (&other != this) {
        release();
        body_ = other.body_;
        other.body_ = nullptr;
    }
    return *this;
}

void JxString::release() {
    dropBody(body_);
    body_ = nullptr;
}

JxString& JxString::assign(const char* text) {
    if (body_ && text == body_->data) return *this;
    const uint32_t len = text ? textLength(text) : 0;
    if (len == UINT32_MAX) throw kJxExceptionNoMemory;
    const uint32_t capacity = allocationCapacity(len + 1);
    Body* b = capacity ? newBody(capacity) : nullptr;
    if (!b) throw kJxExceptionNoMemory;
    if (len) std::memcpy(b->data, text, len);
    b->byteLength = len;
    // Most texts are plain ASCII: a character a byte, found a word at a time.
    b->charCount = plainAscii(b->data, len) ? len : utf8CharCount(b->data);
    // The old body goes only now: text may point into it.
    release();
    body_ = b;
    return *this;
}

bool JxString::assignBytes(const char* data, int32_t length) {
    // Length first: a zero-length view may point one past its buffer.
    if (!data || length <= 0 || data[0] == 0) {
        try {
            assign("");
        } catch (eJxException) {
            return false;
        }
        return true;
    }
    const uint32_t len = static_cast<uint32_t>(length);
    Body* b = newBody(allocationCapacity(len + 1));
    if (!b) return false;
    std::memcpy(b->data, data, len);
    if (plainAscii(data, len)) {
        b->byteLength = b->charCount = len;
    } else {
        recountBody(b);  // an embedded NUL ends the text
    }
    dropBody(body_);
    body_ = b;
    return true;
}

bool JxString::assignUtf16(const uint16_t* units, uint32_t maxUnits) {
    const uint32_t count = (units && maxUnits) ? utf16Count(units, maxUnits) : 0;
    const uint32_t len = count ? utf8LengthOfUnits(units, count) : 0;
    const uint32_t capacity = len == UINT32_MAX ? 0 : allocationCapacity(len + 1);
    Body* b = capacity ? newBody(capacity) : nullptr;
    if (!b) return false;
    encodeUnits(units, count, b->data);
    recountBody(b);
    release();
    body_ = b;
    return true;
}

uint16_t* JxString::toUtf16() const {
    const char* text = cString();
    uint64_t units = 1;
    JxChar c;
    for (uint32_t n; *text && (n = decodeAt(text, &c)) != 0; text += n) units += utf16UnitsFor(c);
    if (units > UINT32_MAX) return nullptr;
    auto* out = new (std::nothrow) uint16_t[units];
    if (!out) return nullptr;
    utf8ToUtf16(cString(), out, static_cast<uint32_t>(units));
    return out;
}

bool JxString::operator==(const JxString& other) const {
    if (body_ == other.body_) return true;
    return byteLength() == other.byteLength() &&
           std::memcmp(cString(), other.cString(), byteLength()) == 0;
}

bool JxString::operator==(const char* text) const {
    if (!text) return isEmpty();
    return std::strcmp(cString(), text) == 0;
}

int JxString::compare(const JxString& other, int32_t maxChars, int32_t startIndex,
                      bool ignoreCase) const {
    // The bodies are read directly: this runs for every dictionary key.
    // One body is one text (a key and the copies made from it share theirs).
    if (body_ == other.body_ && startIndex == 0) return 0;
    if (startIndex == 0 && maxChars == 0 && !ignoreCase && body_ && other.body_) {
        // Dictionary keys: plain ASCII that parts at an ASCII byte (or ends)
        // is decided by that byte. The common prefix goes eight bytes at a
        // time while no byte in it is NUL or non-ASCII, within both texts.
        const auto* a = reinterpret_cast<const unsigned char*>(body_->data);
        const auto* b = reinterpret_cast<const unsigned char*>(other.body_->data);
        const uint32_t within = std::min(body_->byteLength, other.body_->byteLength);
        constexpr uint64_t kLow = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
        if (within < 8 && body_->capacity >= 8 && other.body_->capacity >= 8) {
            // Short keys in owned bodies (8 bytes readable in each): one word
            // holds both texts up to the shorter one's NUL; what lies past it
            // is masked off. The first differing byte decides when the bytes
            // before it are plain ASCII and it and its peer are ASCII; the
            // same bytes through the NUL are the same text.
            const uint64_t mask = ~0ull >> (8 * (7 - within));
            uint64_t x, y;
            std::memcpy(&x, a, 8);
            std::memcpy(&y, b, 8);
            x &= mask;
            y &= mask;
            const uint64_t d = x ^ y;
            if (d == 0) return 0;
            const int bit = __builtin_ctzll(d) & ~7;
            const uint64_t before = bit ? x & (~0ull >> (64 - bit)) : 0;
            const unsigned ca = unsigned(x >> bit) & 0xFF, cb = unsigned(y >> bit) & 0xFF;
            if ((before & kHigh) == 0 && ca < 0x80 && cb < 0x80) return ca < cb ? -1 : 1;
        }
        size_t k = 0;
        for (; k + 8 <= within; k += 8) {
            uint64_t x, y;
            std::memcpy(&x, a + k, 8);
            std::memcpy(&y, b + k, 8);
            if (x != y || (x & kHigh) || ((x - kLow) & ~x & kHigh)) break;
        }
        while (a[k] == b[k] && a[k] - 1u < 0x7Fu) ++k;
        const unsigned ca = a[k], cb = b[k];
        // An ASCII prefix is whole characters in both; a text empty from the
        // start reads the same by its first byte.
        if (ca < 0x80 && cb < 0x80) return ca == cb ? 0 : (ca < cb ? -1 : 1);
    }
    const char* p = body_ ? body_->data : kEmptyText;
    const char* q = other.body_ ? other.body_->data : kEmptyText;
    const bool thisEmpty = p[0] == 0, otherEmpty = q[0] == 0;
    if (thisEmpty && otherEmpty) return 0;
    if (thisEmpty) return -1;
    if (otherEmpty) return 1;

    if (startIndex != 0) {
        p = utf8CharAt(p, static_cast<uint32_t>(startIndex));
        if (!p) p = kEmptyText;  // a start past the end reads as the end
    }

    // Equal ASCII bytes are equal whole characters in both texts (never an
    // end, folded alike), so they decide nothing: step over them without
    // decoding. Only the character where the texts part is decoded below,
    // which keeps every rule for other bytes (invalid ones read as the end,
    // different encodings of one character compare equal).
    int32_t i = 0;
    {
        const auto* a = reinterpret_cast<const unsigned char*>(p);
        const auto* b = reinterpret_cast<const unsigned char*>(q);
        size_t k = 0;
        if (maxChars == 0) {
            while (a[k] == b[k] && a[k] - 1u < 0x7Fu) ++k;
        } else if (maxChars > 0) {
            const auto limit = static_cast<size_t>(maxChars);
            while (k < limit && a[k] == b[k] && a[k] - 1u < 0x7Fu) ++k;
            i = static_cast<int32_t>(k);
        }
        p += k;
        q += k;
    }

    for (; maxChars == 0 || i < maxChars; ++i) {
        uint32_t na, nb;
        JxChar a, b;
        const auto pa = static_cast<unsigned char>(*p), qb = static_cast<unsigned char>(*q);
        if (pa < 0x80 && qb < 0x80) {
            // One-byte characters decode to their own value.
            a = ignoreCase ? jxFoldCase(pa) : pa;
            b = ignoreCase ? jxFoldCase(qb) : qb;
            na = nb = 1;
        } else if (ignoreCase) {
            a = utf8DecodeCharFolded(p, &na);
            b = utf8DecodeCharFolded(q, &nb);
        } else {
            a = utf8DecodeChar(p, &na);
            b = utf8DecodeChar(q, &nb);
        }
        if (a == 0) return b == 0 ? 0 : -1;
        if (b == 0) return 1;
        if (a < b) return -1;
        if (a > b) return 1;
        p += na;
        q += nb;
    }
    return 0;
}

JxChar JxString::charAt(uint32_t index) const {
    return utf8DecodeChar(utf8CharAt(cString(), index), nullptr);
}

int32_t JxString::indexOf(JxChar c) const {
    const char* p = cString();
    JxChar v;
    int32_t i = 0;
    for (uint32_t n; *p && (n = decodeAt(p, &v)) != 0; p += n, ++i)
        if (v == c) return i;
    return -1;
}

int32_t JxString::lastIndexOf(JxChar c) const {
    if (isEmpty()) return -1;
    const char* begin = cString();
    const char* end = utf8CharAt(begin, length());
    int32_t i = static_cast<int32_t>(length());
    while (end && end > begin) {
        const char* p = utf8PreviousChar(end, begin);
        if (!p) return -1;
        --i;
        if (utf8DecodeChar(p, nullptr) == c) return i;
        end = p;
    }
    return -1;
}

int32_t JxString::indexOfAny(const JxString& set) const {
    if (isEmpty() || set.isEmpty()) return -1;
    const char* p = cString();
    JxChar v;
    int32_t i = 0;
    for (uint32_t n; *p && (n = decodeAt(p, &v)) != 0; p += n, ++i)
        if (set.indexOf(v) >= 0) return i;
    return -1;
}

int32_t JxString::find(const JxString& needle, int32_t from) const {
    if (isEmpty() || needle.isEmpty()) return -1;
    const uint32_t n = from == -1 ? 0 : static_cast<uint32_t>(from);
    if (n >= length() || length() - n < needle.length()) return -1;
    const char* start = utf8CharAt(cString(), n);
    const uint32_t last = length() - needle.length();  // the last start that can match
    for (uint32_t at = n; start && at <= last; ++at) {
        const char* p = start;
        const char* q = needle.cString();
        for (;;) {
            uint32_t nq, np;
            const JxChar b = utf8DecodeChar(q, &nq);
            if (b == 0) return static_cast<int32_t>(at);
            if (utf8DecodeChar(p, &np) != b) break;
            p += np;
            q += nq;
        }
        uint32_t step;
        utf8DecodeChar(start, &step);
        if (step == 0) break;
        start += step;
    }
    return -1;
}

JxString JxString::substring(int32_t from, int32_t count) const {
    JxString s;
    if (from < 0 || count <= 0 || static_cast<uint32_t>(from) >= length()) return s;
    const char* begin = utf8CharAt(cString(), static_cast<uint32_t>(from));
    if (!begin) return s;
    const char* end = utf8CharAt(begin, static_cast<uint32_t>(count));
    if (!end) end = cString() + byteLength();
    if (!s.assignBytes(begin, static_cast<int32_t>(end - begin))) throw kJxExceptionNoMemory;
    return s;
}

JxString JxString::left(uint32_t n) const {
    if (n >= length()) return *this;
    return substring(0, static_cast<int32_t>(n));
}

JxString JxString::mid(int32_t from) const {
    if (from < 0 || static_cast<uint32_t>(from) >= length()) return JxString();
    return substring(from, static_cast<int32_t>(length() - static_cast<uint32_t>(from)));
}

JxString JxString::right(uint32_t n) const {
    if (n >= length()) return *this;
    return mid(static_cast<int32_t>(length() - n));
}

namespace {

// Appends len bytes at text to s, which may point into s's own data.
void appendBytes(JxString& s, const char* text, uint32_t len) {
    if (len == 0) return;
    const char* data = s.cString();
    const JxString::Body* old = s.body();
    const bool inside = old && old->capacity != 0 && text >= data && text < data + old->capacity;
    const size_t offset = inside ? static_cast<size_t>(text - data) : 0;
    const uint32_t current = s.byteLength();
    if (len > UINT32_MAX - 2 - current) throw kJxExceptionNoMemory;
    const uint32_t chars = s.length();
    if (!s.reserve(current + len + 1)) throw kJxExceptionNoMemory;
    char* out = const_cast<char*>(s.cString());  // private and owned after reserve
    std::memmove(out + current, inside ? out + offset : text, len);
    out[current + len] = 0;
    if (chars == current) {
        // All of the old text is one-byte characters, so counting can go on
        // from its end: the appended bytes hold no NUL and are all that is new.
        auto* b = const_cast<JxString::Body*>(s.body());
        b->byteLength = current + len;
        b->charCount = chars + utf8CharCount(out + current);
    } else {
        // A multi-byte or invalid character before: an invalid tail may be
        // completed by the new bytes, so the whole text is counted again.
        s.recount();
    }
}

} // namespace

JxString& JxString::append(const char* text) {
    if (!text || !*text) return *this;
    const uint32_t len = textLength(text);
    if (len == UINT32_MAX) throw kJxExceptionNoMemory;
    appendBytes(*this, text, len);
    return *this;
}

JxString& JxString::operator+=(const JxString& other) {
    if (other.isEmpty()) return *this;
    // Read other's bytes through a handle of our own: other may be this string.
    const JxString keep(other.body_ && other.body_->capacity != 0 ? other : JxString());
    const char* text = keep.body_ ? keep.cString() : other.cString();
    appendBytes(*this, text, other.byteLength());
    return *this;
}

JxString& JxString::appendChar(JxChar c) {
    if (c == 0) return *this;  // a NUL would end the text anyway
    char bytes[4];
    appendBytes(*this, bytes, static_cast<uint32_t>(utf8EncodeChar(c, bytes) - bytes));
    return *this;
}

void JxString::truncate(uint32_t n) {
    if (!body_) {
        detach();
        return;
    }
    if (n >= length()) return;
    if (!detach()) throw kJxExceptionNoMemory;
    char* cut = const_cast<char*>(utf8CharAt(body_->data, n));
    if (cut) *cut = 0;
    recount();
}

void JxString::setCharAt(uint32_t index, JxChar c) {
    if (index >= length()) return;
    const char* q = utf8CharAt(cString(), index);
    if (!q || *q == 0) return;
    const uint32_t offset = static_cast<uint32_t>(q - cString());
    uint32_t oldWidth;
    utf8DecodeChar(q, &oldWidth);
    const uint32_t newWidth = utf8EncodedLength(c);
    const uint32_t total = byteLength() - oldWidth + newWidth;
    if (newWidth > oldWidth) {
        if (!reserve(total + 1)) throw kJxExceptionNoMemory;
    } else if (!detach()) {
        throw kJxExceptionNoMemory;
    }
    char* data = body_->data;
    if (newWidth != oldWidth) {
        std::memmove(data + offset + newWidth, data + offset + oldWidth,
                     byteLength() - offset - oldWidth);
        data[total] = 0;
    }
    utf8EncodeChar(c, data + offset);
    recount();
}

void JxString::trim() {
    const uint32_t count = length();
    const char* begin = cString();
    const char* p = begin;
    uint32_t i = 0;
    JxChar c;
    for (uint32_t n; i < count && (n = decodeAt(p, &c)) != 0 && isBlank(c); p += n) ++i;
    if (i == count) {
        if (count != 0) assign("");
        return;
    }
    // Blanks are single bytes: step back over them from where counting stopped.
    const char* end = utf8CharAt(begin, count);
    uint32_t e = count;
    while (e > i && isBlank(static_cast<unsigned char>(end[-1]))) {
        --end;
        --e;
    }
    if (i == 0 && e == count) return;
    *this = substring(static_cast<int32_t>(i), static_cast<int32_t>(e - i));
}

bool JxString::format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const bool ok = formatV(format, args);
    va_end(args);
    return ok;
}

bool JxString::formatV(const char* format, va_list args) {
    if (!format) return false;
    char first[4096];
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(first, sizeof first, format, args);
    if (n < 0) {
        va_end(again);
        return false;
    }
    char* text = first;
    char* big = nullptr;
    if (static_cast<size_t>(n) >= sizeof first) {
        big = static_cast<char*>(std::malloc(static_cast<size_t>(n) + 1));
        if (!big || std::vsnprintf(big, static_cast<size_t>(n) + 1, format, again) != n) {
            std::free(big);
            va_end(again);
            return false;
        }
        text = big;
    }
    va_end(again);
    bool ok = true;
    try {
        assign(text);
    } catch (eJxException) {
        ok = false;
    }
    std::free(big);
    return ok;
}

JxString JxString::formatted(const char* format, ...) {
    JxString s;
    va_list args;
    va_start(args, format);
    s.formatV(format, args);
    va_end(args);
    return s;
}

bool JxString::allocate(uint32_t n) {
    const uint32_t capacity = allocationCapacity(n);
    Body* b = capacity ? newBody(capacity) : nullptr;
    release();
    body_ = b;
    return b != nullptr;
}

bool JxString::reserve(uint32_t n) {
    if (!body_) return allocate(n);
    if (n == UINT32_MAX) return false;
    const uint32_t b = std::max(body_->byteLength + 1, n + 1);
    const bool own = body_->capacity != 0 && refCount(body_).load(std::memory_order_acquire) == 1;
    if (own && body_->capacity >= b) return true;
    const uint32_t capacity = growthCapacity(b);
    if (own && capacity && !inlineData(body_)) {
        // A private heap body grows where it is: realloc moves the bytes
        // only when it cannot extend them (large blocks are remapped).
        char* data = static_cast<char*>(std::realloc(body_->data, capacity));
        if (!data) return false;
        std::memset(data + body_->capacity, 0, capacity - body_->capacity);
        body_->data = data;
        body_->capacity = capacity;
        return true;
    }
    Body* fresh = capacity ? newBody(capacity) : nullptr;
    if (!fresh) return false;
    std::memcpy(fresh->data, body_->data, body_->byteLength);
    fresh->byteLength = body_->byteLength;
    fresh->charCount = body_->charCount;
    release();
    body_ = fresh;
    return true;
}

bool JxString::detach() {
    if (!body_) {
        body_ = newBody(32);
        return body_ != nullptr;
    }
    if (body_->capacity != 0 && refCount(body_).load(std::memory_order_acquire) == 1) return true;
    const uint32_t capacity = body_->capacity ? body_->capacity : body_->byteLength + 1;
    Body* fresh = newBody(capacity);
    if (!fresh) return false;
    std::memcpy(fresh->data, body_->data, std::min(capacity, body_->byteLength + 1));
    fresh->byteLength = body_->byteLength;
    fresh->charCount = body_->charCount;
    release();
    body_ = fresh;
    return true;
}

void JxString::recount() {
    if (body_) recountBody(body_);
}

bool JxString::isValidFileName() const {
    if (isEmpty()) return false;
    for (const char* p = cString(); *p; ++p)
        if (*p == '.' || isFileNameReserved(static_cast<unsigned char>(*p))) return false;
    return true;
}

bool JxString::makeValidFileName() {
    bool replaced = false;
    for (const char* p = cString(); *p; ++p) {
        if (!isFileNameReserved(static_cast<unsigned char>(*p))) continue;
        // The reserved characters are ASCII: a byte swap keeps every offset.
        const size_t offset = static_cast<size_t>(p - cString());
        if (!detach()) throw kJxExceptionNoMemory;
        body_->data[offset] = '_';
        p = body_->data + offset;
        replaced = true;
    }
    return replaced;
}

bool JxString::isDriveRoot() const { return byteLength() == 1 && cString()[0] == '/'; }

JxString operator+(const JxString& a, const char* b) {
    JxString s(a);
    s.append(b);
    return s;
}

JxString operator+(const JxString& a, const JxString& b) {
    JxString s(a);
    s += b;
    return s;
}

// ============================================================================
// Path helpers
// ============================================================================

namespace {

bool endsWithSeparator(const JxString& s) {
    return s.byteLength() != 0 && s.cString()[s.byteLength() - 1] == '/';
}

// Character index of the last '/', or -1.
int32_t lastSeparator(const JxString& s) { return s.lastIndexOf('/'); }

} // namespace

void pathSetTrailingSeparator(JxString& path, bool wanted) {
    if (path.isDriveRoot()) return;
    if (endsWithSeparator(path)) {
        if (!wanted) path.truncate(path.length() - 1);
    } else if (wanted) {
        path.appendChar('/');
    }
}

JxString pathJoin(const JxString& dir, const JxString& name) {
    JxString path(dir);
    if (!path.isEmpty()) pathSetTrailingSeparator(path, true);
    path += name.cString()[0] == '/' ? name.mid(1) : name;
    pathSetTrailingSeparator(path, false);
    return path;
}

JxString pathFileName(const JxString& path) {
    if (path.isEmpty() || path.isDriveRoot()) return JxString();
    JxString p(path);
    pathSetTrailingSeparator(p, false);
    const int32_t sep = lastSeparator(p);
    return sep < 0 ? p : p.mid(sep + 1);
}

JxString pathDirectory(const JxString& path) {
    if (path.isEmpty() || path.isDriveRoot()) return path;
    JxString p(path);
    pathSetTrailingSeparator(p, false);
    const int32_t sep = lastSeparator(p);
    return sep < 0 ? JxString() : p.left(static_cast<uint32_t>(sep) + 1);
}

JxString pathWithFileName(const JxString& path, const JxString& name) {
    return pathJoin(pathDirectory(path), name);
}

JxString pathInDirectory(const JxString& path, const JxString& dir) {
    return pathJoin(dir, pathFileName(path));
}

void pathSplitExtension(const JxString& path, JxString& base, JxString& extension,
                        uint32_t maxExtensionLength) {
    base.release();
    extension.release();
    const JxString name = pathFileName(path);
    const int32_t dot = name.lastIndexOf('.');
    if (dot >= 0 && static_cast<uint32_t>(dot) + 1 < name.length() &&
        name.length() - static_cast<uint32_t>(dot) - 1 <= maxExtensionLength) {
        base = name.left(static_cast<uint32_t>(dot));
        extension = name.mid(dot + 1);
    } else {
        base = name;
    }
}

// ============================================================================
// Parsing helpers
// ============================================================================

bool splitAtFirstDot(const JxString& text, JxString& head, JxString& tail) {
    // Plain ASCII (as many characters as bytes): a byte search finds the dot
    // and the byte offsets are the character ones, without decoding.
    const JxString::Body* b = text.body();
    if (b && b->byteLength != 0 && b->byteLength == b->charCount) {
        const char* data = b->data;
        const auto* found = static_cast<const char*>(std::memchr(data, '.', b->byteLength));
        if (found) {
            const auto dot = static_cast<int32_t>(found - data);
            const auto rest = static_cast<int32_t>(b->byteLength) - dot - 1;
            // Empty parts stay null strings, as left(0) and mid() past the end give.
            JxString h, t;
            if (dot > 0 && !h.assignBytes(data, dot)) throw kJxExceptionNoMemory;
            if (rest > 0 && !t.assignBytes(found + 1, rest)) throw kJxExceptionNoMemory;
            head = std::move(h);
            tail = std::move(t);
            return !head.isEmpty();
        }
        head = text;
        tail.release();
        return !head.isEmpty();
    }
    const int32_t dot = text.indexOf('.');
    if (dot < 0) {
        head = text;
        tail.release();
    } else {
        // Read text first: it may be head or tail itself.
        JxString h = text.left(static_cast<uint32_t>(dot));
        JxString t = text.mid(dot + 1);
        head = std::move(h);
        tail = std::move(t);
    }
    return !head.isEmpty();
}

bool parseInt32(const JxString& text, int32_t& out) {
    const char* begin = text.cString();
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(begin, &end, 10);
    // long is wider here than the 32 bits the result holds: clamp as a
    // 32-bit conversion would, and refuse what does not fit.
    bool fits = errno != ERANGE;
    if (v > INT32_MAX) {
        out = INT32_MAX;
        fits = false;
    } else if (v < INT32_MIN) {
        out = INT32_MIN;
        fits = false;
    } else {
        out = static_cast<int32_t>(v);
    }
    return fits && end != begin && *end == 0;
}
