#pragma once

// Strings a test composes from pieces. Built by one call that is not
// inlined: GCC 12 at -O2 follows a chain of `"text" + std::string` into the
// string's buffer and reports overflows and overlaps that cannot happen
// (-Wstringop-overflow, -Wrestrict, -Warray-bounds).

#include <initializer_list>
#include <string>
#include <string_view>

namespace testsupport {

// The pieces one after another.
[[gnu::noinline]] inline std::string joined(std::initializer_list<std::string_view> pieces) {
    size_t size = 0;
    for (std::string_view p : pieces) size += p.size();
    std::string out;
    out.reserve(size);
    for (std::string_view p : pieces) out.append(p.data(), p.size());
    return out;
}

}  // namespace testsupport
