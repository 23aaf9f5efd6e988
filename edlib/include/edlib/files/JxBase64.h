#pragma once

#include <cstdint>

// Base64 with the standard alphabet and "=" fill, written as one unbroken
// string. Pure functions on caller-owned memory; any thread.

// 4 * ceil(n / 3): the text length without the terminating NUL.
uint64_t base64EncodedLength(uint64_t n);

// Writes base64EncodedLength(length) characters and a NUL into out, which
// holds one byte more than that. Returns 0, or -4 for a null out (or null
// bytes with a non-zero length).
int32_t base64Encode(const uint8_t* bytes, uint32_t length, char* out);

// Removes in place every character outside A-Z, a-z, 0-9, "+", "/", "=",
// keeping the order; cleanedLength receives the new length. 0, or -4 for null
// text with a non-zero length.
int32_t base64Clean(char* text, uint32_t length, uint32_t& cleanedLength);

// Decodes cleaned text into out, which holds (length * 6) / 8 bytes; never
// reads outside the text nor writes past that size. Characters outside the
// alphabet ("=" included) count as 0 bits. The decoded length is that size,
// less 2 when the character two before the end is "=", else less 1 when the
// last one is "="; dropped bytes are zeroed. Returns the decoded length and
// stores it in decodedLength.
uint32_t base64Decode(const char* text, uint32_t length, uint8_t* out, uint32_t& decodedLength);
