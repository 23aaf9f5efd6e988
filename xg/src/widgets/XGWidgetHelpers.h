#pragma once

#include <cstdlib>
#include <cstring>

#include "xg/core/XGTypes.h"

// Ids of the parts the stock widgets build and small helpers they share.
namespace xg_widgets {

constexpr uint32_t kArrowsId = XGFourCC("!udw");
constexpr uint32_t kUpId = XGFourCC("!upb");
constexpr uint32_t kDownId = XGFourCC("!dnb");
constexpr uint32_t kScrollBarId = XGFourCC("!vsb");

inline const XGColor kOpaqueBlack{0, 0, 0, 255};

// A divisor or step that is never zero.
inline int orOne(int v) { return v != 0 ? v : 1; }

inline bool overlaps(const XGRect& a, const XGRect& b) {
    return (a.right < b.right ? a.right : b.right) > (a.left > b.left ? a.left : b.left) &&
           (a.bottom < b.bottom ? a.bottom : b.bottom) > (a.top > b.top ? a.top : b.top);
}

// A malloc'd copy the widget frees with free(); null for null.
inline char* copyText(const char* text) {
    if (!text) return nullptr;
    const size_t n = std::strlen(text);
    char* copy = static_cast<char*>(std::malloc(n + 1));
    if (copy) std::memcpy(copy, text, n + 1);
    return copy;
}

}  // namespace xg_widgets
