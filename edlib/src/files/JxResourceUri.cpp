/*
 * Turns a resource locator into a dictionary that describes a file or something on a device.
 * parseResourceUri splits off the scheme, authority and path; "file" locators go to
 * pathFromFileUrl, and "jxdevice" ones to parseDeviceUri, which decodes and splits the path and
 * checks its numbers. The result is cleared first and filled only once the locator has been
 * accepted, so a failed parse leaves it empty.
 */
#include "edlib/files/JxResourceUri.h"

#include <string>

#include "corelib/files/JxFileSystem.h"

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads the whole text as a number with a base prefix ("0x" hexadecimal, a
// leading "0" octal, else decimal). At least one digit is required and the
// value must fit; a sign is accepted only when signedValue is set.
bool parseWholeNumber(const std::string& text, bool signedValue, uint32_t& out) {
    size_t i = 0;
    bool negative = false;
    if (signedValue && i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    uint32_t base = 10;
    if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    } else if (i < text.size() && text[i] == '0') {
        // The zero is not skipped, so it counts as a digit and a plain "0" parses as 0. "0x" alone
        // fails the check below.
        base = 8;
    }
    if (i >= text.size()) return false;
    uint64_t value = 0;
    for (; i < text.size(); ++i) {
        int digit = hexValue(text[i]);
        if (digit < 0 || uint32_t(digit) >= base) return false;
        value = value * base + uint32_t(digit);
        // Checking after each digit keeps value small enough that the next multiplication cannot
        // overflow 64 bits.
        if (value > (signedValue ? 0x80000000ull : 0xFFFFFFFFull)) return false;
    }
    if (signedValue) {
        // 0x80000000 is valid only with a minus sign, as the lowest int32_t. Negative results are
        // stored in two's complement, so "-1" gives 0xFFFFFFFF.
        if (!negative && value > 0x7FFFFFFFull) return false;
        out = negative ? static_cast<uint32_t>(-static_cast<int64_t>(value)) : static_cast<uint32_t>(value);
    } else {
        out = static_cast<uint32_t>(value);
    }
    return true;
}

std::string bytesOf(const JxString& s) { return std::string(s.cString(), s.byteLength()); }

void put(JxResourceInfo& out, const char* key, const JxVariant& value) {
    out.getOrCreate(JxString(key)) = value;
}

}  // namespace

JxString percentDecode(const JxString& text) {
    const std::string in = bytesOf(text);
    std::string decoded;
    decoded.reserve(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        // "%41" becomes 4 * 16 + 1 = 65, the letter A. An incomplete or non-hex escape such as
        // "%2G" is copied unchanged. Decoded output is not scanned again, so "%2541" gives "%41".
        if (in[i] == '%' && i + 2 < in.size() && hexValue(in[i + 1]) >= 0 && hexValue(in[i + 2]) >= 0) {
            decoded.push_back(static_cast<char>(hexValue(in[i + 1]) * 16 + hexValue(in[i + 2])));
            i += 2;
        } else {
            decoded.push_back(in[i]);
        }
    }
    JxString result;
    result.assignBytes(decoded.data(), static_cast<int32_t>(decoded.size()));
    return result;
}

// Empty pieces are kept: "a//b" gives "a", "" and "b". Empty text gives one empty piece, so there
// is always a piece 0, which parseDeviceUri relies on.
void splitPath(const JxString& text, JxArray<JxString>& parts) {
    parts.removeAll();
    const std::string in = bytesOf(text);
    size_t start = 0;
    for (;;) {
        size_t slash = in.find('/', start);
        std::string piece = in.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        JxString s;
        s.assignBytes(piece.data(), static_cast<int32_t>(piece.size()));
        parts.append(s);
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
}

bool parseDeviceUri(const JxString& authority, const JxString& path, JxResourceInfo& out) {
    const std::string auth = bytesOf(authority);
    size_t colon = auth.find(':');
    // Without a colon the whole authority is the device number and the udid stays empty.
    std::string idText = auth.substr(0, colon);
    std::string udid = colon == std::string::npos ? std::string() : auth.substr(colon + 1);
    uint32_t device = 0;
    if (!parseWholeNumber(idText, false, device)) return false;

    JxArray<JxString> pieces;
    // Decoding comes before splitting, so an escaped slash ("%2F") separates pieces too.
    splitPath(percentDecode(path), pieces);
    const std::string object = bytesOf(pieces.at(0));
    auto piece = [&](uint32_t k) { return bytesOf(pieces.at(k)); };

    JxString udidText;
    udidText.assignBytes(udid.data(), static_cast<int32_t>(udid.size()));
    auto putCommon = [&] {
        put(out, "type", JxVariant(kResourceDevice));
        put(out, "device", JxVariant(device));
        put(out, "udid", JxVariant(udidText));
        put(out, "object", JxVariant(pieces.at(0)));
    };

    // A number that is left out keeps this marker, but one that is present and empty fails:
    // "preset" is accepted, "preset/" is not. "preset/-1/3" gives folder 0xFFFFFFFF and index 3.
    uint32_t folder = kResourceNoNumber;
    uint32_t index = kResourceNoNumber;
    if (object == "preset" || object == "presetBinary") {
        if (pieces.count() > 1 && !parseWholeNumber(piece(1), true, folder)) return false;
        if (pieces.count() > 2 && !parseWholeNumber(piece(2), false, index)) return false;
    } else if (object == "partition" || object == "ir") {
        if (pieces.count() > 1 && !parseWholeNumber(piece(1), false, index)) return false;
    } else if (object == "globals" && pieces.count() == 1) {
        putCommon();
        return true;
    } else {
        return false;
    }
    // Nothing is stored before this point, so a bad number cannot leave a partial result.
    putCommon();
    put(out, "folder", JxVariant(folder));
    put(out, "index", JxVariant(index));
    return true;
}

bool parseResourceUri(const JxString& locator, JxResourceInfo& out) {
    out.clear();
    const std::string text = bytesOf(locator);
    size_t colon = text.find(':');
    if (colon == std::string::npos) return false;
    const std::string scheme = text.substr(0, colon);

    std::string authority, path;
    if (text.compare(colon + 1, 2, "//") == 0) {
        std::string rest = text.substr(colon + 3);
        size_t slash = rest.find('/');
        authority = rest.substr(0, slash);
        if (slash != std::string::npos) path = rest.substr(slash + 1);
    } else {
        path = text.substr(colon + 1);
    }

    if (scheme == "file") {
        JxString filePath;
        if (!pathFromFileUrl(locator, filePath)) return false;
        put(out, "type", JxVariant(kResourceFile));
        put(out, "path", JxVariant(filePath));
        return true;
    }
    if (scheme == "jxdevice") {
        JxString a, p;
        a.assignBytes(authority.data(), static_cast<int32_t>(authority.size()));
        p.assignBytes(path.data(), static_cast<int32_t>(path.size()));
        return parseDeviceUri(a, p, out);
    }
    return false;
}
