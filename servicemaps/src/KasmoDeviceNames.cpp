/*
 * Splits dotted parameter paths, cleans names for the unit and range-checks switch numbers.
 * splitParamPath peels one segment at a time off a shrinking remainder, so the order of its calls
 * decides which segment lands in which output.
 */
#include "servicemaps/KasmoDeviceNames.h"

#include <algorithm>
#include <cstring>
#include <string>

void splitAtFirstDot(JxString& head, JxString& text) {
    splitAtFirstDot(text, head, text);   // the three-argument form reads text before writing
}

void splitParamPath(const JxString& path, int32_t& dsp, JxString& block, JxString& param,
                    JxString& extra) {
    JxString rest = path;
    JxString first;
    splitAtFirstDot(first, rest);
    if (first.byteLength() >= 3 && std::memcmp(first.cString(), "dsp", 3) == 0) {
        // "dsp1.a.b.c" gives dsp 1, then a, b and c from the remainder.
        dsp = static_cast<int32_t>(first.charAt(3)) - '0';
        splitAtFirstDot(block, rest);
    } else {
        dsp = -1;
        block = first;
    }
    splitAtFirstDot(param, rest);
    splitAtFirstDot(extra, rest);
}

namespace {

bool isRefusedAscii(unsigned char c) {
    return c < 32 || c == 127 || std::strchr("\\|~`<>[]{};", c) != nullptr;
}

}  // namespace

JxString sanitizeDeviceName(const JxString& text, uint32_t maxChars) {
    JxString cut = text.left(maxChars);
    const char* p = cut.cString();
    const char* end = p + cut.byteLength();
    std::string out;
    out.reserve(cut.byteLength());
    while (p < end) {
        // Unsigned, because a signed char would turn bytes from 0x80 up negative and pass them as
        // ASCII.
        unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x80) {
            out.push_back(isRefusedAscii(c) ? '?' : static_cast<char>(c));
            ++p;
            continue;
        }
        uint32_t length = utf8SequenceLength(p);
        if (length < 2) break;   // stray continuation byte, 0xFE or 0xFF
        out.push_back('?');
        // The minimum keeps p from passing end when the last sequence is cut short.
        p += std::min<size_t>(length, static_cast<size_t>(end - p));
    }
    JxString result;
    result.assignBytes(out.data(), static_cast<int32_t>(out.size()));
    return result;
}

bool checkSwitchNumber(int8_t n, int8_t& out) {
    bool valid = n >= 1 && n <= 9;
    out = valid ? n : 0;
    return valid;
}

bool switchNumberToStomp(int8_t n, int8_t& out) {
    bool valid = n >= 3 && n <= 10;
    // 3 gives 1 and 10 gives 8; 2 and 11 are refused.
    out = valid ? static_cast<int8_t>(n - 2) : 0;
    return valid;
}
