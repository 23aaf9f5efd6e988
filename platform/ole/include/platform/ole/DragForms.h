#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The wire forms of dropped files: the file list (a 20-byte header, then
// the names one after another, each with its terminator, then one more
// terminator; names in UTF-16 when the wide flag is set, else narrow) and
// the desktop's "text/uri-list". Pure code, no display needed; everything
// read here may come from another program and is checked.
namespace platform::ole {

constexpr size_t kDropFilesHeaderSize = 20;

// The names of a file list as UTF-8 (narrow names as they are). Names
// beyond the block, a list offset outside it, a missing terminator and
// UTF-16 that does not convert end or skip what they touch; what was read
// whole before stays.
std::vector<std::string> readDropFiles(const void* bytes, size_t size);
// A wide file list of UTF-8 paths; a path that does not convert is left out.
std::vector<uint8_t> writeDropFiles(const std::vector<std::string>& paths);

// The local paths of a URI list: "file:" URIs of this host (empty or
// "localhost"), percent-decoded. Lines are separated by CR LF (LF alone
// is taken too); comments, other schemes, other hosts, bad escapes, NUL
// bytes, relative paths and paths that are not UTF-8 are skipped.
std::vector<std::string> parseUriList(const void* bytes, size_t size);
// "file://" URIs, every byte outside the unreserved set and '/' escaped,
// each line ended by CR LF.
std::string encodeUriList(const std::vector<std::string>& paths);

// UTF-8 <-> UTF-16 for file names; false for text that is not valid.
bool utf8ToUtf16(const std::string& in, std::u16string* out);
bool utf16ToUtf8(const std::u16string& in, std::string* out);

}  // namespace platform::ole
