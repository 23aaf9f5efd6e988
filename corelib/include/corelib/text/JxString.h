#pragma once

#include <cstdarg>
#include <cstdint>

#include "corelib/containers/JxException.h"
#include "corelib/containers/JxSmallBlock.h"

// A character is a full Unicode code point. Text is NUL-terminated UTF-8;
// sequences of up to 4 bytes carry every plane, so nothing is cut to 16 bits.
using JxChar = uint32_t;

// --- UTF-8 helpers on raw NUL-terminated text (null is accepted everywhere) ---

// Byte length 1..6 of the sequence whose lead byte is at p; 0 for null, a
// continuation byte, 0xFE or 0xFF.
uint32_t utf8SequenceLength(const char* p);
// The character at p and its byte length; 0 (length 0) where no sequence begins
// or where a continuation byte is missing (the NUL is never read past).
JxChar utf8DecodeChar(const char* p, uint32_t* length);
// As utf8DecodeChar, then folded to lower case by the simple case-folding table.
JxChar utf8DecodeCharFolded(const char* p, uint32_t* length);
// Simple case folding of one character ('A'..'Z' and the folding table).
JxChar jxFoldCase(JxChar c);
// Writes 1 to 4 bytes, returns the position after them; null for a null out.
// A lone surrogate takes 3 bytes; a value past U+10FFFF is written as U+FFFD.
char* utf8EncodeChar(JxChar c, char* out);
// Bytes utf8EncodeChar writes for c.
uint32_t utf8EncodedLength(JxChar c);
// Characters up to the NUL or the first byte that begins no sequence.
uint32_t utf8CharCount(const char* text);
// Pointer to the index-th character; the NUL when index equals the count;
// null when the text has fewer characters.
const char* utf8CharAt(const char* text, uint32_t index);
// Start of the character that ends at end, searching back no further than begin.
const char* utf8PreviousChar(const char* end, const char* begin);
// UTF-8 bytes needed for NUL-terminated UTF-16 text (a surrogate pair takes 4).
uint32_t utf8LengthOfUtf16(const uint16_t* wide);
// Encodes UTF-16 into out (outSize bytes, NUL included); never writes past
// out + outSize and never splits a character. Returns bytes written before the NUL.
uint32_t utf16ToUtf8(const uint16_t* wide, char* out, uint32_t outSize);
// Decodes UTF-8 into at most outCount - 1 UTF-16 units (characters beyond the
// BMP as surrogate pairs, never split), always NUL-terminated when outCount > 0.
// Returns units written before the NUL.
uint32_t utf8ToUtf16(const char* text, uint16_t* out, uint32_t outCount);
// "Kasmo", "Kasmo Wireless" or "" (static text).
const char* productNameForModelId(uint32_t modelId);

// UTF-8 text with a shared, reference-counted, copy-on-write body.
// Positions and lengths are counted in characters. Copies share the body
// (one atomic increment); a change first makes the body private. One JxString
// object is not for concurrent use; strings sharing a body may live on
// different threads.
class JxString {
public:
    struct Body {
        int32_t referenceCount;   // atomic
        uint32_t byteLength;
        uint32_t charCount;
        uint32_t capacity;        // 0: data is borrowed, never written or freed
        char* data;
    };

    JX_SMALL_BLOCK_NEW(JxString)
    JxString() = default;
    JxString(const JxString& other);
    JxString(JxString&& other) noexcept;
    JxString(const char* text);                        // NOLINT: implicit by design
    explicit JxString(const uint16_t* wide);           // NUL-terminated UTF-16
    virtual ~JxString();

    // Wraps bytes the caller keeps alive for the string's life (capacity 0);
    // they are copied before any change.
    static JxString borrowed(const char* text);

    JxString& operator=(const JxString& other);
    JxString& operator=(JxString&& other) noexcept;
    JxString& operator=(const char* text) { return assign(text); }

    void release();
    JxString& assign(const char* text);                      // throws eJxException 1
    bool assignBytes(const char* data, int32_t length);
    bool assignUtf16(const uint16_t* units, uint32_t maxUnits);
    // The text as NUL-terminated UTF-16 in a buffer the caller frees with delete[];
    // null when it cannot be allocated.
    uint16_t* toUtf16() const;

    // Inline: they run for every key of every lookup.
    const char* cString() const { return body_ ? body_->data : ""; }
    bool isEmpty() const { return !body_ || body_->data[0] == 0; }
    uint32_t length() const { return body_ ? body_->charCount : 0; }
    uint32_t byteLength() const { return body_ ? body_->byteLength : 0; }
    const Body* body() const { return body_; }

    bool operator==(const JxString& other) const;
    bool operator!=(const JxString& other) const { return !(*this == other); }
    bool operator==(const char* text) const;
    bool operator!=(const char* text) const { return !(*this == text); }
    // -1, 0 or 1; maxChars 0 means no limit; startIndex applies to this string.
    int compare(const JxString& other, int32_t maxChars = 0, int32_t startIndex = 0,
                bool ignoreCase = false) const;

    JxChar charAt(uint32_t index) const;                 // 0 past the end
    int32_t indexOf(JxChar c) const;
    int32_t lastIndexOf(JxChar c) const;
    int32_t indexOfAny(const JxString& set) const;
    int32_t find(const JxString& needle, int32_t from = -1) const;
    JxString left(uint32_t n) const;
    JxString mid(int32_t from) const;
    JxString right(uint32_t n) const;
    JxString substring(int32_t from, int32_t count) const;   // "" for count <= 0

    JxString& append(const char* text);                      // throws eJxException 1
    JxString& operator+=(const JxString& other);             // throws eJxException 1
    JxString& operator+=(const char* text) { return append(text); }
    JxString& appendChar(JxChar c);                          // throws eJxException 1
    void truncate(uint32_t n);
    void setCharAt(uint32_t index, JxChar c);                // throws eJxException 1
    void trim();
    bool format(const char* format, ...) __attribute__((format(printf, 2, 3)));
    bool formatV(const char* format, va_list args) __attribute__((format(printf, 2, 0)));
    static JxString formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));

    bool allocate(uint32_t n);
    bool reserve(uint32_t n);
    bool detach();
    void recount();

    bool isValidFileName() const;
    bool makeValidFileName();
    bool isDriveRoot() const;                                // "/" on this host

    // The string as a path; same as the free functions of JxFileSystem.h.
    bool fileExists() const;
    bool directoryExists() const;
    int32_t deleteFile() const;
    int32_t createDirectoryPath() const;

private:
    Body* body_ = nullptr;
};

JxString operator+(const JxString& a, const char* b);
JxString operator+(const JxString& a, const JxString& b);

// Path helpers. Paths are the host's own: '/' separates, "/" is the root
// (the one path a trailing separator is never taken from).
void pathSetTrailingSeparator(JxString& path, bool wanted);
JxString pathJoin(const JxString& dir, const JxString& name);
JxString pathFileName(const JxString& path);
JxString pathDirectory(const JxString& path);
JxString pathWithFileName(const JxString& path, const JxString& name);
JxString pathInDirectory(const JxString& path, const JxString& dir);
void pathSplitExtension(const JxString& path, JxString& base, JxString& extension,
                        uint32_t maxExtensionLength);

bool splitAtFirstDot(const JxString& text, JxString& head, JxString& tail);
// Whole text as a base-10 number; false (out held at the int32 limit) when it does not fit.
bool parseInt32(const JxString& text, int32_t& out);
