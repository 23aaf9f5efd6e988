#pragma once

// The stock widgets' starting values, so that the editor's subclasses start
// where the toolkit's own would before a layout's settings are applied.

#include "xg/XGTypes.h"

namespace kawidgets {

inline const XGRect kUnitFrame{0, 0, 1, 1};
inline const XGFont kStockFont{"Helvetica", 4, 0};
constexpr int kStockFontSize = 12;
inline const XGColor kBlack{0, 0, 0, 255};
inline const XGColor kWhite{255, 255, 255, 255};

}  // namespace kawidgets
