#pragma once

// UTF-8 and UTF-16 conversion and the UTF-8 walker of the toolkit.

#include <cstdint>

inline constexpr int kXGCodePageUtf8 = 65001;

// New UTF-16 text from length bytes of UTF-8 (0: up to the NUL; negative:
// empty). Code page 0 and 65001 are UTF-8, the only code pages there are.
// Ill-formed sequences become U+FFFD. Always NUL-terminated; free with free().
// Null only when memory runs out.
char16_t* XGUtf8ToWide(int codePage, const char* text, int length);
// New UTF-8 text from length UTF-16 units (0: up to the NUL; negative:
// empty); unpaired surrogates become U+FFFD. Free with free().
char* XGWideToUtf8(int codePage, const char16_t* text, int length);

// Bytes of the character at p: 1 for ASCII, 2 to 4 for a lead byte whose
// continuation bytes all follow; 0 for null, a NUL, a stray continuation
// byte, a 5- or 6-byte lead, or a sequence cut short. Never reads past a NUL.
int XGUtf8CharLength(const char* p);
