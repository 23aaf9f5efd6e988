/*
 * Converts lists of local file paths between the two forms a drag carries them in: the drop-files
 * block of OLE and the text/uri-list of XDND. Paths are held as UTF-8 strings in between, so going
 * from one form to the other takes one reading and one writing call. Readers pass over entries
 * they cannot use and return the rest, so an empty list is how bad input shows. The functions keep
 * no state.
 */
#include "platform/ole/DragForms.h"

#include <cstring>

namespace platform::ole {

namespace {

// Put together byte by byte, so neither the alignment of p nor the byte order of the machine
// matters.
uint32_t readLe32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void putLe32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Just s is folded, so the prefix has to be given in lower case.
bool startsWithNoCase(const std::string& s, const char* prefix) {
    const size_t n = std::strlen(prefix);
    if (s.size() < n) return false;
    for (size_t i = 0; i < n; ++i) {
        char c = s[i];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

// One URI line to a local path, or false.
bool uriToPath(const std::string& uri, std::string* path) {
    if (!startsWithNoCase(uri, "file:")) return false;
    std::string rest = uri.substr(5);
    if (rest.compare(0, 2, "//") == 0) {
        const size_t slash = rest.find('/', 2);
        if (slash == std::string::npos) return false;
        const std::string host = rest.substr(2, slash - 2);
        if (!host.empty() && host != "localhost") return false;
        rest = rest.substr(slash);
    }
    if (rest.empty() || rest[0] != '/') return false;
    std::string out;
    out.reserve(rest.size());
    for (size_t i = 0; i < rest.size(); ++i) {
        const char c = rest[i];
        if (c == '#' || c == '?') return false;  // a fragment or query names no file
        if (c != '%') {
            if (static_cast<unsigned char>(c) <= 0x20) return false;
            out.push_back(c);
            continue;
        }
        // Two digits must follow the percent sign, so "%4" at the end is refused.
        if (i + 2 >= rest.size()) return false;
        const int hi = hexValue(rest[i + 1]), lo = hexValue(rest[i + 2]);
        if (hi < 0 || lo < 0) return false;
        const char decoded = char(hi * 16 + lo);
        // A zero byte would cut the path short wherever it is used as a C string.
        if (decoded == '\0') return false;
        out.push_back(decoded);
        i += 2;
    }
    // The converted text is thrown away; the call is there to refuse names that are not valid
    // UTF-8, as writeDropFiles could not write them.
    std::u16string check;
    if (!utf8ToUtf16(out, &check)) return false;
    *path = std::move(out);
    return true;
}

}  // namespace

// Strict conversion: the first bad sequence ends it with false, and out may then hold the part
// before it.
bool utf8ToUtf16(const std::string& in, std::u16string* out) {
    out->clear();
    const auto* s = reinterpret_cast<const unsigned char*>(in.data());
    const size_t n = in.size();
    for (size_t i = 0; i < n;) {
        uint32_t c = s[i];
        int extra;
        uint32_t min;
        if (c < 0x80) extra = 0, min = 0;
        else if ((c & 0xE0) == 0xC0) extra = 1, c &= 0x1F, min = 0x80;
        else if ((c & 0xF0) == 0xE0) extra = 2, c &= 0x0F, min = 0x800;
        else if ((c & 0xF8) == 0xF0) extra = 3, c &= 0x07, min = 0x10000;
        else return false;
        if (i + size_t(extra) >= n) return false;
        for (int k = 1; k <= extra; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) return false;
            c = (c << 6) | (s[i + k] & 0x3F);
        }
        // The minimum refuses overlong forms: C0 AF would decode to 0x2F, below 0x80, and so
        // cannot pass as a slash. Surrogates and values past 0x10FFFF are refused too.
        if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
        if (c >= 0x10000) {
            // For U+1F600 this leaves 0xF600, whose upper bits give 0xD83D and whose lower ten
            // give 0xDE00.
            c -= 0x10000;
            out->push_back(char16_t(0xD800 + (c >> 10)));
            out->push_back(char16_t(0xDC00 + (c & 0x3FF)));
        } else {
            out->push_back(char16_t(c));
        }
        i += size_t(extra) + 1;
    }
    return true;
}

bool utf16ToUtf8(const std::u16string& in, std::string* out) {
    out->clear();
    for (size_t i = 0; i < in.size(); ++i) {
        uint32_t c = in[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            // A high surrogate needs a low one right after it; half a pair makes the whole string
            // fail.
            if (i + 1 >= in.size() || in[i + 1] < 0xDC00 || in[i + 1] > 0xDFFF) return false;
            c = 0x10000 + ((c - 0xD800) << 10) + (in[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return false;
        }
        if (c < 0x80) {
            out->push_back(char(c));
        } else if (c < 0x800) {
            out->push_back(char(0xC0 | (c >> 6)));
            out->push_back(char(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out->push_back(char(0xE0 | (c >> 12)));
            out->push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out->push_back(char(0x80 | (c & 0x3F)));
        } else {
            out->push_back(char(0xF0 | (c >> 18)));
            out->push_back(char(0x80 | ((c >> 12) & 0x3F)));
            out->push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out->push_back(char(0x80 | (c & 0x3F)));
        }
    }
    return true;
}

std::vector<std::string> readDropFiles(const void* bytes, size_t size) {
    std::vector<std::string> names;
    if (bytes == nullptr || size < kDropFilesHeaderSize) return names;
    const auto* p = static_cast<const uint8_t*>(bytes);
    const uint32_t offset = readLe32(p);
    const bool wide = readLe32(p + 16) != 0;
    // The names may start later than the header's end but not inside it or beyond the block.
    if (offset < kDropFilesHeaderSize || offset > size) return names;
    size_t i = offset;
    if (wide) {
        for (;;) {
            std::u16string name;
            bool terminated = false;
            // Two bytes must remain for each unit, so an odd byte at the end is ignored.
            while (i + 2 <= size) {
                const char16_t u = char16_t(p[i] | p[i + 1] << 8);
                i += 2;
                if (u == 0) {
                    terminated = true;
                    break;
                }
                name.push_back(u);
            }
            // An empty name is the second terminator that closes the list. A name cut off by the
            // end of the block is dropped, as it may not be whole.
            if (!terminated || name.empty()) break;
            std::string utf8;
            if (utf16ToUtf8(name, &utf8)) names.push_back(std::move(utf8));
        }
    } else {
        for (;;) {
            std::string name;
            bool terminated = false;
            while (i < size) {
                const char c = char(p[i++]);
                if (c == '\0') {
                    terminated = true;
                    break;
                }
                name.push_back(c);
            }
            if (!terminated || name.empty()) break;
            // Narrow names are taken byte for byte, with no check or conversion.
            names.push_back(std::move(name));
        }
    }
    return names;
}

std::vector<uint8_t> writeDropFiles(const std::vector<std::string>& paths) {
    std::vector<uint8_t> out(kDropFilesHeaderSize, 0);
    putLe32(out.data(), kDropFilesHeaderSize);
    putLe32(out.data() + 16, 1);
    for (const std::string& path : paths) {
        std::u16string wide;
        // An empty name would read as the end of the list and hide the paths after it, so it is
        // left out, as are names that are not UTF-8.
        if (path.empty() || !utf8ToUtf16(path, &wide)) continue;
        for (char16_t u : wide) {
            out.push_back(uint8_t(u));
            out.push_back(uint8_t(u >> 8));
        }
        out.push_back(0);
        out.push_back(0);
    }
    // The closing empty name. With no paths the block is the header and these two bytes.
    out.push_back(0);
    out.push_back(0);
    return out;
}

std::vector<std::string> parseUriList(const void* bytes, size_t size) {
    std::vector<std::string> paths;
    if (bytes == nullptr) return paths;
    const char* s = static_cast<const char*>(bytes);
    size_t start = 0;
    while (start < size) {
        size_t end = start;
        while (end < size && s[end] != '\n') ++end;
        std::string line(s + start, end - start);
        // Steps over the newline. After a last line without one, start passes size and the loop
        // ends.
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Lines that begin with # are comments in this format.
        if (line.empty() || line[0] == '#') continue;
        if (line.find('\0') != std::string::npos) continue;
        std::string path;
        if (uriToPath(line, &path)) paths.push_back(std::move(path));
    }
    return paths;
}

std::string encodeUriList(const std::vector<std::string>& paths) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (const std::string& path : paths) {
        out += "file://";
        for (unsigned char c : path) {
            const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                              c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
            if (keep) {
                out.push_back(char(c));
            } else {
                out.push_back('%');
                out.push_back(hex[c >> 4]);
                out.push_back(hex[c & 15]);
            }
        }
        out += "\r\n";
    }
    return out;
}

}  // namespace platform::ole
