// Arbitrary bytes as UTF-8 text: the helpers and JxString must stay inside
// the text and keep their counts consistent, whatever the bytes are.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "corelib/text/JxString.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte steers sizes and indices; the rest is the text.
    const uint32_t knob = data[0];
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    const char* p = text.c_str();

    const uint32_t count = utf8CharCount(p);
    const char* end = utf8CharAt(p, count);
    check(end != nullptr && end <= p + std::strlen(p));

    // Walking back from where counting stopped meets the same starts.
    const char* back = end;
    for (uint32_t i = count; i > 0; --i) {
        back = utf8PreviousChar(back, p);
        if (!back) break;
        check(back >= p);
    }

    // UTF-16 and back: the output bounds hold for every size.
    std::vector<uint16_t> wide(knob % 64 + 1, 0xAAAA);
    wide.push_back(0xBBBB);
    const uint32_t units = utf8ToUtf16(p, wide.data(), static_cast<uint32_t>(wide.size() - 1));
    check(units < wide.size() - 1 && wide[units] == 0 && wide.back() == 0xBBBB);
    std::vector<char> narrow(knob % 32 + 1, '#');
    narrow.push_back('$');
    const uint32_t bytes = utf16ToUtf8(wide.data(), narrow.data(), static_cast<uint32_t>(narrow.size() - 1));
    check(bytes < narrow.size() - 1 && narrow[bytes] == 0 && narrow.back() == '$');
    check(bytes <= utf8LengthOfUtf16(wide.data()));

    JxString s(p);
    check(s.length() == count && s.byteLength() == std::strlen(p));
    uint16_t* full = s.toUtf16();
    if (full) {
        const JxString again(full);
        check(again.length() <= count);
        delete[] full;
    }

    JxString copy(s);
    copy.setCharAt(knob % (count + 1), 0x10000 + knob);
    copy.appendChar(knob);
    copy.trim();
    check(copy.length() == utf8CharCount(copy.cString()));
    check(s == JxString(p));

    const JxString needle = s.mid(static_cast<int32_t>(knob % (count + 1)));
    if (!needle.isEmpty()) {
        const int32_t at = s.find(needle, -1);
        check(at >= 0 && at <= static_cast<int32_t>(knob % (count + 1)));
    }
    (void)s.compare(needle, 0, 0, true);
    (void)s.lastIndexOf(knob);
    (void)pathFileName(s);
    (void)pathDirectory(s);
    JxString base, extension;
    pathSplitExtension(s, base, extension, knob % 8);
    return 0;
}
