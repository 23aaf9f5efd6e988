#pragma once
// Runs Debian's python3 as an outside reference for encoders and escapes.
#include <string>

#include "testsupport/Command.h"

namespace pyref {

inline std::string hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Evaluates `expr` with `s` bound to the UTF-8 text `text`; answers what it prints.
inline std::string eval(const std::string& imports, const std::string& text, const std::string& expr)
{
    std::string script = "import sys\n" + imports + "\ns = bytes.fromhex('" + hex(text) +
                         "').decode('utf-8')\nsys.stdout.buffer.write((" + expr +
                         ").encode('utf-8'))\n";
    const testsupport::CommandResult r = testsupport::runPython(script);
    return r.status == 0 ? r.output : "<python3 failed>";
}

} // namespace pyref
