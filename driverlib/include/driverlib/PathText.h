#pragma once
// Path texts without file-system access. Host paths: '/' separates and a
// leading '/' is the root; a path ending with DEL (0x7F) also counts as ending
// with a separator. Refused in paths: backslash, '*', '?', '"', '<', '>', '|'.
#include <cstdint>

#include "driverlib/JxStringEx.h"

namespace jxdrv {

inline constexpr char kPathSeparator = '/';
inline constexpr char kPathAltSeparator = '\x7F';

// 1 for an absolute path ("/"), else 0.
uint32_t pathRootLength(const char* path);
// kInvalidName for an empty path, kRefusedCharacter for a refused character, else 0.
int32_t checkPathChars(const JxStringEx& path);
// add: append '/' unless the path ends with a separator (empty becomes "/");
// otherwise remove one trailing separator.
void setTrailingSeparator(JxStringEx& path, bool add);
// In place: a separator when missing (also for an empty path), then name.
void appendPathComponent(JxStringEx& path, const char* name);
void joinPath(JxStringEx& out, const JxStringEx& folder, const char* name);
// folder + fileNameOf(source); empty when either is empty.
void pathInFolder(JxStringEx& out, const JxStringEx& source, const JxStringEx& folder);
// path's folder (up to and with its last '/') + newName; empty when either is empty.
void siblingPath(JxStringEx& out, const JxStringEx& path, const char* newName);
// The part after the last '/'; the whole path when there is none or it is last.
void fileNameOf(JxStringEx& out, const JxStringEx& path);
// 0 for an empty path; 1 after cutting the last component (name to *outName when
// given); else the position of the last '/' (-1 when none), nothing changed.
int32_t cutLastComponent(JxStringEx& path, bool keepSeparator, JxStringEx* outName);
// The file name, percent-decoded, optionally without a 1-3 character extension,
// then the part after a DEL character.
void displayFileName(JxStringEx& out, const JxStringEx& path, bool dropExtension);
// Split at the last '.'; false (base = path) without one or with a longer extension.
bool splitExtension(const JxStringEx& path, JxStringEx& base, JxStringEx& extension,
                    uint32_t maximumExtension);
// Cuts `extension` (case matters), then a numeric suffix of up to 3 digits.
bool stripExtension(JxStringEx& name, const char* extension);
// Appends suffix unless the text ends with it ignoring case.
void ensureSuffix(JxStringEx& text, const char* suffix);
// Removes " * < > ? ^ |, and / : \ unless keepSeparators, '.' unless keepDots.
bool sanitizeFileName(JxStringEx& name, bool keepSeparators, bool keepDots);

} // namespace jxdrv
