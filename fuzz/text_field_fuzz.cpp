// Arbitrary bytes as a session of the edit field a port lays over a text
// edit: text from the input method or the clipboard (any bytes, also
// broken UTF-8), editing and movement keys, pointer presses and drags,
// selections and style changes. The text must stay whole characters
// within the limit, the caret and anchor inside it, and the UTF-16 form
// must round-trip. Text measures 6 pixels a byte (the recording context),
// so the run needs no fonts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "xg/testing/RecordingDrawContext.h"
#include "xg/window/XGTextEditOverlay.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

bool wholeCharacters(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        if (n == 0 || i + n > s.size() || c == 0) return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

const int kKeys[] = {61, 62, 55, 56, 59, 60, 51, 54, 1};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    xgtesting::RecordingDrawContext dc;
    XGEditField field;
    XGEditField::Style style;
    style.multiLine = data[0] & 1;
    style.secure = data[0] & 2;
    style.alignment = (data[0] >> 2) % 3;
    style.limit = data[1] % 40;
    field.setStyle(style);
    field.setRect(XGRect{0, 0, 20 + (data[0] >> 4) * 10, 60});
    size_t i = 2;
    while (i < size) {
        const uint8_t op = data[i++];
        switch (op % 6) {
        case 0:
        case 1: {  // a run of text
            const size_t n = std::min<size_t>(op / 6 % 12 + 1, size - i);
            field.insert(std::string(reinterpret_cast<const char*>(data + i), n));
            i += n;
            break;
        }
        case 2:
            field.key(kKeys[(op / 6) % 9], (op / 54) & 3, &dc);
            break;
        case 3:
            if (i + 1 < size) {
                field.pointer(XGPoint{data[i] - 20, data[i + 1] - 20}, op & 0x40, &dc);
                i += 2;
            }
            break;
        case 4:
            if (i + 1 < size) {
                field.select(data[i] - 10, data[i + 1] - 10);
                i += 2;
            }
            break;
        default:
            field.draw(&dc, op & 0x80);
            break;
        }
        const std::string& t = field.text();
        check(wholeCharacters(t));
        check(field.caret() >= 0 && field.caret() <= static_cast<int>(field.length()));
        check(field.anchor() >= 0 && field.anchor() <= static_cast<int>(field.length()));
        if (style.limit > 0) check(field.length() <= style.limit);
        if (!style.multiLine) check(t.find_first_of("\r\n") == std::string::npos);
    }
    check(XGUtf16ToUtf8(XGUtf8ToUtf16(field.text())) == field.text());
    field.layout(&dc);
    check(field.lineCount() >= 1);
    return 0;
}
