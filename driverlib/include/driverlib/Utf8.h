#pragma once
// UTF-8 primitives of the driver-side string library. Characters are 16-bit:
// decoded code points are truncated to their low 16 bits and the encoder
// writes at most 3 bytes. Null inputs give 0 or null. No function reads past
// the NUL that ends its text, even when a lead byte promises more bytes.
#include <cstddef>
#include <cstdint>

namespace jxdrv {

// 1 for ASCII, 2..6 for a lead byte, 0 for a continuation byte or 0xFE/0xFF.
int utf8SequenceLength(const char* p);
// The byte after the character at p (never past the terminating NUL); null for a bad lead byte.
const char* utf8NextChar(const char* p);
// Start of the character that ends at `end`, searching back to `begin`; null when
// the bytes before `end` are not one complete sequence.
const char* utf8PreviousChar(const char* end, const char* begin);
// Code point at p and its byte length in *length (0 for an invalid lead byte).
uint16_t utf8DecodeChar(const char* p, int* length);
// As utf8DecodeChar, then case-folded (A-Z and the folding table).
uint16_t utf8DecodeCharFolded(const char* p, int* length);
// Writes 1..3 bytes of `unit` at out; returns the position after them.
char* utf8EncodeChar(uint16_t unit, char* out);
// Encodes NUL-terminated UTF-16 into out (outSize bytes, NUL included); stops at the
// first unit that would not fit with the NUL. Returns the bytes written before the NUL.
size_t utf16ToUtf8(size_t outSize, const char16_t* text, char* out);
// Decodes UTF-8 into at most outCount - 1 units and a NUL. Returns the units written.
size_t utf8ToUtf16(char16_t* out, const char* text, size_t outCount);
// Characters before the NUL, stopping at an invalid lead byte.
uint32_t utf8CharCount(const char* text);
// 1, 2 or 3.
int utf8EncodedLength(uint16_t unit);
// Bytes the UTF-8 form of NUL-terminated UTF-16 text needs (no NUL).
size_t utf8LengthOfUtf16(const char16_t* text);
// Pointer to the index-th character (the NUL for index == count); null past that.
const char* utf8CharAt(const char* text, uint32_t index);

bool isDigitChar(uint32_t c);
bool isLineEndChar(uint32_t c);   // 0, LF, CR
bool isSpaceChar(uint32_t c);     // 9..13 and space
// Copies up to the first NUL or n bytes, then writes a NUL (dst holds n + 1 bytes).
void copyBytesN(char* dst, const char* src, size_t n);
size_t safeStrlen(const char* s);

} // namespace jxdrv
