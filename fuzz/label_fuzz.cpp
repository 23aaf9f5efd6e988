// Arbitrary bytes as a label's text: the character functions, wrapping and
// path shortening must stay inside the text and keep their counts
// consistent. Text measures 6 pixels a byte (the recording context), so the
// run needs no fonts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "xg/testing/RecordingDrawContext.h"
#include "xg/widgets/XGTextLabel.h"

namespace labelfuzz {

inline void check(bool ok) {
    if (!ok) std::abort();
}

inline int runOne(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    // Two knob bytes: the box width and the label's alignment and limit.
    const int width = data[0];
    const uint8_t knob = data[1];
    const std::string text(reinterpret_cast<const char*>(data + 2), size - 2);
    const char* p = text.c_str();
    const size_t bytes = std::strlen(p);

    const unsigned chars = XGUtf8Length(p);
    check(chars <= bytes);
    if (chars > 0) {  // a count of 0 writes nothing, not even the NUL
        std::vector<char> out(bytes + 1, 'x');
        const unsigned copied = XGUtf8CopyChars(out.data(), p, chars);
        check(copied == chars);
        check(std::strlen(out.data()) <= bytes && std::memcmp(out.data(), p, std::strlen(out.data())) == 0);
    }
    if (const char* found = XGUtf8FindAnyOf(p, " \n/")) check(found >= p && found < p + bytes);

    xgtesting::RecordingDrawContext dc;
    XGTextLabel label(nullptr, nullptr, XGFont("DejaVu Sans", 0, 0), 12, XGColor{0, 0, 0, 255},
                      static_cast<uint8_t>(knob & 0xF3));
    label.setTextLimit(knob >> 4);
    label.setText(p, false);
    if (label.getText()) check(XGUtf8Length(label.getText()) <= (knob >> 4 ? unsigned(knob >> 4) : chars + 1));
    label.setTrimming(knob & 4 ? 4 : 1, true);
    const XGRect box{0, 0, width, 40};
    const int lines = label.lineCount(&dc, box);
    check(lines == label.draw(&dc, box, (knob & 8) != 0));
    check(lines >= 0 && static_cast<size_t>(lines) <= bytes + 1);
    for (const auto& call : dc.calls) check(call.text.size() <= bytes + 3 * bytes + 1);

    if (char* shortened = XGCompactPath(&dc, p, width)) {
        check(static_cast<int>(dc.measureText(shortened, 0)) < width);
        std::free(shortened);
    }
    return 0;
}

}  // namespace labelfuzz

#ifndef KASMO_FUZZ_REPLAY
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return labelfuzz::runOne(data, size); }
#endif
