#pragma once
// JxStringEx: the driver-side mutable UTF-8 string. It owns its buffer outright
// (copies are deep), caches byte length and character count until the next
// write, and counts positions in characters. Not shared between threads.
// Allocation failures leave the string unchanged (assign: empty); only the
// filled constructors throw (std::bad_alloc).
#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace jxdrv {

class JxStringEx {
public:
    JxStringEx();
    JxStringEx(const char* utf8);
    JxStringEx(const JxStringEx& other);
    JxStringEx(JxStringEx&& other) noexcept;
    explicit JxStringEx(const char16_t* utf16);
    // Text in a Windows code page (0, 1 and 3 name the host's narrow encoding, UTF-8).
    JxStringEx(const char* text, uint32_t codePage);
    // `count` copies of a byte character or of a code point.
    JxStringEx(char c, uint32_t count);
    JxStringEx(char32_t codePoint, uint32_t count);
    virtual ~JxStringEx();

    JxStringEx& operator=(const JxStringEx& other) { assign(other); return *this; }
    JxStringEx& operator=(JxStringEx&& other) noexcept;
    JxStringEx& operator=(const char* utf8) { assign(utf8); return *this; }

    // --- assign (self-assignment and the string's own text are safe) ---
    void assign(const JxStringEx& other);
    void assign(const char* utf8);
    void assign(const char16_t* utf16);
    void assign(char32_t codePoint);
    void assign(char c);
    // At most `count` characters; null or empty input gives the empty string.
    void assignN(const char* utf8, uint32_t count);
    void assignN(const char16_t* utf16, uint32_t count);
    void fill(char32_t codePoint, uint32_t count);

    // --- append ---
    void append(const JxStringEx& other);
    void append(const char* utf8);
    void append(const char16_t* utf16);
    void append(char c);
    void append(char16_t unit);
    void append(char32_t codePoint);

    // --- access ---
    // The NUL-terminated text; a string without buffer first gets an empty one.
    const char* c_str() const;
    int32_t byteLength() const;
    uint32_t length() const;
    bool isEmpty() const;
    uint32_t capacity() const { return capacity_; }
    // Code point at index; 0 past the end.
    uint16_t charAt(uint32_t index) const;
    // Replaces one character (0 cuts the string there). False when index is out of range.
    bool setCharAt(uint32_t index, char32_t c);
    // Writable buffer with room for minLength bytes and a NUL; null when it cannot grow.
    // Lengths are recomputed on the next read.
    char* getBuffer(uint32_t minLength);
    // New NUL-terminated arrays owned by the caller; release with freeConverted.
    char16_t* toUtf16() const;
    char* toCodePage(uint32_t codePage) const;   // null for an unknown code page
    static void freeConverted(char16_t* p);
    static void freeConverted(char* p);

    // --- compare: -1, 0, 1 over code points from character `offset`, `count` characters (0: all) ---
    int compare(const char* other, uint32_t count = 0, uint32_t offset = 0) const;
    int compare(const JxStringEx& other, uint32_t count = 0, uint32_t offset = 0) const;
    int compareNoCase(const char* other, uint32_t count = 0, uint32_t offset = 0) const;
    int compareNoCase(const JxStringEx& other, uint32_t count = 0, uint32_t offset = 0) const;
    bool equals(const char* other) const;
    bool operator==(const JxStringEx& other) const { return compare(other) == 0; }
    bool operator==(const char* other) const { return compare(other) == 0; }

    // --- search: character index or -1 ---
    int32_t indexOf(const char* pattern, int32_t from = 0) const;
    int32_t indexOf(char32_t codePoint, int32_t from = 0) const;
    int32_t indexOf(char c, int32_t from = 0) const;
    int32_t indexOfNoCase(const char* pattern, int32_t from = 0) const;
    int32_t lastIndexOf(const char* pattern, int32_t from = -1) const;
    int32_t lastIndexOf(char32_t codePoint, int32_t from = -1) const;
    int32_t lastIndexOf(char c, int32_t from = -1) const;
    int32_t indexOfAny(const char* set, int32_t from = 0) const;

