/*
 * Converts between absolute paths and file URLs, byte by byte and without touching the file
 * system. Both directions build their result locally and assign it only on success, so a refused
 * input leaves out unchanged.
 */
#include "platform/files/FileUrl.h"

#include <cstring>
#include <strings.h>

namespace platform::files {

namespace {

bool keptAsIs(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    // strchr also matches the terminating null, so that byte has to be excluded separately.
    return std::strchr("-._~/!$&'()*+,;=:@", c) != nullptr && c != '\0';
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

bool fileUrlFromPath(const char* path, std::string& out) {
    if (path == nullptr || path[0] != '/') return false;
    static const char kHex[] = "0123456789ABCDEF";
    std::string url = "file://";
    for (const char* p = path; *p; ++p) {
        // Unsigned, so bytes from 0x80 up give a valid index into kHex; a space (0x20) becomes
        // "%20".
        auto c = static_cast<unsigned char>(*p);
        if (keptAsIs(c)) {
            url += static_cast<char>(c);
        } else {
            url += '%';
            url += kHex[c >> 4];
            url += kHex[c & 15];
        }
    }
    out = url;
    return true;
}

bool pathFromFileUrl(const char* url, std::string& out) {
    if (url == nullptr || ::strncasecmp(url, "file:", 5) != 0) return false;
    const char* rest = url + 5;
    if (rest[0] == '/' && rest[1] == '/') {
        rest += 2;
        // Compares ten characters but skips nine, keeping the slash that begins the path.
        if (::strncasecmp(rest, "localhost/", 10) == 0) rest += 9;
        else if (rest[0] != '/') return false;   // a remote host has no host path
    }
    if (rest[0] != '/') return false;
    std::string path;
    for (const char* p = rest; *p; ++p) {
        if (*p != '%') {
            path += *p;
            continue;
        }
        int hi = hexValue(p[1]);
        // The second digit is read only if the first is valid, so a URL ending in "%" is not read
        // past its end.
        int lo = hi < 0 ? -1 : hexValue(p[2]);
        if (lo < 0) return false;
        char c = static_cast<char>(hi * 16 + lo);
        // An encoded null would cut the path short for C callers.
        if (c == '\0') return false;
        path += c;
        p += 2;
    }
    out = path;
    return true;
}

}  // namespace platform::files
