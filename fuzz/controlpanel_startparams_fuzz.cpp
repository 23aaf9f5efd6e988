// The start parameter text, in both character widths.

#include <string>
#include <string_view>

#include "controlpanel/Applet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view narrow(reinterpret_cast<const char*>(data), size);
    std::u16string wide;
    for (size_t i = 0; i + 1 < size; i += 2) wide.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
    const uint16_t a = controlpanel::parseStartParameter(narrow);
    controlpanel::parseStartParameter(std::u16string_view(wide));
    // Only digits make a product id.
    if (a != 0 && (size == 0 || narrow.find_first_of("0123456789") == std::string_view::npos)) __builtin_trap();
    return 0;
}