    // --- substrings ---
    JxStringEx left(uint32_t n) const;
    JxStringEx right(uint32_t n) const;
    JxStringEx mid(uint32_t from) const;
    JxStringEx mid(uint32_t from, uint32_t count) const;
    // Keeps the first n characters; false (no change) when n >= length.
    bool truncate(uint32_t n);
    // Cut after (keep) or at the first/last c; the cut position, -1 when c is absent.
    int32_t truncateAtFirst(char c, bool keep);
    int32_t truncateAtLast(char c, bool keep);
    // First maximum - 3 characters and "..."; false when maximum <= 3 or the text is shorter.
    bool abbreviate(uint32_t maximum);

    // --- edits ---
    uint32_t trim();                        // tab, LF, CR, space at both ends; new length
    uint32_t trimLeft(const char* set);
    uint32_t trimRight(const char* set);
    // Every character of `set` becomes `replacement` (0 removes it); true when any was found.
    bool replaceAny(const char* set, char32_t replacement);
    // Every CR LF, lone CR and lone LF becomes CR (0), LF (1), CR LF (2) or nothing (other).
    void convertLineEnds(int kind);
    JxStringEx toLower() const;
    void clear();

    // --- numbers and formatting (invalid input gives 0 / false) ---
    int32_t toInt() const;      // base 16 after "0x"/"0X", else base 10
    uint32_t toUInt() const;
    float toFloat() const;
    bool toBool() const;        // exactly "True", "Yes", "Y", "T" or "1"
    uint32_t parseHex() const;  // "ff", "#ff", "0xff", "ffh"; more than 8 digits give 0
    void appendNumber(int32_t v);
    void appendNumber(uint32_t v);
    void appendNumber(int16_t v);
    void appendNumber(uint16_t v);
    void appendNumber(bool v);
    void appendNumber(float v);
    // Appends `digits` (1, 2, 4 or 8) upper-case hex digits of the low bits of v.
    void appendHex(uint32_t v, unsigned digits);
    // printf-style; output beyond format length + 1023 bytes is cut at a character boundary.
    // Arguments may point into this string's own text.
    void format(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    // Wide printf-style (host wide strings; "%ls" for wide arguments), stored as UTF-8.
    void formatWide(const wchar_t* fmt, ...);
    // format with the argument's text for the format's string conversion.
    void formatWith(const JxStringEx& fmt, const JxStringEx& argument);

    // --- encodings ---
    JxStringEx toBase64() const;   // each character's low 8 bits as one input byte
    // In place: encode (with a set) writes characters of `set` and '%' as "%xxxx";
    // otherwise '%' and 1-4 hex digits decode to that character.
    void percentCode(bool encode, const char* set);
    JxStringEx xmlEscape() const;
    // Length byte then at most 255 bytes into out (256 bytes); false when the text was cut.
    bool toPascal(uint8_t* out) const;

private:
    void formatV(const char* fmt, va_list args);
    void refresh() const;
    bool allocate(uint32_t bytes);        // first buffer, room for `bytes` and a NUL
    bool reserve(uint32_t bytes);         // grow to hold `bytes` and a NUL
    bool ensure(uint32_t bytes);          // allocate or reserve
    void setBytes(const char* bytes, uint32_t n);
    void appendBytes(const char* bytes, uint32_t n);
    void release();
    bool ownsPointer(const char* p) const;
    int compareImpl(const char* other, uint32_t count, uint32_t offset, bool fold) const;
    int32_t indexOfImpl(const char* pattern, int32_t from, bool fold) const;

    mutable int32_t byteLength_ = 0;
    mutable uint32_t charCount_ = 0;
    mutable bool dirty_ = false;
    mutable uint32_t capacity_ = 0;
    mutable char* data_ = nullptr;
};

// C string to the length-prefixed form (at most 255 bytes; out holds 256). False when cut.
bool toPascalString(const char* text, uint8_t* out);
// Length-prefixed form to a C string (out holds 256 bytes).
void fromPascalString(const uint8_t* in, char* out);

} // namespace jxdrv
