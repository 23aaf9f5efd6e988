#pragma once

#include <string>

// file: URLs of host paths (RFC 8089): "file://" + the absolute path with
// every byte outside the unreserved and path characters written as %XX.
namespace platform::files {

// False for a path that is not absolute (a URL is not a path). out is set
// only on success.
bool fileUrlFromPath(const char* path, std::string& out);

// Accepts "file:" (any case) followed by "///path", "//localhost/path" or
// "/path"; decodes %XX. False for another host, a bad escape, an escaped NUL
// or anything that is not a file URL. out is set only on success.
bool pathFromFileUrl(const char* url, std::string& out);

}  // namespace platform::files
